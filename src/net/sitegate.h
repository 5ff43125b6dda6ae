#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

// What became of a request that passed a gate: the gate adapts to it.
enum class GateOutcome {
    Success,   // an answer (any status but the two below)
    PushBack,  // 429 or 503: the site asks for less
    Failure,   // a reset connection or a time-out
    Abandoned, // stopped by the program; says nothing of the site
};

// How hard one site may be asked: at most `connections` requests at once,
// request starts at least `spacing` apart, and (when `windowStarts` > 0) at
// most that many starts within any `window`.
struct GateLimits {
    int connections = 4;
    std::chrono::milliseconds spacing{0};
    int windowStarts = 0;
    std::chrono::milliseconds window{0};
};

// The one place that decides when a request to a site may start. Every
// request of every task, search and check passes its site's gate: it holds
// a place while the transfer runs and gives it back with what became of the
// request. A site that pushes back (429/503 with or without Retry-After, a
// reset, a time-out) gets half the connections (never below one) and no new
// request until its back-off is over; answers bring the connections back one
// by one. Thread-safe.
class SiteGate {
public:
    using Clock = std::chrono::steady_clock;

    explicit SiteGate(const GateLimits& limits);

    // Waits for a place. `stopped` is asked every few milliseconds; true
    // there gives up (false returned, nothing held).
    bool enter(const std::function<bool()>& stopped);
    // A place now, or false without waiting (`readyAt` then says when to
    // try again at the earliest).
    bool tryEnter(Clock::time_point& readyAt);
    // Gives the place back. retryAfter: what the site's Retry-After asked
    // (zero when it gave none).
    void leave(GateOutcome outcome, std::chrono::milliseconds retryAfter = {});
    // A push-back seen after the request left (a throttle message in an
    // answer that looked fine): as leave(PushBack) without a place.
    void penalize(std::chrono::milliseconds retryAfter = {});

    // The connections the site gets now, and how many are in use.
    int connections() const;
    int inUse() const;
    // When its back-off ends (a time in the past when there is none).
    Clock::time_point backingOffUntil() const;
    void setLimits(const GateLimits& limits);

private:
    bool mayStart(Clock::time_point now, Clock::time_point& readyAt) const;
    void start(Clock::time_point now);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    GateLimits m_limits;
    int m_connections;       // now: between 1 and m_limits.connections
    int m_successes = 0;     // since the connections were last raised
    int m_inUse = 0;
    Clock::time_point m_lastStart{};
    Clock::time_point m_backOffUntil{};
    std::deque<Clock::time_point> m_starts;  // within the window
};

// The gates of every site, by key (a site engine's registry name, a book
// source's address). Process-wide; thread-safe.
class SiteGates {
public:
    // The gate of a site, made with the limits of its kind on first use:
    // MaxConnections connections and no spacing, or a book source's
    // concurrentRate ("1000": one connection, starts 1000 ms apart;
    // "20/60000": at most 20 starts in any 60 s).
    static std::shared_ptr<SiteGate> of(const std::string& key, const std::string& rate = "");
    // After MaxConnections changed: every gate takes it.
    static void connectionsChanged();
    // Forgets every gate (tests).
    static void reset();
    // The limits a rate text gives (defaults for an empty or bad one).
    static GateLimits limitsFor(const std::string& rate);
};

// The gate the calling thread's requests pass while this lives (set by
// whoever works for a site: a task's attempt, a search engine's share, a
// check). Requests made with none pass no gate.
class GateScope {
public:
    explicit GateScope(std::shared_ptr<SiteGate> gate);
    ~GateScope();
    GateScope(const GateScope&) = delete;
    GateScope& operator=(const GateScope&) = delete;
    static SiteGate* current();

private:
    std::shared_ptr<SiteGate> m_gate;
    SiteGate* m_previous;
};

// The time base of back-off waits: one unit is a second in the program;
// tests make it a millisecond so that failing sites keep their speed.
// Retry-After values, attempt waits (1, 2, 4 … 60 units) and the 10-minute
// cap are all counted in it.
std::chrono::milliseconds backOffUnit();
void setBackOffUnit(std::chrono::milliseconds unit);
