#pragma once

#include <string>

#include "cdownengin.h"

// Book index and chapter pages of the free section of the Qidian site.
class CqidianDownEngin : public CDownEngin {
public:
    ChapterList* getChapterList(CURL* handle, const wxString& bookUrl) override;
    std::string getChapterText(CURL* handle, const wxString& url) override;
};
