#pragma once

#include <memory>
#include <string>
#include <vector>

#include "simsites/simcatalogue.h"
#include "simsites/simfaults.h"
#include "simsites/simrequestlog.h"
#include "simsites/simsite.h"
#include "simsites/simtraffic.h"

// The simulated novel sites: stand-ins for the real sites, serving a
// catalogue of books over HTTP on a loopback port.
//
// The program keeps its real site addresses; a test points libcurl at the
// server as its HTTP proxy, and the server answers the proxy-form requests
// ("GET http://www.17k.com/list/10001.html HTTP/1.1") by host and path:
//
//     SimSites sites;                    // generated catalogue, every site
//     sites.start();                     // 127.0.0.1, any free port
//     setenv("http_proxy", sites.proxyUrl().c_str(), 1);
//     ... run the program's code ...
//     sites.requests().entries();        // what it sent
//     sites.stop();                      // also done by the destructor
//
// Host "sites.tomeferry.test" (or the server's own address) answers with a
// page listing every book and its address on each site.
//
// Faults take a site's name (SimScope::named("17k")) or one of its hosts;
// rate limits and Retry-After answers let a test play a site that bans
// impolite downloaders, and traffic() tells how hard each site was hit.
//
// The catalogue, faults, request log and traffic may be used from any
// thread, also while the server runs; start() and stop() belong to the
// thread that owns the object.
class SimSites {
public:
    explicit SimSites(const SimCatalogueOptions& options = SimCatalogueOptions());
    ~SimSites();
    SimSites(const SimSites&) = delete;
    SimSites& operator=(const SimSites&) = delete;

    // Serves on 127.0.0.1:port (0: any free port) until stop(). Throws
    // std::runtime_error when the port cannot be bound. May be called again
    // after stop(), on a new port unless one is given.
    void start(int port = 0);
    // Closes every connection (stalled, trickling, idle kept-alive ones too)
    // and returns when the server's threads have ended. Harmless when not
    // running.
    void stop();
    bool running() const;
    int port() const;
    // "http://127.0.0.1:PORT", the value for http_proxy.
    std::string proxyUrl() const;

    SimCatalogue& catalogue();
    SimFaults& faults();
    SimRequestLog& requests();
    // How hard each site is being hit, by site name ("17k").
    SimTraffic& traffic();
    // Makes every login token the sites have given out expire now: the next
    // request that brings one is refused as expired, until the reader logs
    // in again (lingxi, see SimSiteLingxi). Safe while the sites serve.
    void expireLogins();

    // The registered sites' names, e.g. "17k", in registration order.
    std::vector<std::string> siteNames() const;
    // A book's address on a site, and that of the chapter now at position
    // number (1..count) of its index. Throw std::invalid_argument for an
    // unknown site or book, chapterUrl std::out_of_range for a number
    // outside the index.
    std::string bookUrl(const std::string& site, int bookId) const;
    std::string chapterUrl(const std::string& site, int bookId, int number) const;
    // The address of the chapter with this key (SimCatalogue::chapterKeys),
    // also of one the book no longer has: the address it had. Throws
    // std::invalid_argument for an unknown site or book or a key below 1.
    std::string chapterUrlByKey(const std::string& site, int bookId, int key) const;

    // The host of the listing page.
    static const char* const ListingHost;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
