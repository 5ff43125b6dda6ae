#include "sites/csearchengin.h"

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include <curl/curl.h>

#include <wx/log.h>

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
        try {
            GateScope passing(engin->gate());
            engin->search(handle, keyword, searchType);
        } catch (...) {
            // A failing site ends only its own share of the search.
        }
    }
    curl_easy_cleanup(handle);
    if (!TestDestroy()) searchByRequests(byRequest);
}

void CSearchEngin::searchByRequests(const std::vector<const CEngin*>& sites) {
    std::vector<HttpRequest> requests;
    std::vector<const CEngin*> asked;
    for (const CEngin* site : sites) {
        std::optional<HttpRequest> request;
        try {
            request = site->searchRequest(keyword);
        } catch (...) {
            // A site whose address cannot be made (its script was stopped
            // or failed) is left out of this search.
        }
        if (TestDestroy()) return;
        if (!request) continue;
        request->timeoutSeconds = SourceSearchSeconds;
        request->gate = site->gate();
        requests.push_back(*request);
        asked.push_back(site);
    }
    CEngin::fetchEach(requests, SourcesAtOnce, [&](size_t i, const HttpResponse* response) {
        if (response == nullptr) return;
        try {
            for (const SearchResult& hit : asked[i]->readSearchResponse(requests[i], *response))
                postSearchResult(hit);
        } catch (...) {
            // A source whose page its rules cannot read gives no hits.
        }
    });
}
