// The gate every request to a site passes: its limits and how it adapts.
#include "net/sitegate.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "store/settings.h"

namespace {

using namespace std::chrono_literals;
using Clock = SiteGate::Clock;

GateLimits limits(int connections, std::chrono::milliseconds spacing = 0ms, int starts = 0,
                  std::chrono::milliseconds window = 0ms) {
    GateLimits l;
    l.connections = connections;
    l.spacing = spacing;
    l.windowStarts = starts;
    l.window = window;
    return l;
}

class SiteGateTest : public ::testing::Test {
protected:
    void SetUp() override {
        setBackOffUnit(10ms);
        MaxConnections = DefaultMaxConnections;
    }
    void TearDown() override { setBackOffUnit(1ms); }
};

}  // namespace

TEST_F(SiteGateTest, RatesOfSourcesBecomeLimits) {
    struct Case {
        const char* rate;
        int connections;
        long spacingMs;
        int starts;
        long windowMs;
    };
    const Case cases[] = {
        {"", 4, 0, 0, 0},        {"1000", 1, 1000, 0, 0}, {"20/60000", 4, 0, 20, 60000},
        {"abc", 4, 0, 0, 0},     {"0", 4, 0, 0, 0},       {"5/0", 4, 0, 0, 0},
        {"-3", 4, 0, 0, 0},      {"3/x", 4, 0, 0, 0},
    };
    for (const Case& c : cases) {
        GateLimits l = SiteGates::limitsFor(c.rate);
        EXPECT_EQ(c.connections, l.connections) << c.rate;
        EXPECT_EQ(c.spacingMs, l.spacing.count()) << c.rate;
        EXPECT_EQ(c.starts, l.windowStarts) << c.rate;
        EXPECT_EQ(c.windowMs, l.window.count()) << c.rate;
    }
    MaxConnections = 2;
    EXPECT_EQ(2, SiteGates::limitsFor("").connections) << "the setting gives the default";
}

TEST_F(SiteGateTest, AtMostSoManyAtOnce) {
    SiteGate gate(limits(2));
    std::atomic<int> inside{0}, most{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&] {
            ASSERT_TRUE(gate.enter({}));
            int now = ++inside;
            for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            std::this_thread::sleep_for(20ms);
            --inside;
            gate.leave(GateOutcome::Success);
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(2, most.load());
    EXPECT_EQ(0, gate.inUse());
}

TEST_F(SiteGateTest, StartsKeepTheirSpacingAndTheWindowItsCount) {
    SiteGate spaced(limits(4, 40ms));
    std::vector<Clock::time_point> starts;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(spaced.enter({}));
        starts.push_back(Clock::now());
        spaced.leave(GateOutcome::Success);
    }
    for (size_t i = 1; i < starts.size(); ++i) EXPECT_GE(starts[i] - starts[i - 1], 39ms);

    SiteGate windowed(limits(4, 0ms, 3, 150ms));
    const Clock::time_point begin = Clock::now();
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(windowed.enter({}));
        windowed.leave(GateOutcome::Success);
    }
    EXPECT_GE(Clock::now() - begin, 149ms) << "the fourth start waits for the window";
    Clock::time_point readyAt;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(windowed.tryEnter(readyAt)) << "the window holds the fourth start only";
        windowed.leave(GateOutcome::Success);
    }
    EXPECT_FALSE(windowed.tryEnter(readyAt)) << "three in the window";
    EXPECT_GT(readyAt, Clock::now());
}

TEST_F(SiteGateTest, PushBackHalvesTheConnectionsAndAnswersBringThemBack) {
    SiteGate gate(limits(4));
    auto once = [&](GateOutcome outcome, std::chrono::milliseconds retryAfter = 0ms) {
        ASSERT_TRUE(gate.enter({}));
        gate.leave(outcome, retryAfter);
    };
    once(GateOutcome::PushBack);
    EXPECT_EQ(2, gate.connections());
    once(GateOutcome::Failure);
    EXPECT_EQ(1, gate.connections());
    once(GateOutcome::PushBack);
    EXPECT_EQ(1, gate.connections()) << "never below one";
    once(GateOutcome::Success);
    EXPECT_EQ(2, gate.connections());
    once(GateOutcome::Success);
    once(GateOutcome::Success);
    EXPECT_EQ(3, gate.connections()) << "one more for as many answers as it has";
    for (int i = 0; i < 10; ++i) once(GateOutcome::Success);
    EXPECT_EQ(4, gate.connections()) << "never above its limit";
    once(GateOutcome::Abandoned);
    EXPECT_EQ(4, gate.connections()) << "a stop says nothing of the site";
}

TEST_F(SiteGateTest, RetryAfterIsWaitedOutUpToItsCap) {
    SiteGate gate(limits(4));
    ASSERT_TRUE(gate.enter({}));
    gate.leave(GateOutcome::PushBack, 120ms);
    const auto left = gate.backingOffUntil() - Clock::now();
    EXPECT_GT(left, 100ms);
    EXPECT_LE(left, 120ms);
    const Clock::time_point begin = Clock::now();
    ASSERT_TRUE(gate.enter({}));
    EXPECT_GE(Clock::now() - begin, 100ms);
    gate.leave(GateOutcome::PushBack, std::chrono::hours(1));
    EXPECT_LE(gate.backingOffUntil() - Clock::now(), backOffUnit() * 600)
        << "at most ten minutes of the time base";
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(30ms);
        stop = true;
    });
    EXPECT_FALSE(gate.enter([&] { return stop.load(); })) << "a stop ends the wait";
    stopper.join();
}
