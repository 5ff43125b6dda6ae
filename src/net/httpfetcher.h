#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <wx/string.h>

typedef void CURL;
class CookieJar;
class SiteGate;

// Thrown by the fetch operations for a page a site shows instead of the one
// asked for while it decides whether the reader is a robot (a challenge
// page): not the page, so not to be kept.
struct PageRefused {};

// Thrown by the fetch operations when the proxy, not the site, fails a
// request: it wants a user name and password it was not given or refuses
// those it was given (407), its host is unknown, it cannot be reached, or
// it turns the connection away. The text names the proxy (its password as
// ***, one from the environment not at all) and says what went wrong.
// Whoever only tells success from failure takes it as any failed fetch.
struct ProxyFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The parts of a multipart form post, (field name, value), sent in order.
using FormFields = std::vector<std::pair<std::string, std::string>>;

// A request as book sources describe them: any method, body and headers.
struct HttpRequest {
    std::string url;             // bytes as sent, escaped already
    std::string method = "GET";  // "GET", "POST" or "HEAD"
    std::string body;            // sent with POST, as it stands
    std::vector<std::pair<std::string, std::string>> headers;  // name, value; replace ours
    long timeoutSeconds = 0;     // 0: the fetch operations' usual limit
    size_t maxBodyBytes = 0;     // 0: HttpFetcher::MaxBodyBytes; a longer body fails
    // The gate fetchEach passes it through (fetch uses the thread's).
    std::shared_ptr<SiteGate> gate;
    // The cookies of the source it belongs to, kept and sent (none: the
    // handle's own, for as long as the handle lives).
    std::shared_ptr<CookieJar> cookies;
    // A redirect is answered, not followed (scripts read its Location).
    bool followRedirects = true;
    // The response's headers are wanted (HttpResponse::headers).
    bool wantHeaders = false;
};

// What came back: an HTTP error status is a response like any other.
struct HttpResponse {
    long status = 0;
    std::string body;         // decoded from gzip/deflate/brotli where sent so
    std::string contentType;  // the Content-Type header of the final response
    std::string url;          // the final address, after redirects
    // With wantHeaders: the status line's reason and the headers of the
    // final response, in order, as sent.
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
};

// The fetch operations: every request the program makes to a site, on the
// caller's libcurl handle or on handles of their own. They know pages and
// requests, not who asks for them.
//
// Every operation returns the body as received (an HTTP error status is not
// a failure, but for 429 and 503: a site asking for less), throws the
// integer 1 when the transfer fails, ProxyFailure when the proxy fails it,
// the integer 2 when the calling worker thread was asked to stop (a stop
// ends a transfer within about 50 ms), and PageRefused for a challenge page.
// Every request goes through the proxy of the settings (Proxy) as it stands
// when the transfer starts, or, while that is empty, the environment's
// (http_proxy and the like). Only http and https are reached, also by
// redirects; more than 30 redirects and a body over MaxBodyBytes fail.
// Every request passes the gate of the calling thread's GateScope. The
// handle belongs to the caller.
class HttpFetcher {
public:
    // libcurl's process-wide state; throw the integer 1 on failure.
    static void globalInit();
    static void globalCleanup();

    // A GET of the address, sent as the GBK sites have always been sent it.
    static std::string fetchPage(CURL* handle, const wxString& url);
    // A multipart form post.
    static std::string postForm(CURL* handle, const std::string& url, const std::string& referer,
                                const FormFields& fields);
    // A book source's request. Sends the source's headers (CR and LF taken
    // out), a browser's user agent unless a header names another, accepts
    // compressed bodies, keeps the handle's cookies across its requests.
    // Leaves the handle as fetchPage expects it.
    static HttpResponse fetch(CURL* handle, const HttpRequest& request);
    // Runs every request, at most `parallel` at once, each on a handle of
    // its own, and calls done(index, response) on the calling thread as each
    // ends (response null when it failed, also by the proxy). Returns when
    // all have ended, or soon after the calling worker is asked to stop,
    // with the rest abandoned and done not called for them.
    // While done(index, nullptr) runs, lastFailure() says why that request
    // failed.
    static void fetchEach(const std::vector<HttpRequest>& requests, size_t parallel,
                          const std::function<void(size_t, const HttpResponse*)>& done);

    // Why the calling thread's last failed request failed, in one line a
    // reader can act on ("Couldn't resolve host name", "Timeout was
    // reached", "HTTP 404", the proxy's trouble, a challenge page); an HTTP
    // error status is noted too although it throws nothing. "" when none
    // failed since forgetLastFailure().
    static std::string lastFailure();
    static void forgetLastFailure();

    // Whether a text (GBK) is a site's throttle message rather than a page
    // or a chapter: under ShortestChapterText bytes and saying "too often"
    // or "try later". Pages whose visible text is one are refused
    // (PageRefused) like challenge pages.
    static constexpr size_t ShortestChapterText = 200;
    static bool isThrottleText(const std::string& gbkText);

    // Percent-escapes bytes for a URL: everything but ASCII letters, digits
    // and "-._~" becomes %XX with upper-case hex digits.
    static std::string percentEscape(const std::string& bytes);
    // libcurl's write callback; userdata is the transfer being collected.
    static size_t writeBody(char* data, size_t size, size_t count, void* userdata);

    static constexpr size_t MaxBodyBytes = 64u << 20;
    static constexpr const char* UserAgent = "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.0)";
    // Today's sites turn away a browser of 2009; book sources get one of now
    // unless their headers name another.
    static constexpr const char* BrowserUserAgent =
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/120.0.0.0 Safari/537.36";
};
