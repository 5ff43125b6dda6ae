#pragma once

#include <string>

#include "sites/cdownengin.h"

// Book index and chapter pages of the 99reader site. The site has no paid
// chapter marker: a page without the text block is an error.
class C99ReaderDownEngin : public CDownEngin {
public:
    ChapterList* getChapterList(CURL* handle, const wxString& bookUrl) override;
    std::string getChapterText(CURL* handle, const wxString& url) override;

    // The chapter list of the index page fetched from bookUrl (owned by the
    // caller), or null; the relative links are joined to bookUrl's directory.
    static ChapterList* readChapterList(const std::string& page, const wxString& bookUrl);
    // The GBK text of a chapter page; throws "NETWORKERROR" without the block.
    static std::string readChapterText(const std::string& page);
};
