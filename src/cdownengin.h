#pragma once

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
};
