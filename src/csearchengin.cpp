#include "csearchengin.h"

#include <atomic>

#include <curl/curl.h>

#include <wx/log.h>

#include "cengin.h"
#include "csearchevent.h"
#include "threadexit.h"

namespace {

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
    CURL* handle = curl_easy_init();
    if (handle == nullptr) {
        wxLogError("get a easy handle failed. ");
        return;
    }
    for (int i = 0; i < CEngin::enginCount() && !TestDestroy(); ++i) {
        CEngin* engin = CEngin::enginAt(i);
        if (engin == nullptr) continue;
        try {
            engin->search(handle, keyword, searchType);
        } catch (...) {
            // A failing site ends only its own share of the search.
        }
    }
    curl_easy_cleanup(handle);
}
