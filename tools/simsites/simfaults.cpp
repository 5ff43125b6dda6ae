#include "simsites/simfaults.h"

#include <algorithm>

#include "simsites/simtextgen.h"

const char* simFaultName(SimFaultKind kind) {
    switch (kind) {
        case SimFaultKind::Status:
            return "status";
        case SimFaultKind::Reset:
            return "reset";
        case SimFaultKind::Stall:
            return "stall";
        case SimFaultKind::Trickle:
            return "trickle";
        case SimFaultKind::Truncate:
            return "truncate";
        case SimFaultKind::Redirect:
            return "redirect";
        case SimFaultKind::WrongLayout:
            return "wrong layout";
        case SimFaultKind::Oversize:
            return "oversize";
        case SimFaultKind::Throttle:
            return "throttle";
        case SimFaultKind::Challenge:
            return "challenge";
    }
    return "unknown";
}

SimFault SimFault::httpStatus(int status) {
    SimFault f;
    f.kind = SimFaultKind::Status;
    f.status = status;
    return f;
}

SimFault SimFault::reset() {
    SimFault f;
    f.kind = SimFaultKind::Reset;
    return f;
}

SimFault SimFault::stall(int silenceMs) {
    SimFault f;
    f.kind = SimFaultKind::Stall;
    f.pauseMs = silenceMs;
    return f;
}

SimFault SimFault::trickle(uint64_t bytesPerStep, int pauseMs) {
    SimFault f;
    f.kind = SimFaultKind::Trickle;
    f.bytes = bytesPerStep > 0 ? bytesPerStep : 1;
    f.pauseMs = pauseMs;
    return f;
}

SimFault SimFault::truncate(uint64_t bytesSent) {
    SimFault f;
    f.kind = SimFaultKind::Truncate;
    f.bytes = bytesSent;
    return f;
}

SimFault SimFault::redirect(const std::string& location, int status) {
    SimFault f;
    f.kind = SimFaultKind::Redirect;
    f.status = status;
    f.location = location;
    return f;
}

SimFault SimFault::wrongLayout() {
    SimFault f;
    f.kind = SimFaultKind::WrongLayout;
    f.status = 200;
    return f;
}

SimFault SimFault::oversize(uint64_t bytes) {
    SimFault f;
    f.kind = SimFaultKind::Oversize;
    f.status = 200;
    f.bytes = bytes;
    return f;
}

SimFault SimFault::retryLater(int status, int seconds, bool asHttpDate) {
    SimFault f = httpStatus(status);
    f.retryAfterSeconds = seconds;
    f.retryAfterDate = asHttpDate;
    return f;
}

SimFault SimFault::throttlePage() {
    SimFault f;
    f.kind = SimFaultKind::Throttle;
    f.status = 200;
    return f;
}

SimFault SimFault::challenge() {
    SimFault f;
    f.kind = SimFaultKind::Challenge;
    f.status = 503;
    return f;
}

SimScope SimScope::everywhere() { return SimScope(); }

SimScope SimScope::site(const std::string& host) {
    SimScope s;
    s.host = host;
    return s;
}

SimScope SimScope::path(const std::string& host, const std::string& prefix) {
    SimScope s;
    s.host = host;
    s.pathPrefix = prefix;
    return s;
}

SimScope SimScope::named(const std::string& siteName, const std::string& pathPrefix) {
    SimScope s;
    s.siteName = siteName;
    s.pathPrefix = pathPrefix;
    return s;
}

bool SimScope::covers(const std::string& site, const std::string& requestHost,
                      const std::string& pathAndQuery) const {
    if (!host.empty() && host != requestHost) return false;
    if (!siteName.empty() && siteName != site) return false;
    return pathAndQuery.compare(0, pathPrefix.size(), pathPrefix) == 0;
}

bool SimScope::operator==(const SimScope& other) const {
    return host == other.host && siteName == other.siteName && pathPrefix == other.pathPrefix;
}

void SimFaults::set(const SimScope& scope, const SimFault& fault) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rules.push_back({scope, fault, -1, std::nullopt});
}

void SimFaults::failNext(const SimScope& scope, int count, const SimFault& fault) {
    if (count <= 0) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rules.push_back({scope, fault, count, std::nullopt});
}

void SimFaults::failSome(const SimScope& scope, double share, const SimFault& fault) {
    if (share <= 0) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rules.push_back({scope, fault, -1, std::nullopt, std::min(share, 1.0)});
}

void SimFaults::failFor(const SimScope& scope, int ms, const SimFault& fault) {
    if (ms <= 0) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rules.push_back({scope, fault, -1, Clock::now() + std::chrono::milliseconds(ms)});
}

void SimFaults::limitRate(const SimScope& scope, int requests, int windowMs,
                          const SimFault& answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    RateLimit limit;
    limit.scope = scope;
    limit.requests = std::max(requests, 0);
    limit.window = std::chrono::milliseconds(std::max(windowMs, 1));
    limit.answer = answer;
    m_rateLimits.push_back(std::move(limit));
}

void SimFaults::setLatency(const SimScope& scope, int ms) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_latencies.push_back({scope, ms});
}

void SimFaults::setRandom(double probability, uint64_t seed, std::vector<SimFault> choices) {
    if (choices.empty())
        choices = {SimFault::httpStatus(500), SimFault::httpStatus(404), SimFault::reset(),
                   SimFault::truncate(), SimFault::wrongLayout()};
    std::lock_guard<std::mutex> lock(m_mutex);
    m_randomProbability = probability;
    m_randomState = seed;
    m_randomChoices = std::move(choices);
}

void SimFaults::clear(const SimScope& scope) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = m_rules.size(); i-- > 0;)
        if (m_rules[i].scope == scope) m_rules.erase(m_rules.begin() + static_cast<long>(i));
    for (size_t i = m_latencies.size(); i-- > 0;)
        if (m_latencies[i].scope == scope)
            m_latencies.erase(m_latencies.begin() + static_cast<long>(i));
    for (size_t i = m_rateLimits.size(); i-- > 0;)
        if (m_rateLimits[i].scope == scope)
            m_rateLimits.erase(m_rateLimits.begin() + static_cast<long>(i));
}

void SimFaults::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rules.clear();
    m_rateLimits.clear();
    m_latencies.clear();
    m_randomProbability = 0;
    m_randomChoices.clear();
}

void SimFaults::nameSite(const std::string& siteName, const std::vector<std::string>& hosts) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::string& host : hosts) m_siteOfHost[host] = siteName;
}

// Called with m_mutex held.
const std::string& SimFaults::siteOf(const std::string& host) const {
    static const std::string none;
    auto found = m_siteOfHost.find(host);
    return found == m_siteOfHost.end() ? none : found->second;
}

std::optional<SimFault> SimFaults::take(const std::string& host, const std::string& pathAndQuery) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_counts.requests;
    std::optional<SimFault> fault = choose(host, pathAndQuery);
    if (fault) ++m_counts.faults[fault->kind];
    return fault;
}

SimFaults::Counts SimFaults::counts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counts;
}

// Called with m_mutex held.
std::optional<SimFault> SimFaults::choose(const std::string& host, const std::string& pathAndQuery) {
    const Clock::time_point now = Clock::now();
    const std::string& site = siteOf(host);
    // Every covered request counts against the limits, whatever answers it.
    std::optional<SimFault> overLimit;
    for (RateLimit& limit : m_rateLimits) {
        if (!limit.scope.covers(site, host, pathAndQuery)) continue;
        while (!limit.arrivals.empty() && limit.arrivals.front() <= now - limit.window)
            limit.arrivals.pop_front();
        limit.arrivals.push_back(now);
        if (limit.arrivals.size() > static_cast<size_t>(limit.requests)) overLimit = limit.answer;
    }
    for (size_t i = m_rules.size(); i-- > 0;) {
        Rule& rule = m_rules[i];
        if (rule.expiry && *rule.expiry <= now) {
            m_rules.erase(m_rules.begin() + static_cast<long>(i));
            continue;
        }
        if (!rule.scope.covers(site, host, pathAndQuery)) continue;
        if (rule.share < 1 && nextRoll() >= rule.share) continue;
        SimFault fault = rule.fault;
        if (rule.remaining > 0 && --rule.remaining == 0)
            m_rules.erase(m_rules.begin() + static_cast<long>(i));
        return fault;
    }
    if (overLimit) return overLimit;
    return randomFault();
}

namespace {

// 53 bits of a draw give a uniform double in [0, 1).
double unitOf(uint64_t roll) {
    return static_cast<double>(roll >> 11) / static_cast<double>(1ull << 53);
}

}  // namespace

// Called with m_mutex held.
std::optional<SimFault> SimFaults::randomFault() {
    if (m_randomProbability <= 0 || m_randomChoices.empty()) return std::nullopt;
    SimTextGen gen(m_randomState);
    uint64_t roll = gen.next();
    uint64_t choice = gen.next();
    m_randomState = gen.next();
    if (unitOf(roll) >= m_randomProbability) return std::nullopt;
    return m_randomChoices[choice % m_randomChoices.size()];
}

// Called with m_mutex held: a uniform draw in [0, 1) from the seed's sequence.
double SimFaults::nextRoll() {
    SimTextGen gen(m_randomState);
    const uint64_t roll = gen.next();
    m_randomState = gen.next();
    return unitOf(roll);
}

int SimFaults::latencyMs(const std::string& host, const std::string& pathAndQuery) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string& site = siteOf(host);
    for (size_t i = m_latencies.size(); i-- > 0;)
        if (m_latencies[i].scope.covers(site, host, pathAndQuery)) return m_latencies[i].ms;
    return 0;
}
