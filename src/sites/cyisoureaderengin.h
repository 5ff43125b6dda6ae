#pragma once

#include <string>
#include <vector>

#include "sites/cengin.h"
#include "sites/csearchevent.h"

// Searches the Yisou site (GBK pages). The site has one kind of search:
// titles and authors alike.
class CyisouReaderEngin : public CEngin {
public:
    static const char* const BaseUrl;  // "http://www.yisou.com/"

    explicit CyisouReaderEngin(const wxString& key);
    // The search type is not used: both kinds send the same request.
    void search(CURL* handle, const wxString& keyword, int searchType) override;
    CDownEngin* newDownEngin() override;

    // The result page address for a keyword. Chinese characters stay as
    // they are, so that fetchPage sends them as raw GBK bytes, which is what
    // the site reads; ASCII punctuation and spaces are percent-escaped so
    // that they cannot break the request.
    static wxString searchUrl(const wxString& keyword);
    // The hits of a result page, in page order, with site = the given name:
    // one per result row; without rows, the one book of a single-book page
    // when all three of its markers are there; else none.
    static std::vector<SearchResult> readHits(const std::string& page, const wxString& site);
};
