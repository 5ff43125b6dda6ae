#pragma once

#include <string>

#include "cdownengin.h"

// Book index and chapter pages of the 99reader site.
class C99ReaderDownEngin : public CDownEngin {
public:
    ChapterList* getChapterList(CURL* handle, const wxString& bookUrl) override;
    std::string getChapterText(CURL* handle, const wxString& url) override;
};
