// tomeferry-sites: serves the simulated novel sites for the demo, manual
// checks and the benchmarks.
//
//   tomeferry-sites [--port N] [--books N] [--chapters N] [--latency-ms N]
//                   [--seed N] [--rate-limit N] [--rate-answer KIND]
//                   [--report FILE] [--list]
//
// Prints "http_proxy=http://127.0.0.1:PORT" as its first line and serves
// until SIGINT or SIGTERM. Point a client at it with that line, e.g.
//   export $(tomeferry-sites --port 8080 | head -1)   (in another shell)
//   http_proxy=http://127.0.0.1:8080 curl -s http://sites.tomeferry.test/
// The page at http://sites.tomeferry.test/ lists every book with its
// address on each site; --list prints the same and exits.
// --rate-limit makes every site refuse requests past N a minute, as sites
// that ban downloaders do; --report writes how hard each site was hit when
// the server stops, for checks that a client stayed polite.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include <pthread.h>

#include "simsites/simfaults.h"
#include "simsites/simsites.h"

namespace {

struct Options {
    int port = 0;
    int latencyMs = 0;
    int rateLimit = 0;  // requests a minute per site; 0: no limit
    SimFault rateAnswer = SimFault::retryLater(429, 5);
    std::string report;
    bool list = false;
    SimCatalogueOptions catalogue;
};

const char* const Usage =
    "usage: tomeferry-sites [--port N] [--books N] [--chapters N] [--latency-ms N] [--seed N]\n"
    "                       [--rate-limit N] [--rate-answer KIND] [--report FILE] [--list]\n"
    "  --port N            listen on 127.0.0.1:N (default 0: any free port)\n"
    "  --books N           generated books (default 12)\n"
    "  --chapters N        chapters of each book (default 20)\n"
    "  --latency-ms N      delay every answer by N ms (default 0)\n"
    "  --seed N            catalogue seed (default 1)\n"
    "  --rate-limit N      each site refuses requests past N within a minute (default 0: never)\n"
    "  --rate-answer KIND  how: 429 or 503 (with Retry-After: 5), throttle (a 200 page saying\n"
    "                      \"too often\") or challenge (a Cloudflare check); default 429\n"
    "  --report FILE       on exit, write per site: requests, most at once, most in a minute\n"
    "  --list              print the catalogue (titles, authors, book URLs) and exit\n"
    "   or: tomeferry-sites --import-sources DATA_FOLDER FILE...\n";

SimFault rateAnswer(const char* text) {
    const std::string kind = text ? text : "";
    if (kind == "429" || kind == "503") return SimFault::retryLater(std::stoi(kind), 5);
    if (kind == "throttle") return SimFault::throttlePage();
    if (kind == "challenge") return SimFault::challenge();
    throw std::invalid_argument("--rate-answer needs 429, 503, throttle or challenge");
}

long long number(const char* option, const char* text, long long low, long long high) {
    char* end = nullptr;
    errno = 0;
    long long value = text ? std::strtoll(text, &end, 10) : 0;
    if (!text || *text == '\0' || *end != '\0' || errno != 0 || value < low || value > high)
        throw std::invalid_argument(std::string(option) + " needs a number from " +
                                    std::to_string(low) + " to " + std::to_string(high));
    return value;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--list") {
            o.list = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            std::cout << Usage;
            std::exit(0);
        }
        if (arg == "--port")
            o.port = static_cast<int>(number("--port", value, 0, 65535));
        else if (arg == "--books")
            o.catalogue.books = static_cast<int>(number("--books", value, 0, 1000000));
        else if (arg == "--chapters")
            o.catalogue.chapters = static_cast<int>(number("--chapters", value, 0, 100000));
        else if (arg == "--latency-ms")
            o.latencyMs = static_cast<int>(number("--latency-ms", value, 0, 3600000));
        else if (arg == "--seed")
            o.catalogue.seed = static_cast<uint64_t>(number("--seed", value, 0, INT64_MAX));
        else if (arg == "--rate-limit")
            o.rateLimit = static_cast<int>(number("--rate-limit", value, 0, 1000000));
        else if (arg == "--rate-answer")
            o.rateAnswer = rateAnswer(value);
        else if (arg == "--report")
            o.report = value ? value : throw std::invalid_argument("--report needs a file name");
        else
            throw std::invalid_argument("unknown option " + arg);
        ++i;
    }
    return o;
}

void printCatalogue(const SimSites& sites, SimCatalogue& catalogue) {
    for (const SimBook& book : catalogue.books()) {
        std::cout << book.id << "\t" << book.title << "\t" << book.author << "\t"
                  << book.chapterCount << " chapters\n";
        for (const std::string& site : book.sites)
            std::cout << "\t" << site << "\t" << sites.bookUrl(site, book.id) << "\n";
    }
}

// Blocks SIGINT and SIGTERM in every thread (the server's threads inherit
// the mask) so that main can wait for them with sigwait.
sigset_t blockStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return set;
}

// One line per site that was asked anything: its name, the requests it
// answered, the most it served at once and the most within any minute.
bool writeReport(SimSites& sites, const std::string& path) {
    std::ofstream out(path);
    SimTraffic& traffic = sites.traffic();
    for (const std::string& site : traffic.sites())
        out << site << "\trequests " << traffic.requestCount(site) << "\tat once "
            << traffic.peakInFlight(site) << "\tin a minute " << traffic.busiestWindow(site, 60000)
            << "\n";
    return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = parse(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "tomeferry-sites: " << e.what() << "\n" << Usage;
        return 2;
    }
    sigset_t stopSignals = blockStopSignals();
    SimSites sites(options.catalogue);
    if (options.list) {
        printCatalogue(sites, sites.catalogue());
        return 0;
    }
    sites.requests().setEnabled(false);
    if (options.latencyMs > 0) sites.faults().setLatency(SimScope::everywhere(), options.latencyMs);
    if (options.rateLimit > 0)
        for (const std::string& site : sites.siteNames())
            sites.faults().limitRate(SimScope::named(site), options.rateLimit, 60000,
                                     options.rateAnswer);
    try {
        sites.start(options.port);
    } catch (const std::exception& e) {
        std::cerr << "tomeferry-sites: " << e.what() << "\n";
        return 1;
    }
    std::cout << "http_proxy=" << sites.proxyUrl() << std::endl;
    int received = 0;
    sigwait(&stopSignals, &received);
    sites.stop();
    if (!options.report.empty() && !writeReport(sites, options.report)) {
        std::cerr << "tomeferry-sites: cannot write " << options.report << "\n";
        return 1;
    }
    return 0;
}
