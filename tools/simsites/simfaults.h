#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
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
    Throttle,     // status 200 with a small page of the site that only says "too many visits"
    Challenge,    // status 503 with a Cloudflare-style "Just a moment..." browser check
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
    int retryAfterSeconds = -1;   // Status, Challenge: a Retry-After header (-1: none)
    bool retryAfterDate = false;  // ... written as the HTTP-date that many seconds after the answer

    static SimFault httpStatus(int status);
    static SimFault reset();
    static SimFault stall(int silenceMs = 10 * 60 * 1000);
    static SimFault trickle(uint64_t bytesPerStep = 64, int pauseMs = 10);
    static SimFault truncate(uint64_t bytesSent = 0);
    static SimFault redirect(const std::string& location, int status = 302);
    static SimFault wrongLayout();
    static SimFault oversize(uint64_t bytes = 70ull << 20);
    // A site that asks to be left alone: status (429 or 503) with Retry-After.
    static SimFault retryLater(int status = 429, int seconds = 2, bool asHttpDate = false);
    static SimFault throttlePage();
    static SimFault challenge();
};

// Which requests a rule covers: one host (a site's host) or every host of a
// site named as SimSites names it ("17k": www.17k.com and search.17k.com),
// optionally only below a path prefix. The prefix is compared with the raw
// path and query as sent ("/search.xhtml?c.st=2" covers only author searches).
struct SimScope {
    std::string host;        // lower case; empty: every host
    std::string siteName;    // a site's name; empty: any site
    std::string pathPrefix;  // empty: every path

    static SimScope everywhere();
    static SimScope site(const std::string& host);
    static SimScope path(const std::string& host, const std::string& prefix);
    // Every host of the named site, below pathPrefix.
    static SimScope named(const std::string& siteName, const std::string& pathPrefix = "");

    // site: the name of the site that host belongs to, empty for none.
    bool covers(const std::string& site, const std::string& host,
                const std::string& pathAndQuery) const;
    bool operator==(const SimScope& other) const;
};

// The faults in force. Rules apply to the requests their scope covers; when
// several cover a request, the one set last wins. A "fail next" rule counts
// down and disappears after its last request. Requests no rule covers meet
// the rate limits, then the random faults, when those are on. Latency is
// separate: it delays every covered request (the latest matching setting
// wins) and combines with any fault. Safe to call from several threads at
// once.
class SimFaults {
public:
    // Applies fault to every covered request until cleared.
    void set(const SimScope& scope, const SimFault& fault);
    // Applies fault to the next count covered requests only.
    void failNext(const SimScope& scope, int count, const SimFault& fault);
    // Applies fault to a share (0..1) of the covered requests, drawn from
    // the random faults' seed: a steady proportion whatever the traffic,
    // where "fail next" rules set on a timer pile up once requests grow
    // sparse.
    void failSome(const SimScope& scope, double share, const SimFault& fault);
    // Applies fault to every covered request for the next ms milliseconds.
    void failFor(const SimScope& scope, int ms, const SimFault& fault);
    // Answers a covered request with answer (throttle page, challenge or
    // retryLater) when more than requests covered requests, itself
    // included, arrived within the last windowMs. Every covered request
    // counts, refused ones too, as a real site counts a client that keeps
    // coming; once the pace drops under the limit, pages come back.
    void limitRate(const SimScope& scope, int requests, int windowMs, const SimFault& answer);
    // Delays every covered request by ms before it is answered.
    void setLatency(const SimScope& scope, int ms);
    // Each request no rule covers fails with the given probability, with a
    // fault chosen from choices (default: status 500 and 404, reset,
    // truncate, wrong layout). The same seed gives the same sequence of
    // decisions for the same sequence of requests.
    void setRandom(double probability, uint64_t seed, std::vector<SimFault> choices = {});

    // The requests taken so far and the faults given them, by kind.
    struct Counts {
        uint64_t requests = 0;
        std::map<SimFaultKind, uint64_t> faults;
    };
    Counts counts() const;

    // Removes the rules, rate limits and latency set for exactly this scope.
    void clear(const SimScope& scope);
    // Removes everything, random faults included (not the site names).
    void clear();

    // Tells which site the hosts belong to, for scopes that name sites.
    // SimSites names its own sites.
    void nameSite(const std::string& siteName, const std::vector<std::string>& hosts);

    // For the server: the fault for one request (counting down "fail next"
    // rules and counting it against the rate limits), and its latency.
    std::optional<SimFault> take(const std::string& host, const std::string& pathAndQuery);
    int latencyMs(const std::string& host, const std::string& pathAndQuery) const;

private:
    using Clock = std::chrono::steady_clock;

    struct Rule {
        SimScope scope;
        SimFault fault;
        int remaining = -1;  // -1: until cleared or until expiry
        std::optional<Clock::time_point> expiry;
        double share = 1;  // of the covered requests
    };
    struct RateLimit {
        SimScope scope;
        int requests = 0;
        Clock::duration window{};
        SimFault answer;
        std::deque<Clock::time_point> arrivals;  // covered requests within the window
    };
    struct Latency {
        SimScope scope;
        int ms = 0;
    };

    std::optional<SimFault> choose(const std::string& host, const std::string& pathAndQuery);
    std::optional<SimFault> randomFault();
    double nextRoll();
    const std::string& siteOf(const std::string& host) const;

    mutable std::mutex m_mutex;
    std::vector<Rule> m_rules;            // oldest first
    std::vector<RateLimit> m_rateLimits;  // oldest first
    std::map<std::string, std::string> m_siteOfHost;
    std::vector<Latency> m_latencies;
    double m_randomProbability = 0;
    uint64_t m_randomState = 0;
    std::vector<SimFault> m_randomChoices;
    Counts m_counts;
};
