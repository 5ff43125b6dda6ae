#pragma once

#include <string>
#include <vector>

#include <wx/string.h>
#include <wx/thread.h>

typedef void CURL;
class CEngin;

// The search worker: one detached thread per search. It asks every
// registered site engine in registry order to search, then posts the end
// marker. The thread object deletes itself when the search ends.
class CSearchEngin : public wxThread {
public:
    CSearchEngin();
    ~CSearchEngin() override;

    // The keyword rule of every search: a keyword needs more than three
    // bytes in GBK (two Chinese characters, or four letters); a character
    // without a GBK code counts for nothing. The window says "关键字太短" for
    // a keyword refused.
    static bool acceptsKeyword(const wxString& keyword);

    // Starts the search on a new thread. Whatever fails, the main window
    // receives the end marker: a thread that cannot be made posts it here
    // (and the object deletes itself).
    void doSearch(const wxString& keyword, int searchType);

    // Asks every search running now to stop: its transfer ends within about
    // a second, the sites after it are not asked, and it still posts the
    // end marker. Searches started later are not affected. Main thread.
    static void stopRunningSearches();

    wxString keyword;
    int searchType = 0;  // 0 by title, 1 by author

protected:
    ExitCode Entry() override;
    // True once a stop was asked for since this search began; the network
    // transfers of the thread look at it too.
    bool TestDestroy() override;
    // Makes the OS thread; a seam so that a test can make it fail.
    virtual wxThreadError createThread();

private:
    // The program's site engines one after another, then the sites searched
    // by a request (book sources) that take part in searches, several at
    // once.
    void searchAllSites();
    // One of the program's sites, on the worker's handle.
    void searchOneSite(CEngin& engin, CURL* handle);
    void searchByRequests(const std::vector<const CEngin*>& sites);
    // A site that could not be asked (unreachable, refused, timed out, an
    // HTTP error, no search address): the main window is told which, and
    // why. A stopped search blames no site.
    static void noteUnasked(const wxString& site, const std::string& why);

    unsigned m_stopsBefore = 0;  // stop requests made before this search began
};
