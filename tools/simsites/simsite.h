#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class SimCatalogue;
struct SimBook;
struct SimIndexedChapter;

// The parts of a multipart form, (name, value bytes), in the order sent.
using SimFormFields = std::vector<std::pair<std::string, std::string>>;

// Request headers, (name as sent, value), sorted by name without regard to case.
using SimHeaders = std::vector<std::pair<std::string, std::string>>;

enum class SimEncoding { Utf8, Gbk };

// One request as a site module sees it. Every text is raw bytes as sent.
struct SimRequest {
    std::string method;      // "GET", "POST", ...
    std::string target;      // the request target exactly as sent, e.g. "http://www.17k.com/a?b=c"
    std::string host;        // lower case, without a ":80" port
    std::string path;        // still percent-escaped, without the query; starts with '/'
    std::string query;       // the text after '?', empty when there is none
    std::string hostHeader;  // the Host header as sent
    std::string userAgent;
    std::string referer;
    bool multipart = false;
    SimFormFields fields;  // the parts of a multipart POST, in order
    std::string body;      // the body of any other request
    SimHeaders headers;    // every header

    // The value of the first query parameter named key, percent-decoded ('+'
    // is a space); empty when there is none.
    std::string queryValue(const std::string& key) const;
    // The value of the first form field named key; empty when there is none.
    std::string fieldValue(const std::string& key) const;
    // The value of the first field named key of a form sent as
    // application/x-www-form-urlencoded body, percent-decoded ('+' is a
    // space) to the bytes the client encoded; empty when there is none.
    std::string bodyValue(const std::string& key) const;
    // The value of the first header named name (in any case); empty when
    // there is none.
    std::string header(const std::string& name) const;
    // path followed by '?' and the query when there is one.
    std::string pathAndQuery() const;
};

// One response: status, headers and the exact bytes of the body.
struct SimResponse {
    int status = 200;
    std::string contentType = "text/html";  // the whole header value, charset included
    std::string body;
    std::string location;  // a Location header when not empty
    // Further headers (Retry-After, Server), sent in this order.
    std::vector<std::pair<std::string, std::string>> headers;
};

// A simulated novel site: answers every request for its hosts from the
// catalogue. Modules keep no state of their own, so one instance serves all
// connection threads at once; serve() and the URL builders must be safe to
// call concurrently. The one exception is the logins a site gives out
// (SimLogins), which guard themselves.
//
// A new site is one .h/.cpp pair that defines a subclass and a factory
// function `std::unique_ptr<SimSite> makeSimSiteX()`, one SIM_SITE line in
// tools/simsitelist.inc and one source line in tools/CMakeLists.txt.
class SimSite {
public:
    virtual ~SimSite() = default;

    // Short name that SimBook::sites uses, e.g. "17k".
    virtual std::string name() const = 0;
    // Every host the site answers, lower case, e.g. "www.17k.com".
    virtual std::vector<std::string> hosts() const = 0;
    virtual SimEncoding encoding() const = 0;

    // Absolute address of a book's page that the program downloads from (the
    // book URL of its search hits), and of the chapter with this key (see
    // SimCatalogue). Sites build chapter addresses from the key alone and
    // find the chapter by it, so an address stays while the index changes;
    // an address whose key the book no longer has is answered like any
    // unknown chapter.
    virtual std::string bookUrl(const SimBook& book) const = 0;
    virtual std::string chapterUrl(const SimBook& book, int key) const = 0;

    // The answer to a request for one of the site's hosts.
    virtual SimResponse serve(const SimRequest& request, const SimCatalogue& catalogue) const = 0;

    // Makes every login the site has given out expire, as when its sessions
    // time out. Sites without logins have nothing to expire.
    virtual void expireLogins() {}

    // A plausible page of the site that matches none of the program's page
    // patterns (a maintenance notice).
    virtual SimResponse wrongLayoutPage() const;
    // A small error page with the given status.
    virtual SimResponse errorPage(int status) const;
    // What the site shows a client that comes too often: status 200 and a
    // page whose whole text is the site's "too many visits" notice, in the
    // site's encoding (SimSiteThrottleText).
    virtual SimResponse throttlePage() const;

protected:
    // A page from UTF-8 HTML, converted to the site's encoding, with a
    // Content-Type that names it.
    SimResponse htmlPage(const std::string& utf8Html, int status = 200) const;
    // The content type of the site's HTML pages.
    std::string htmlContentType() const;
    // The book with this id (as parsed from an address; -1 for none) when
    // this site carries it.
    std::optional<SimBook> carriedBook(const SimCatalogue& catalogue, long id) const;
};

// Every site module, a new instance of each, in the order of simsitelist.inc.
std::vector<std::unique_ptr<SimSite>> makeSimSites();

// Percent-decodes text; '+' becomes a space when plusIsSpace. A '%' not
// followed by two hex digits stays as it is.
std::string simPercentDecode(const std::string& text, bool plusIsSpace);

// Plain text as the sites' pages carry it in search results: spaces as
// "&nbsp;" and double quotes as "&quot;", the two entities the program's
// clean-up turns back. Everything else is written as it is.
std::string simPageText(const std::string& plain);

// Text made safe inside HTML (&, <, >, " escaped) for echoed user input.
std::string simHtmlEscape(const std::string& text);

// The number that text spells in decimal digits (one to nine of them), or
// -1 for anything else.
long simNumber(const std::string& text);
// The number in text = prefix + digits + suffix, or -1.
long simNumberBetween(const std::string& text, const std::string& prefix,
                      const std::string& suffix);
// The two numbers in text = prefix + digits + "/" + digits + suffix, as in
// "/chapter/12/3.html"; false when text has another form.
bool simNumberPair(const std::string& text, const std::string& prefix, const std::string& suffix,
                   long& first, long& second);

// A minimal page for requests no site answers (unknown host).
SimResponse simPlainPage(int status, const std::string& utf8Message);

// The notice of throttle pages, UTF-8: "访问太频繁，请稍后再试".
extern const char* const SimSiteThrottleText;

// A Cloudflare-style browser check in front of host: status 503, "Server:
// cloudflare", title "Just a moment..." and the challenge's "cf-chl" markers
// in its script and form. The same for every site, as the check is the
// CDN's, not the site's.
SimResponse simChallengePage(const std::string& host);
