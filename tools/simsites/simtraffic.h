#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// How hard each simulated site is being hit, for tests of polite fetching:
// the requests it serves right now, the most it has served at once, and when
// each request started. All hosts of a site count together ("17k" is
// www.17k.com and search.17k.com).
//
// A request counts from when the server starts handling it (its headers and
// body have arrived) until the last bytes of its response are about to be
// written, or its connection is dropped: waiting out a latency, stalling and
// trickling all count as being served. So a client that sends its next
// request the moment an answer arrives is never counted twice. Safe to use
// from several threads at once.
class SimTraffic {
public:
    using Clock = std::chrono::steady_clock;

    // Start times kept per site; older ones are forgotten, so that a
    // long-running server does not grow without end.
    static constexpr size_t MaxStarts = 100000;

    // Counts a request to site as being served until the returned handle and
    // every copy of it are gone.
    std::shared_ptr<const void> begin(const std::string& site);

    // Requests of site being served now.
    int inFlight(const std::string& site) const;
    // The most requests of site served at once since the last resetPeaks().
    int peakInFlight(const std::string& site) const;
    // Requests of site started since the last clear(), forgotten ones too.
    size_t requestCount(const std::string& site) const;
    // When the site's requests started, oldest first.
    std::vector<Clock::time_point> starts(const std::string& site) const;
    // How many of the site's requests started within the last ms.
    size_t startedWithin(const std::string& site, int ms) const;
    // The most of the site's requests that started within any window of ms.
    size_t busiestWindow(const std::string& site, int ms) const;
    // Every site that has had a request, by name.
    std::vector<std::string> sites() const;

    // Sets every site's peak to the number it serves now.
    void resetPeaks();
    // Forgets start times, counts and peaks; requests still being served
    // keep counting in inFlight.
    void clear();

private:
    struct Site {
        int inFlight = 0;
        int peak = 0;
        size_t count = 0;
        std::deque<Clock::time_point> starts;
    };

    void end(Site& site);

    mutable std::mutex m_mutex;
    // std::map keeps its elements in place, so a handle may point at one.
    std::map<std::string, Site> m_sites;
};
