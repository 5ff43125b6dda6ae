#pragma once

#include <string>
#include <vector>

#include "sites/cengin.h"
#include "sites/csearchevent.h"

// The 17k site (UTF-8 pages): search by title or author.
class C17kEngin : public CEngin {
public:
    static const char* const BaseUrl;        // chapter links are appended to it
    static const char* const SearchBaseUrl;  // the search service

    explicit C17kEngin(const wxString& key);
    void search(CURL* handle, const wxString& keyword, int searchType) override;
    CDownEngin* newDownEngin() override;

    // The result page address for a keyword (UTF-8, percent-escaped).
    static wxString searchUrl(const wxString& keyword, int searchType);
    // Every hit of a result page, in page order, with site = the given name.
    static std::vector<SearchResult> readHits(const std::string& page, const wxString& site);
};
