#include "net/sitegate.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "store/settings.h"

namespace {

using Clock = SiteGate::Clock;
using std::chrono::milliseconds;

// How long one wait lasts before the caller's stop is asked again.
constexpr milliseconds StopCheck{20};
// A site that answers a push-back without Retry-After, or fails, waits this
// many units; a Retry-After is honoured up to ten minutes.
constexpr int FailureUnits = 1;
constexpr int LongestRetryUnits = 600;

std::atomic<long long> UnitMs{1000};

std::mutex GatesLock;
std::map<std::string, std::shared_ptr<SiteGate>>& gates() {
    static std::map<std::string, std::shared_ptr<SiteGate>> all;
    return all;
}
std::map<std::string, std::string>& rates() {
    static std::map<std::string, std::string> all;
    return all;
}

int configuredConnections() { return static_cast<int>(std::clamp(MaxConnections, 1L, 8L)); }

bool parseNumber(const std::string& text, long long& value) {
    if (text.empty() || text.size() > 12) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    value = std::atoll(text.c_str());
    return true;
}

}  // namespace

namespace {
thread_local SiteGate* CurrentGate = nullptr;
}  // namespace

GateScope::GateScope(std::shared_ptr<SiteGate> gate)
    : m_gate(std::move(gate)), m_previous(CurrentGate) {
    CurrentGate = m_gate.get();
}

GateScope::~GateScope() { CurrentGate = m_previous; }

SiteGate* GateScope::current() { return CurrentGate; }

milliseconds backOffUnit() { return milliseconds(UnitMs.load()); }

void setBackOffUnit(milliseconds unit) { UnitMs = std::max<long long>(1, unit.count()); }

SiteGate::SiteGate(const GateLimits& limits)
    : m_limits(limits), m_connections(std::max(1, limits.connections)) {}

bool SiteGate::mayStart(Clock::time_point now, Clock::time_point& readyAt) const {
    readyAt = now;
    if (now < m_backOffUntil) readyAt = m_backOffUntil;
    if (m_limits.spacing.count() > 0 && m_lastStart != Clock::time_point{})
        readyAt = std::max(readyAt, m_lastStart + m_limits.spacing);
    if (m_limits.windowStarts > 0 &&
        static_cast<int>(m_starts.size()) >= m_limits.windowStarts)
        readyAt = std::max(readyAt, m_starts.front() + m_limits.window);
    return m_inUse < m_connections && readyAt <= now;
}

void SiteGate::start(Clock::time_point now) {
    ++m_inUse;
    m_lastStart = now;
    if (m_limits.windowStarts <= 0) return;
    m_starts.push_back(now);
    while (!m_starts.empty() && m_starts.front() + m_limits.window <= now) m_starts.pop_front();
}

bool SiteGate::enter(const std::function<bool()>& stopped) {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            Clock::time_point now = Clock::now(), readyAt;
            if (mayStart(now, readyAt)) {
                start(now);
                return true;
            }
            // A place given back wakes the waiters; a time (spacing, back-off)
            // is waited out; either way not longer than a stop check.
            const Clock::time_point until =
                std::min(m_inUse < m_connections ? readyAt : now + StopCheck, now + StopCheck);
            m_changed.wait_until(lock, until);
        }
        if (stopped && stopped()) return false;
    }
}

bool SiteGate::tryEnter(Clock::time_point& readyAt) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Clock::time_point now = Clock::now();
    if (!mayStart(now, readyAt)) {
        if (readyAt <= now) readyAt = now + StopCheck;  // waiting for a place
        return false;
    }
    start(now);
    return true;
}

void SiteGate::penalize(milliseconds retryAfter) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_inUse;
    }
    leave(GateOutcome::PushBack, retryAfter);
}

void SiteGate::leave(GateOutcome outcome, milliseconds retryAfter) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_inUse > 0) --m_inUse;
        const Clock::time_point now = Clock::now();
        const milliseconds unit = backOffUnit();
        switch (outcome) {
            case GateOutcome::Success:
                // One more connection for as many answers as it has now.
                if (m_connections < m_limits.connections && ++m_successes >= m_connections) {
                    ++m_connections;
                    m_successes = 0;
                }
                break;
            case GateOutcome::PushBack:
            case GateOutcome::Failure: {
                m_connections = std::max(1, m_connections / 2);
                m_successes = 0;
                milliseconds wait = unit * FailureUnits;
                if (outcome == GateOutcome::PushBack && retryAfter.count() > 0)
                    wait = std::min(retryAfter, unit * LongestRetryUnits);
                m_backOffUntil = std::max(m_backOffUntil, now + wait);
                break;
            }
            case GateOutcome::Abandoned:
                break;
        }
    }
    m_changed.notify_all();
}

int SiteGate::connections() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections;
}

int SiteGate::inUse() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inUse;
}

SiteGate::Clock::time_point SiteGate::backingOffUntil() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_backOffUntil;
}

void SiteGate::setLimits(const GateLimits& limits) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_limits = limits;
        m_connections = std::max(1, limits.connections);
        m_successes = 0;
    }
    m_changed.notify_all();
}

GateLimits SiteGates::limitsFor(const std::string& rate) {
    GateLimits limits;
    limits.connections = configuredConnections();
    const size_t slash = rate.find('/');
    long long first = 0, second = 0;
    if (slash == std::string::npos && parseNumber(rate, first) && first > 0) {
        // "1000": one request at a time, starts that many milliseconds apart.
        limits.connections = 1;
        limits.spacing = milliseconds(first);
    } else if (slash != std::string::npos && parseNumber(rate.substr(0, slash), first) &&
               parseNumber(rate.substr(slash + 1), second) && first > 0 && second > 0) {
        limits.windowStarts = static_cast<int>(std::min<long long>(first, 1 << 20));
        limits.window = milliseconds(second);
    }
    return limits;
}

std::shared_ptr<SiteGate> SiteGates::of(const std::string& key, const std::string& rate) {
    std::lock_guard<std::mutex> lock(GatesLock);
    auto& gate = gates()[key];
    if (!gate) {
        gate = std::make_shared<SiteGate>(limitsFor(rate));
        rates()[key] = rate;
    } else if (rates()[key] != rate) {
        rates()[key] = rate;
        gate->setLimits(limitsFor(rate));
    }
    return gate;
}

void SiteGates::connectionsChanged() {
    std::lock_guard<std::mutex> lock(GatesLock);
    for (auto& [key, gate] : gates()) gate->setLimits(limitsFor(rates()[key]));
}

void SiteGates::reset() {
    std::lock_guard<std::mutex> lock(GatesLock);
    gates().clear();
    rates().clear();
}
