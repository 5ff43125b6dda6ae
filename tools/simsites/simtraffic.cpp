#include "simsites/simtraffic.h"

#include <algorithm>

std::shared_ptr<const void> SimTraffic::begin(const std::string& site) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Read under the lock, so that the start times stay in order.
    const Clock::time_point now = Clock::now();
    Site& s = m_sites[site];
    s.peak = std::max(s.peak, ++s.inFlight);
    ++s.count;
    s.starts.push_back(now);
    if (s.starts.size() > MaxStarts) s.starts.pop_front();
    // The handle owns nothing; its deleter ends the request.
    return std::shared_ptr<const void>(&s, [this](Site* p) { end(*p); });
}

void SimTraffic::end(Site& site) {
    std::lock_guard<std::mutex> lock(m_mutex);
    --site.inFlight;
}

int SimTraffic::inFlight(const std::string& site) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_sites.find(site);
    return found == m_sites.end() ? 0 : found->second.inFlight;
}

int SimTraffic::peakInFlight(const std::string& site) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_sites.find(site);
    return found == m_sites.end() ? 0 : found->second.peak;
}

size_t SimTraffic::requestCount(const std::string& site) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_sites.find(site);
    return found == m_sites.end() ? 0 : found->second.count;
}

std::vector<SimTraffic::Clock::time_point> SimTraffic::starts(const std::string& site) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_sites.find(site);
    if (found == m_sites.end()) return {};
    return {found->second.starts.begin(), found->second.starts.end()};
}

size_t SimTraffic::startedWithin(const std::string& site, int ms) const {
    const Clock::time_point since = Clock::now() - std::chrono::milliseconds(ms);
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_sites.find(site);
    if (found == m_sites.end()) return 0;
    const std::deque<Clock::time_point>& starts = found->second.starts;
    return static_cast<size_t>(starts.end() -
                               std::upper_bound(starts.begin(), starts.end(), since));
}

size_t SimTraffic::busiestWindow(const std::string& site, int ms) const {
    const std::vector<Clock::time_point> all = starts(site);
    const Clock::duration window = std::chrono::milliseconds(ms);
    size_t most = 0;
    // Two fingers over the sorted times: [first, last] spans less than window.
    for (size_t first = 0, last = 0; last < all.size(); ++last) {
        while (all[last] - all[first] >= window) ++first;
        most = std::max(most, last - first + 1);
    }
    return most;
}

std::vector<std::string> SimTraffic::sites() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> names;
    for (const auto& entry : m_sites) names.push_back(entry.first);
    return names;
}

void SimTraffic::resetPeaks() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_sites) entry.second.peak = entry.second.inFlight;
}

void SimTraffic::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_sites) {
        Site& s = entry.second;
        s.peak = s.inFlight;
        s.count = 0;
        s.starts.clear();
    }
}
