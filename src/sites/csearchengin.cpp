#include "sites/csearchengin.h"

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include <curl/curl.h>

#include <wx/log.h>

#include "net/httpfetcher.h"
#include "net/sitegate.h"
#include "net/threadexit.h"
#include "sites/cengin.h"
#include "sites/csearchevent.h"
#include "text/gbk.h"

namespace {

// Book sources are asked together, this many at a time, each for at most
// this long: readers keep hundreds of them.
constexpr size_t SourcesAtOnce = 6;
constexpr long SourceSearchSeconds = 15;

// A keyword needs more GBK bytes than this.
constexpr size_t ShortestRefusedKeyword = 3;

// How many times every running search was asked to stop.
std::atomic<unsigned> StopRequests{0};

void postEndMarker() {
    SearchResult marker;
    marker.site = EndMarkerSite;
    postSearchResult(marker);
}

}  // namespace

CSearchEngin::CSearchEngin() : wxThread(wxTHREAD_DETACHED) {}

CSearchEngin::~CSearchEngin() = default;

wxThreadError CSearchEngin::createThread() { return Create(); }

bool CSearchEngin::acceptsKeyword(const wxString& keyword) {
    // The program's own GBK converter: any length, no fixed buffer.
    return wideToPlainGbk(keyword).size() > ShortestRefusedKeyword;
}

void CSearchEngin::stopRunningSearches() { ++StopRequests; }

bool CSearchEngin::TestDestroy() {
    return StopRequests.load() != m_stopsBefore || wxThread::TestDestroy();
}

void CSearchEngin::doSearch(const wxString& word, int type) {
    m_stopsBefore = StopRequests.load();
    keyword = deepCopy(word);
    searchType = type;
    workerWillStart();
    if (createThread() != wxTHREAD_NO_ERROR || Run() != wxTHREAD_NO_ERROR) {
        workerStartFailed();
        wxLogError("Can't create thread!");
        // A detached thread that never ran is not deleted by the library.
        postEndMarker();
        delete this;
    }
}

wxThread::ExitCode CSearchEngin::Entry() {
    workerRunning();
    searchAllSites();
    postEndMarker();
    return 0;
}

void CSearchEngin::searchAllSites() {
    // The engines of now, kept alive for this search even if the reader
    // removes a source meanwhile.
    std::vector<std::shared_ptr<CEngin>> engines = CEngin::snapshot();
    CURL* handle = curl_easy_init();
    if (handle == nullptr) {
        wxLogError("get a easy handle failed. ");
        return;
    }
    std::vector<const CEngin*> byRequest;
    for (const auto& engin : engines) {
        if (TestDestroy()) break;
        if (!engin->takesPartInSearches()) continue;
        if (engin->searchesByRequest()) {
            byRequest.push_back(engin.get());
            continue;
        }
        searchOneSite(*engin, handle);
    }
    curl_easy_cleanup(handle);
    if (!TestDestroy()) searchByRequests(byRequest);
}

void CSearchEngin::searchOneSite(CEngin& engin, CURL* handle) {
    HttpFetcher::forgetLastFailure();
    const size_t hitsBefore = searchResultsPostedOnThisThread();
    bool failed = false;
    std::string why;
    try {
        GateScope passing(engin.gate());
        engin.search(handle, keyword, searchType);
    } catch (const ProxyFailure& e) {
        // A failing site ends only its own share of the search.
        failed = true;
        why = e.what();
    } catch (...) {
        failed = true;
        why = HttpFetcher::lastFailure();
    }
    // A site that answered its search with an error status gave no hits
    // and threw nothing: it could not be asked all the same.
    if (!failed && searchResultsPostedOnThisThread() == hitsBefore) {
        why = HttpFetcher::lastFailure();
        failed = !why.empty();
    }
    if (failed && !TestDestroy()) noteUnasked(engin.name, why);
}

void CSearchEngin::noteUnasked(const wxString& site, const std::string& why) {
    postSearchFailure(site, why.empty() ? std::string("the search failed") : why);
}

void CSearchEngin::searchByRequests(const std::vector<const CEngin*>& sites) {
    std::vector<HttpRequest> requests;
    std::vector<const CEngin*> asked;
    for (const CEngin* site : sites) {
        std::optional<HttpRequest> request;
        try {
            request = site->searchRequest(keyword);
        } catch (const std::exception& e) {
            // A site whose address cannot be made (its script failed) is
            // left out of this search, and the reader told why.
            if (!TestDestroy()) noteUnasked(site->name, std::string("no search address: ") + e.what());
        } catch (...) {
            // Its script was stopped: the search is ending.
        }
        if (TestDestroy()) return;
        if (!request) continue;
        request->timeoutSeconds = SourceSearchSeconds;
        request->gate = site->gate();
        requests.push_back(*request);
        asked.push_back(site);
    }
    CEngin::fetchEach(requests, SourcesAtOnce, [&](size_t i, const HttpResponse* response) {
        if (response == nullptr) {
            if (!TestDestroy()) noteUnasked(asked[i]->name, HttpFetcher::lastFailure());
            return;
        }
        try {
            const std::vector<SearchResult> hits = asked[i]->readSearchResponse(requests[i], *response);
            // An error status whose page the source reads no hit from: the
            // source could not be asked.
            if (hits.empty() && response->status >= 400) {
                noteUnasked(asked[i]->name, "HTTP " + std::to_string(response->status));
                return;
            }
            for (const SearchResult& hit : hits) postSearchResult(hit);
        } catch (...) {
            // A source whose page its rules cannot read gives no hits.
        }
    });
}
