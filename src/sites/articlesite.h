#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <boost/regex.hpp>

#include "sites/cdownengin.h"
#include "sites/cengin.h"
#include "sites/csearchevent.h"

// What the 99reader and Baishuku sites have in common. Both run the same
// article-system software: a multipart search form posted to
// "modules/article/search.php", a result table of alternating "odd"/"even"
// cells, and a chapter index laid out as table rows of volume cells ("vcss")
// and chapter cells ("ccss"). Everything here reads GBK page bytes and is a
// pure function of its arguments, except postArticleSearch, which fetches.

// The search form in the order the sites expect: searchtype ("articlename"
// for searchType 0, "author" for any other), searchkey (the keyword's GBK
// bytes, whole, however long) and the submit button's " 搜 索 ".
FormFields articleSearchForm(const wxString& keyword, int searchType);

// Posts the search form to searchHostUrl + "modules/article/search.php"
// with baseUrl as Referer and returns the result page. Fetch failures leave
// as CEngin::postForm's exceptions.
std::string postArticleSearch(CURL* handle, const std::string& searchHostUrl,
                              const std::string& baseUrl, const wxString& keyword, int searchType);

// One marker of a single-book page: a pattern searched from the start of
// the page, and the hit field that each of its groups fills (group 1 the
// first field, and so on).
struct BookPageMarker {
    const boost::regex& pattern;
    std::vector<wxString SearchResult::*> fields;
};

// The one hit of a book's own page when every marker matches, tried in
// order and stopping at the first that does not; otherwise none.
std::optional<SearchResult> readBookPageMarkers(const std::string& page,
                                                std::initializer_list<BookPageMarker> markers,
                                                const wxString& site);

// Every row of a result table in page order; when the page has no row, the
// one hit that readSinglePage finds on it, if any.
using SinglePageReader = std::optional<SearchResult> (*)(const std::string& page,
                                                         const wxString& site);
std::vector<SearchResult> readArticleHits(const std::string& page, const wxString& site,
                                          SinglePageReader readSinglePage);

// The directory that relative chapter links of an index page are joined to:
// the GBK form of the index address up to and including its last '/', or
// empty when it has none.
std::string articleBaseDirectory(const wxString& bookUrl);

// The chapters of an index page (owned by the caller), or null when it has
// none. The walk starts after the second volume row, else after the first
// "acss" cell that follows the first volume row, else right after the first
// volume row; a page without a volume row has no chapter. chapterRow
// captures the link (group 1, joined to baseDirectory) and the title (group
// 2); a title that begins with "<span" ends the index.
ChapterList* readArticleIndex(const std::string& page, const std::string& baseDirectory,
                              const boost::regex& chapterRow);
