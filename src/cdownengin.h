#pragma once

#include <map>
#include <string>
#include <vector>

#include <wx/string.h>

typedef void CURL;

// One entry of a book's chapter index.
struct ChapterEntry {
    std::string title;  // GBK
    std::string url;    // bytes; absolute unless the site gives it relative
    bool done = false;  // chapter file written
};

// A chapter index in the site's order; owned by whoever received it.
using ChapterList = std::vector<ChapterEntry>;

// Reads one site's book index and chapter pages. Stateless; created by the
// site engine's newDownEngin and owned by the caller. Failures as CEngin's.
class CDownEngin {
public:
    virtual ~CDownEngin() = default;
    // A new list owned by the caller, or null when the page has no chapter.
    virtual ChapterList* getChapterList(CURL* handle, const wxString& bookUrl) = 0;
    // The chapter's text in GBK after clean-up, or the site's paid-chapter
    // marker; throws "NETWORKERROR" when the page holds neither.
    virtual std::string getChapterText(CURL* handle, const wxString& url) = 0;
    // The same, told where the next chapter starts (empty for the last), for
    // sites that split a chapter over pages whose last links to the next
    // chapter.
    virtual std::string getChapterText(CURL* handle, const wxString& url,
                                       const wxString& nextChapterUrl) {
        (void)nextChapterUrl;
        return getChapterText(handle, url);
    }

    // What a site's rules stored while reading a book (a book's key the
    // chapter pages need), to keep with the task and hand back to the next
    // down-engine of the same book.
    using BookVariables = std::map<std::string, std::string>;
    virtual BookVariables bookVariables() const { return {}; }
    virtual void setBookVariables(const BookVariables& variables) { (void)variables; }
};
