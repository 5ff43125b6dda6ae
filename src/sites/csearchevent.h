#pragma once

#include <cstddef>
#include <string>

#include <wx/event.h>
#include <wx/string.h>

#include "sites/cdownengin.h"

// One search hit.
struct SearchResult {
    wxString title;
    wxString bookUrl;  // absolute URL of the book's index page
    wxString author;
    wxString size;     // as the site states it; may be empty
    wxString site;     // registry key of the engine; EndMarkerSite at the end
    // The book source that found it (its bookSourceUrl, UTF-8); empty for
    // the program's own site engines.
    std::string sourceUrl{};
    // What the hit says of the book besides (cdownengin.h); the program's
    // own site engines give none.
    BookDescription description{};
};

// The site text of the end marker that closes every search.
extern const wxString EndMarkerSite;

// A search hit (or the end marker) on its way from the search worker to the
// main window (EVT_SEARCH_RESULT); or a site the search could not ask
// (EVT_SEARCH_FAILED: its name in result.site, why in `failure`). Copies
// share no string storage with their source.
class CSearchEvent : public wxEvent {
public:
    CSearchEvent();
    explicit CSearchEvent(const SearchResult& result);
    CSearchEvent(const wxString& site, const wxString& failure);
    CSearchEvent(const CSearchEvent& other);
    ~CSearchEvent() override;
    wxEvent* Clone() const override;

    SearchResult result;
    wxString failure;

private:
    wxDECLARE_DYNAMIC_CLASS(CSearchEvent);
};

wxDECLARE_EVENT(EVT_SEARCH_RESULT, CSearchEvent);
wxDECLARE_EVENT(EVT_SEARCH_FAILED, CSearchEvent);

// Where worker threads post their events: set once by the main window (or a
// test) before any worker starts, read by workers without a lock.
extern wxObject* MainWindow;
extern wxEvtHandler* MainEventHandler;

// Queues a copy of the hit for the main thread; dropped when no handler has
// been recorded. Callable from any thread.
void postSearchResult(const SearchResult& result);
// Queues the news that a site could not be asked, and why (one line).
void postSearchFailure(const wxString& site, const std::string& why);
// How many hits the calling thread has posted (a search worker tells a site
// that gave none from one that gave some).
size_t searchResultsPostedOnThisThread();

// A deep copy of the characters, so that two threads never share a buffer.
wxString deepCopy(const wxString& s);
