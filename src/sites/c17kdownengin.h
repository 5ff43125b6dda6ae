#pragma once

#include <string>

#include "sites/cdownengin.h"

// Book index and chapter pages of the 17k site.
class C17kDownEngin : public CDownEngin {
public:
    ChapterList* getChapterList(CURL* handle, const wxString& bookUrl) override;
    std::string getChapterText(CURL* handle, const wxString& url) override;

    // The chapter list of an index page (owned by the caller), or null.
    static ChapterList* readChapterList(const std::string& page);
    // The GBK text of a chapter page, "VIP章节" for a paid chapter; throws
    // "NETWORKERROR" when the page holds neither.
    static std::string readChapterText(const std::string& page);
};
