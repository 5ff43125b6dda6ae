#include "sites/csearchevent.h"

const wxString EndMarkerSite = wxT("OVER");

wxObject* MainWindow = nullptr;
wxEvtHandler* MainEventHandler = nullptr;

wxDEFINE_EVENT(EVT_SEARCH_RESULT, CSearchEvent);
wxDEFINE_EVENT(EVT_SEARCH_FAILED, CSearchEvent);
wxIMPLEMENT_DYNAMIC_CLASS(CSearchEvent, wxEvent);

wxString deepCopy(const wxString& s) { return wxString(s.wc_str(), s.length()); }

namespace {

SearchResult deepCopy(const SearchResult& r) {
    return SearchResult{::deepCopy(r.title), ::deepCopy(r.bookUrl), ::deepCopy(r.author),
                        ::deepCopy(r.size),  ::deepCopy(r.site),    std::string(r.sourceUrl),
                        r.description};
}

}  // namespace

CSearchEvent::CSearchEvent() : wxEvent(0, wxEVT_NULL) {}

CSearchEvent::CSearchEvent(const SearchResult& r) : wxEvent(0, EVT_SEARCH_RESULT) {
    result = deepCopy(r);
    SetEventObject(MainWindow);
}

CSearchEvent::CSearchEvent(const wxString& site, const wxString& why)
    : wxEvent(0, EVT_SEARCH_FAILED) {
    result.site = ::deepCopy(site);
    failure = ::deepCopy(why);
    SetEventObject(MainWindow);
}

CSearchEvent::CSearchEvent(const CSearchEvent& other) : wxEvent(other) {
    result = deepCopy(other.result);
    failure = ::deepCopy(other.failure);
}

CSearchEvent::~CSearchEvent() = default;

wxEvent* CSearchEvent::Clone() const { return new CSearchEvent(*this); }

namespace {

thread_local size_t HitsPosted = 0;

}  // namespace

void postSearchResult(const SearchResult& result) {
    ++HitsPosted;
    wxEvtHandler* handler = MainEventHandler;
    if (handler == nullptr) return;
    CSearchEvent event(result);
    handler->AddPendingEvent(event);
}

void postSearchFailure(const wxString& site, const std::string& why) {
    wxEvtHandler* handler = MainEventHandler;
    if (handler == nullptr) return;
    CSearchEvent event(site, wxString::FromUTF8(why.data(), why.size()));
    handler->AddPendingEvent(event);
}

size_t searchResultsPostedOnThisThread() { return HitsPosted; }
