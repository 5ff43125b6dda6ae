#pragma once

#include <map>
#include <string>
#include <vector>

#include <wx/string.h>

#include "sites/cengin.h"

typedef void CURL;

// One entry of a book's chapter index.
struct ChapterEntry {
    std::string title;  // GBK
    std::string url;    // bytes; absolute unless the site gives it relative
    bool done = false;  // chapter file written
};

// A chapter index in the site's order; owned by whoever received it.
using ChapterList = std::vector<ChapterEntry>;

// What a site says of a book besides its title, author and chapters, UTF-8:
// its cover's address (absolute, with options when the site's address
// needs them), its intro and its kind (genre, state). Any may be empty.
struct BookDescription {
    std::string coverUrl;
    std::string intro;
    std::string kind;
    bool empty() const { return coverUrl.empty() && intro.empty() && kind.empty(); }
};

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
    // The same, told which chapter of the index it is, for sites whose
    // scripts read the chapter's title and position.
    struct ChapterInfo {
        std::string title;  // GBK, as the index holds it
        int index = 0;      // its position in the index
    };
    virtual std::string getChapterText(CURL* handle, const wxString& url,
                                       const wxString& nextChapterUrl, const ChapterInfo& chapter) {
        (void)chapter;
        return getChapterText(handle, url, nextChapterUrl);
    }
    // What the task knows of the book (UTF-8: name, author, bookUrl), for
    // sites whose scripts read it.
    virtual void setBookFields(const std::map<std::string, std::string>& fields) { (void)fields; }

    // What a site's rules stored while reading a book (a book's key the
    // chapter pages need), to keep with the task and hand back to the next
    // down-engine of the same book.
    using BookVariables = std::map<std::string, std::string>;
    virtual BookVariables bookVariables() const { return {}; }
    virtual void setBookVariables(const BookVariables& variables) { (void)variables; }

    // What the book's page says of the book: the page getChapterList just
    // read, else the page fetched now. False (nothing fetched) for sites
    // whose pages the program does not read for it. Fails like a chapter.
    virtual bool describeBook(CURL* handle, const wxString& bookUrl, BookDescription& description) {
        (void)handle, (void)bookUrl, (void)description;
        return false;
    }
    // How to ask for a cover address the site gave; an empty url when it
    // cannot be asked for.
    virtual HttpRequest coverRequest(const std::string& address) const {
        HttpRequest request;
        request.url = address;
        return request;
    }
};
