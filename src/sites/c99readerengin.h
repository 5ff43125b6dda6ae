#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sites/cengin.h"
#include "sites/csearchevent.h"

// Searches the 99reader site (GBK pages). The search form is posted to the
// site itself; a search with a single match answers with that book's page.
class C99ReaderEngin : public CEngin {
public:
    static const char* const BaseUrl;  // "http://www.99reader.com/"

    explicit C99ReaderEngin(const wxString& key);
    void search(CURL* handle, const wxString& keyword, int searchType) override;
    CDownEngin* newDownEngin() override;

    // Every hit of a result page, in page order, with site = the given name:
    // the table rows, or the one book of a single-book page.
    static std::vector<SearchResult> readHits(const std::string& page, const wxString& site);
    // The hit of a book's own page, when it carries all four markers.
    static std::optional<SearchResult> readBookPage(const std::string& page, const wxString& site);
};
