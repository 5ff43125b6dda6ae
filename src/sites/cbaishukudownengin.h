#pragma once

#include <string>

#include "sites/cdownengin.h"

// Book index and chapter pages of the Baishuku site. The site has no paid
// chapter marker: a page without a text block is an error.
class CBaishukuDownEngin : public CDownEngin {
public:
    ChapterList* getChapterList(CURL* handle, const wxString& bookUrl) override;
    std::string getChapterText(CURL* handle, const wxString& url) override;

    // The chapter list of the index page fetched from bookUrl (owned by the
    // caller), or null; the numeric links are joined to bookUrl's directory.
    static ChapterList* readChapterList(const std::string& page, const wxString& bookUrl);
    // The GBK text of a chapter page: the text after the "adtop2" advert
    // block, else the text after the first inner block of "content"; throws
    // "NETWORKERROR" when the page has neither.
    static std::string readChapterText(const std::string& page);
};
