#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sites/cengin.h"
#include "sites/csearchevent.h"

// Searches the Baishuku site (GBK pages). The search form goes to the bare
// domain, while the books live on the www host; a search with a single
// match answers with that book's page.
class CBaishukuEngin : public CEngin {
public:
    static const char* const SearchHostUrl;  // "http://baishuku.com/"
    static const char* const BaseUrl;        // "http://www.baishuku.com/"

    explicit CBaishukuEngin(const wxString& key);
    void search(CURL* handle, const wxString& keyword, int searchType) override;
    CDownEngin* newDownEngin() override;

    // Every hit of a result page, in page order, with site = the given name:
    // the table rows, or the one book of a single-book page.
    static std::vector<SearchResult> readHits(const std::string& page, const wxString& site);
    // The hit of a single-book page: a Yisou-style book page is read first,
    // then Baishuku's own book page; none when neither has all its markers.
    static std::optional<SearchResult> readBookPage(const std::string& page, const wxString& site);
};
