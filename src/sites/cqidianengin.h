#pragma once

#include <string>
#include <vector>

#include "sites/cengin.h"
#include "sites/csearchevent.h"

// Searches the free section of the Qidian site (UTF-8 pages) by title or
// author.
class CqidianEngin : public CEngin {
public:
    static const char* const BaseUrl;       // free section, no trailing slash
    static const char* const FilesBaseUrl;  // chapter script files

    explicit CqidianEngin(const wxString& key);
    void search(CURL* handle, const wxString& keyword, int searchType) override;
    CDownEngin* newDownEngin() override;

    // The result page address for a keyword: percent-escaped UTF-8, the
    // search type after it.
    static wxString searchUrl(const wxString& keyword, int searchType);
    // Every hit of a result page, in page order, with site = the given name.
    static std::vector<SearchResult> readHits(const std::string& page, const wxString& site);
};
