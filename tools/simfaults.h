#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

enum class SimFaultKind {
    Status,    // an HTTP error status with a small error page
    Reset,     // the connection is reset; no response at all
    Stall,     // headers, then silence until the time is up, the client leaves or the server stops
    Trickle,   // the normal page, a few bytes at a time with pauses
    Truncate,  // Content-Length of the whole page, fewer bytes, then the connection closes
    Redirect,  // a redirect status with a Location header (any URL, also file:// or ftp://)
    WrongLayout,  // status 200 with a plausible page that matches none of the program's patterns
    Oversize,     // a huge body, streamed
};

// Name of a kind, for messages: "status", "reset", ...
const char* simFaultName(SimFaultKind kind);

// One way to misbehave. Build it with the named constructors.
struct SimFault {
    SimFaultKind kind = SimFaultKind::Status;
    int status = 500;      // Status, Redirect
    std::string location;  // Redirect
    int pauseMs = 0;       // Stall: how long the silence lasts; Trickle: pause after each step
    uint64_t bytes = 0;    // Trickle: bytes per step; Truncate: bytes sent (0: half the page);
                           // Oversize: size of the body

    static SimFault httpStatus(int status);
    static SimFault reset();
    static SimFault stall(int silenceMs = 10 * 60 * 1000);
    static SimFault trickle(uint64_t bytesPerStep = 64, int pauseMs = 10);
    static SimFault truncate(uint64_t bytesSent = 0);
    static SimFault redirect(const std::string& location, int status = 302);
    static SimFault wrongLayout();
    static SimFault oversize(uint64_t bytes = 70ull << 20);
};

// Which requests a rule covers: one host (a site's host) or a path prefix on
// it. The prefix is compared with the raw path and query as sent
// ("/search.xhtml?c.st=2" covers only author searches).
struct SimScope {
    std::string host;        // lower case; empty: every host
    std::string pathPrefix;  // empty: every path

    static SimScope everywhere();
    static SimScope site(const std::string& host);
    static SimScope path(const std::string& host, const std::string& prefix);

    bool covers(const std::string& host, const std::string& pathAndQuery) const;
    bool operator==(const SimScope& other) const;
};

// The faults in force. Rules apply to the requests their scope covers; when
// several cover a request, the one set last wins. A "fail next" rule counts
// down and disappears after its last request. Requests no rule covers meet
// the random faults, when those are on. Latency is separate: it delays every
// covered request (the latest matching setting wins) and combines with any
// fault. Safe to call from several threads at once.
class SimFaults {
public:
    // Applies fault to every covered request until cleared.
    void set(const SimScope& scope, const SimFault& fault);
    // Applies fault to the next count covered requests only.
    void failNext(const SimScope& scope, int count, const SimFault& fault);
    // Delays every covered request by ms before it is answered.
    void setLatency(const SimScope& scope, int ms);
    // Each request no rule covers fails with the given probability, with a
    // fault chosen from choices (default: status 500 and 404, reset,
    // truncate, wrong layout). The same seed gives the same sequence of
    // decisions for the same sequence of requests.
    void setRandom(double probability, uint64_t seed, std::vector<SimFault> choices = {});

    // Removes the rules and latency set for exactly this scope.
    void clear(const SimScope& scope);
    // Removes everything, random faults included.
    void clear();

    // For the server: the fault for one request (counting down "fail next"
    // rules), and its latency.
    std::optional<SimFault> take(const std::string& host, const std::string& pathAndQuery);
    int latencyMs(const std::string& host, const std::string& pathAndQuery) const;

private:
    struct Rule {
        SimScope scope;
        SimFault fault;
        int remaining = -1;  // -1: until cleared
    };
    struct Latency {
        SimScope scope;
        int ms = 0;
    };

    std::optional<SimFault> randomFault();

    mutable std::mutex m_mutex;
    std::vector<Rule> m_rules;  // oldest first
    std::vector<Latency> m_latencies;
    double m_randomProbability = 0;
    uint64_t m_randomState = 0;
    std::vector<SimFault> m_randomChoices;
};
