#pragma once

#include <string>

#include "cdownengin.h"

// Book index and chapter pages of the Yisou site.
class CyisouReaderDownEngin : public CDownEngin {
public:
    ChapterList* getChapterList(CURL* handle, const wxString& bookUrl) override;
    std::string getChapterText(CURL* handle, const wxString& url) override;
};
