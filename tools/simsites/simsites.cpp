#include "simsites/simsites.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <stdexcept>

#include "simsites/simhttpserver.h"

namespace {

std::vector<std::string> namesOf(const std::vector<std::unique_ptr<SimSite>>& sites) {
    std::vector<std::string> names;
    for (const auto& site : sites) names.push_back(site->name());
    return names;
}

bool isListingHost(const std::string& host) {
    return host == SimSites::ListingHost || host.rfind("127.0.0.1", 0) == 0 ||
           host.rfind("localhost", 0) == 0;
}

SimResponse redirectPage(const SimFault& fault) {
    SimResponse page = simPlainPage(fault.status, "Moved to " + fault.location);
    page.location = fault.location;
    return page;
}

// An HTTP-date (RFC 9110, "Sun, 06 Nov 1994 08:49:37 GMT") seconds from now,
// rounded up to a whole second so that it is never earlier than asked. Names
// come from tables: strftime would follow the locale.
std::string httpDateIn(int seconds) {
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const time_t when =
        static_cast<time_t>(std::chrono::ceil<std::chrono::seconds>(now).count() + seconds);
    tm parts{};
    gmtime_r(&when, &parts);
    char text[40];
    std::snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT", days[parts.tm_wday],
                  parts.tm_mday, months[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour,
                  parts.tm_min, parts.tm_sec);
    return text;
}

std::string retryAfterValue(const SimFault& fault) {
    return fault.retryAfterDate ? httpDateIn(fault.retryAfterSeconds)
                                : std::to_string(fault.retryAfterSeconds);
}

}  // namespace

const char* const SimSites::ListingHost = "sites.tomeferry.test";

struct SimSites::Impl {
    explicit Impl(const SimCatalogueOptions& options)
        : sites(makeSimSites()), catalogue(options, namesOf(sites)) {
        for (const auto& site : sites) {
            for (const std::string& host : site->hosts()) byHost[host] = site.get();
            faults.nameSite(site->name(), site->hosts());
        }
    }

    const SimSite& site(const std::string& name) const;
    SimBook book(int id) const;
    SimReply reply(const SimRequest& request);
    SimResponse normalResponse(const SimRequest& request, const SimSite* site) const;
    SimResponse listingPage() const;
    void log(const SimRequest& request, const std::optional<SimFault>& fault);

    std::vector<std::unique_ptr<SimSite>> sites;
    std::map<std::string, const SimSite*> byHost;
    SimCatalogue catalogue;
    SimFaults faults;
    SimRequestLog requests;
    SimTraffic traffic;
    std::unique_ptr<SimHttpServer> server;
};

const SimSite& SimSites::Impl::site(const std::string& name) const {
    for (const auto& s : sites)
        if (s->name() == name) return *s;
    throw std::invalid_argument("no simulated site named " + name);
}

SimBook SimSites::Impl::book(int id) const {
    std::optional<SimBook> b = catalogue.book(id);
    if (!b) throw std::invalid_argument("no book " + std::to_string(id) + " in the catalogue");
    return *b;
}

SimReply SimSites::Impl::reply(const SimRequest& request) {
    auto found = byHost.find(request.host);
    const SimSite* site = found == byHost.end() ? nullptr : found->second;
    SimReply reply;
    if (site) reply.hold = traffic.begin(site->name());
    const std::string pathAndQuery = request.pathAndQuery();
    std::optional<SimFault> fault = faults.take(request.host, pathAndQuery);
    log(request, fault);

    reply.latencyMs = faults.latencyMs(request.host, pathAndQuery);
    if (!fault) {
        reply.response = normalResponse(request, site);
        return reply;
    }
    switch (fault->kind) {
        case SimFaultKind::Status:
            reply.response =
                site ? site->errorPage(fault->status) : simPlainPage(fault->status, "error");
            break;
        case SimFaultKind::Redirect:
            reply.response = redirectPage(*fault);
            break;
        case SimFaultKind::WrongLayout:
            reply.response = site ? site->wrongLayoutPage() : simPlainPage(200, "维护中");
            break;
        case SimFaultKind::Throttle:
            reply.response = site ? site->throttlePage() : simPlainPage(200, SimSiteThrottleText);
            break;
        case SimFaultKind::Challenge:
            reply.response = simChallengePage(request.host);
            break;
        case SimFaultKind::Reset:
        case SimFaultKind::Oversize:
            reply.delivery = fault;
            break;
        case SimFaultKind::Stall:
        case SimFaultKind::Trickle:
        case SimFaultKind::Truncate:
            reply.response = normalResponse(request, site);
            reply.delivery = fault;
            break;
    }
    if (fault->retryAfterSeconds >= 0)
        reply.response.headers.emplace_back("Retry-After", retryAfterValue(*fault));
    return reply;
}

SimResponse SimSites::Impl::normalResponse(const SimRequest& request, const SimSite* site) const {
    if (std::optional<SimResponse> page = catalogue.page(request.host, request.pathAndQuery()))
        return *page;
    if (site) return site->serve(request, catalogue);
    if (isListingHost(request.host)) return listingPage();
    return simPlainPage(404, "No simulated site at " + request.host);
}

SimResponse SimSites::Impl::listingPage() const {
    std::string html =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Simulated sites</title>"
        "</head><body>\n<h1>Simulated sites</h1>\n<table border=\"1\">\n"
        "<tr><th>id</th><th>title</th><th>author</th><th>chapters</th><th>size</th>"
        "<th>book pages</th></tr>\n";
    for (const SimBook& b : catalogue.books()) {
        html += "<tr><td>" + std::to_string(b.id) + "</td><td>" + simHtmlEscape(b.title) +
                "</td><td>" + simHtmlEscape(b.author) + "</td><td>" +
                std::to_string(b.chapterCount) + "</td><td>" + b.size + "</td><td>";
        for (const auto& s : sites)
            if (b.carriedBy(s->name())) {
                std::string url = simHtmlEscape(s->bookUrl(b));
                html += s->name() + ": <a href=\"" + url + "\">" + url + "</a><br>";
            }
        html += "</td></tr>\n";
    }
    SimResponse page;
    page.contentType = "text/html; charset=UTF-8";
    page.body = html + "</table>\n</body></html>\n";
    return page;
}

void SimSites::Impl::log(const SimRequest& request, const std::optional<SimFault>& fault) {
    SimLoggedRequest entry;
    entry.method = request.method;
    entry.target = request.target;
    entry.host = request.hostHeader;
    entry.userAgent = request.userAgent;
    entry.referer = request.referer;
    entry.fields = request.fields;
    entry.body = request.body;
    entry.headers = request.headers;
    if (fault) entry.fault = fault->kind;
    requests.add(std::move(entry));
}

SimSites::SimSites(const SimCatalogueOptions& options) : m_impl(std::make_unique<Impl>(options)) {}

SimSites::~SimSites() { stop(); }

void SimSites::start(int port) {
    if (running()) throw std::logic_error("the simulated sites are running already");
    Impl& impl = *m_impl;
    auto server =
        std::make_unique<SimHttpServer>([&impl](const SimRequest& r) { return impl.reply(r); });
    server->start(port);
    impl.server = std::move(server);
}

void SimSites::stop() {
    if (!m_impl->server) return;
    m_impl->server->stop();
    m_impl->server.reset();
}

bool SimSites::running() const { return m_impl->server != nullptr; }

int SimSites::port() const { return m_impl->server ? m_impl->server->port() : 0; }

std::string SimSites::proxyUrl() const { return "http://127.0.0.1:" + std::to_string(port()); }

SimCatalogue& SimSites::catalogue() { return m_impl->catalogue; }

SimFaults& SimSites::faults() { return m_impl->faults; }

SimRequestLog& SimSites::requests() { return m_impl->requests; }

SimTraffic& SimSites::traffic() { return m_impl->traffic; }

void SimSites::expireLogins() {
    for (const auto& site : m_impl->sites) site->expireLogins();
}

std::vector<std::string> SimSites::siteNames() const { return namesOf(m_impl->sites); }

std::string SimSites::bookUrl(const std::string& site, int bookId) const {
    return m_impl->site(site).bookUrl(m_impl->book(bookId));
}

std::string SimSites::chapterUrl(const std::string& site, int bookId, int number) const {
    const SimSite& s = m_impl->site(site);
    const SimBook book = m_impl->book(bookId);
    return s.chapterUrl(book, m_impl->catalogue.chapterKey(bookId, number));
}

std::string SimSites::chapterUrlByKey(const std::string& site, int bookId, int key) const {
    const SimSite& s = m_impl->site(site);
    const SimBook book = m_impl->book(bookId);
    if (key < 1)
        throw std::invalid_argument("chapter keys are positive, not " + std::to_string(key));
    return s.chapterUrl(book, key);
}
