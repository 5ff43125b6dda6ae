#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <wx/string.h>

#include "net/httpfetcher.h"

class CDownEngin;
class SiteGate;
struct SearchResult;

// The text thrown when a chapter page holds neither text nor a paid marker.
extern const char* const NetworkErrorText;  // "NETWORKERROR"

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
    // The gate every request to the site passes: one per site of the
    // program, made with MaxConnections.
    virtual std::shared_ptr<SiteGate> gate() const;

    // How the search worker asks the site. The program's sites search in
    // turn on one handle (search). A site whose search is one request and
    // a page to read (a book source) is asked together with the others of
    // its kind, several at once: its request (none when it has no search),
    // and the hits of the answer.
    virtual bool searchesByRequest() const { return false; }
    virtual std::optional<HttpRequest> searchRequest(const wxString& keyword) const;
    virtual std::vector<SearchResult> readSearchResponse(const HttpRequest& request,
                                                         const HttpResponse& response) const;
    // Whether the reader's searches ask the site at all (a book source can
    // be left out of them and still download).
    virtual bool takesPartInSearches() const { return true; }

    // The fetch operations of every engine, as the net layer's HttpFetcher
    // does them (net/httpfetcher.h): the engines' pages, a book source's
    // requests, libcurl's process-wide state.
    static void globalInit() { HttpFetcher::globalInit(); }
    static void globalCleanup() { HttpFetcher::globalCleanup(); }
    static std::string fetchPage(CURL* handle, const wxString& url) {
        return HttpFetcher::fetchPage(handle, url);
    }
    static std::string postForm(CURL* handle, const std::string& url, const std::string& referer,
                                const FormFields& fields) {
        return HttpFetcher::postForm(handle, url, referer, fields);
    }
    static HttpResponse fetch(CURL* handle, const HttpRequest& request) {
        return HttpFetcher::fetch(handle, request);
    }
    static void fetchEach(const std::vector<HttpRequest>& requests, size_t parallel,
                          const std::function<void(size_t, const HttpResponse*)>& done) {
        HttpFetcher::fetchEach(requests, parallel, done);
    }
    static constexpr size_t ShortestChapterText = HttpFetcher::ShortestChapterText;
    static bool isThrottleText(const std::string& gbkText) {
        return HttpFetcher::isThrottleText(gbkText);
    }
    static std::string percentEscape(const std::string& bytes) {
        return HttpFetcher::percentEscape(bytes);
    }
    static size_t writeBody(char* data, size_t size, size_t count, void* userdata) {
        return HttpFetcher::writeBody(data, size, count, userdata);
    }
    static constexpr size_t MaxBodyBytes = HttpFetcher::MaxBodyBytes;
    static constexpr const char* UserAgent = HttpFetcher::UserAgent;
    static constexpr const char* BrowserUserAgent = HttpFetcher::BrowserUserAgent;

    // UTF-8 bytes (up to the first NUL) to the stored form (gbk.h).
    static std::string utf8ToGbk(const std::string& utf8);
    // A chapter's HTML fragment to plain text: entities, colour font tags and
    // break tags replaced, runs of line ends collapsed. Thread-safe.
    static std::string cleanText(const std::string& html);
};
