#pragma once

#include <string>

#include "sites/cdownengin.h"

// Book index and chapter pages of the Yisou site (GBK pages). The site
// has no paid chapters of its own: a page without the text block is an
// error.
class CyisouReaderDownEngin : public CDownEngin {
public:
    ChapterList* getChapterList(CURL* handle, const wxString& bookUrl) override;
    std::string getChapterText(CURL* handle, const wxString& url) override;

    // The chapter list of an index page (owned by the caller), or null: the
    // items of the first chapter-list block, up to the site's own link.
    // Links are kept exactly as the page has them.
    static ChapterList* readChapterList(const std::string& page);
    // The GBK text of a chapter page (possibly empty); throws
    // "NETWORKERROR" when the page has no text block.
    static std::string readChapterText(const std::string& page);
};
