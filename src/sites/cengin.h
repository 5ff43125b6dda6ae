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
class CDownEngin;
class SiteGate;

// The text thrown when a chapter page holds neither text nor a paid marker.
extern const char* const NetworkErrorText;  // "NETWORKERROR"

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
    std::string method = "GET";  // "GET" or "POST"
    std::string body;            // sent with POST, as it stands
    std::vector<std::pair<std::string, std::string>> headers;  // name, value; replace ours
    long timeoutSeconds = 0;     // 0: the fetch operations' usual limit
    size_t maxBodyBytes = 0;     // 0: CEngin::MaxBodyBytes; a longer body fails
    // The gate fetchEach passes it through (fetch uses the thread's).
    std::shared_ptr<SiteGate> gate;
};

// What came back: an HTTP error status is a response like any other.
struct HttpResponse {
    long status = 0;
    std::string body;         // decoded from gzip/deflate/brotli where sent so
    std::string contentType;  // the Content-Type header of the final response
    std::string url;          // the final address, after redirects
};

// A site engine: searches one novel site. Each site has exactly one engine,
// a static object that registers itself under its site key when constructed.
//
// Failures leave the engine operations as exceptions: the integer 1 (a fetch
// failed), ProxyFailure (the proxy failed it), the integer 2 (the worker was
// asked to stop during a transfer), or a pointer to a constant narrow text
// naming the problem ("NETWORKERROR").
class CEngin {
public:
    explicit CEngin(const wxString& key);
    // An engine that is not registered by being made (a book source's:
    // CEngin::setSourceEngines registers them).
    struct Unregistered {};
    CEngin(const wxString& key, Unregistered);
    CEngin(const CEngin&) = delete;
    CEngin& operator=(const CEngin&) = delete;

    // Searches the site by title (searchType 0) or author (any other value)
    // on the caller's libcurl handle and posts every hit with
    // postSearchResult as it is read. Called on the search worker's thread.
    virtual void search(CURL* handle, const wxString& keyword, int searchType) = 0;
    virtual ~CEngin();
    // A new down-engine of this site, owned by the caller.
    virtual CDownEngin* newDownEngin() = 0;

    wxString name;  // registry key; also the site field of every hit

    // Registry. Filled during static initialisation in the fixed order
    // Yisou, Qidian, Baishuku, 99Reader, 17k; read-only afterwards.
    static void registerEngin(const wxString& name, CEngin* engin);
    static CEngin* findEngin(const wxString& name);  // exact, case-sensitive
    static CEngin* enginAt(int index);               // null outside 0..count-1
    static int enginCount();
    // The site's new down-engine (owned by the caller), or null when no
    // engine is registered under the name.
    static CDownEngin* createDownEngin(const wxString& name);
    // The engines registered now, in registry order, kept alive for as long
    // as the caller holds them (book-source engines come and go while the
    // program runs). Any thread.
    static std::vector<std::shared_ptr<CEngin>> snapshot();
    // Replaces the book-source engines, which stand after the site engines
    // of the program. Main thread; workers keep the engines they took.
    static void setSourceEngines(const std::vector<std::shared_ptr<CEngin>>& engines);
    // The book source a task of this engine belongs to ("" for the site
    // engines of the program).
    virtual std::string sourceUrl() const { return std::string(); }

    // libcurl's process-wide state; throw the integer 1 on failure.
    static void globalInit();
    static void globalCleanup();

    // The only network operations. Both return the body as received (an
    // HTTP error status is not a failure, but for 429 and 503: a site asking
    // for less), throw the integer 1 when the transfer fails, ProxyFailure
    // when the proxy fails it, the integer 2 when the calling worker thread
    // was asked to stop (a stop ends a transfer within about 50 ms), and
    // PageRefused for a challenge page. Every request goes through the
    // proxy of the settings (Proxy) as it stands when the transfer starts,
    // or, while that is empty, the environment's (http_proxy and the like).
    // Only http and https are reached, also by redirects; more than 30
    // redirects and a body over MaxBodyBytes fail. Every request passes the
    // gate of the calling thread's GateScope. The handle belongs to the
    // caller.
    static std::string fetchPage(CURL* handle, const wxString& url);
    // Whether a text (GBK) is a site's throttle message rather than a page
    // or a chapter: under ShortestChapterText bytes and saying "too often"
    // or "try later". Pages whose visible text is one are refused by the
    // fetch operations (PageRefused) like challenge pages.
    static constexpr size_t ShortestChapterText = 200;
    static bool isThrottleText(const std::string& gbkText);
    static std::string postForm(CURL* handle, const std::string& url, const std::string& referer,
                                const FormFields& fields);
    // A book source's request. Sends the source's headers (CR and LF taken
    // out), a browser's user agent unless a header names another, accepts
    // compressed bodies, keeps the handle's cookies across its requests.
    // Fails like fetchPage. Leaves the handle as fetchPage expects it.
    static HttpResponse fetch(CURL* handle, const HttpRequest& request);
    // Runs every request, at most `parallel` at once, each on a handle of
    // its own, and calls done(index, response) on the calling thread as each
    // ends (response null when it failed, also by the proxy). Returns when all have ended, or
    // soon after the calling worker is asked to stop, with the rest
    // abandoned and done not called for them.
    static void fetchEach(const std::vector<HttpRequest>& requests, size_t parallel,
                          const std::function<void(size_t, const HttpResponse*)>& done);
    static const char* const BrowserUserAgent;

    // Percent-escapes bytes for a URL: everything but ASCII letters, digits
    // and "-._~" becomes %XX with upper-case hex digits.
    static std::string percentEscape(const std::string& bytes);
    // libcurl write callback of both; userdata is the body being collected.
    static size_t writeBody(char* data, size_t size, size_t count, void* userdata);

    static constexpr size_t MaxBodyBytes = 64u << 20;
    static const char* const UserAgent;

    // UTF-8 bytes (up to the first NUL) to the stored form (gbk.h).
    static std::string utf8ToGbk(const std::string& utf8);
    // A chapter's HTML fragment to plain text: entities, colour font tags and
    // break tags replaced, runs of line ends collapsed. Thread-safe.
    static std::string cleanText(const std::string& html);
};
