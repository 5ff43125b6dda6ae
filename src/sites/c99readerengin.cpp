#include "sites/c99readerengin.h"

#include "sites/articlesite.h"
#include "sites/c99readerdownengin.h"

const char* const C99ReaderEngin::BaseUrl = "http://www.99reader.com/";

namespace {

// The markers of a book's page. The base URL goes into the first pattern as
// it is written (its dots match any byte), as the site's links are read.
const boost::regex& indexLinkPattern() {
    static const boost::regex pattern(
        std::string("<a href=\"(") + C99ReaderEngin::BaseUrl +
        "files/article/html/[\\S]+?/index.html)\">[\\s|\\S]+?</a></div>");
    return pattern;
}

const boost::regex& descriptionPattern() {
    static const boost::regex pattern("<meta name=\"description\" content=\"([\\S]+?)\" />");
    return pattern;
}

// <td width="25%">全文长度：(digits字)</td>
const boost::regex& sizeCellPattern() {
    static const boost::regex pattern(
        "<td width=\"25%\">\xC8\xAB\xCE\xC4\xB3\xA4\xB6\xC8\xA3\xBA([\\d]+?\xD7\xD6)</td>");
    return pattern;
}

// <td width="25%">作 (five &nbsp; and a space) 者：(author)</td>
const boost::regex& authorCellPattern() {
    static const boost::regex pattern(
        "<td width=\"25%\">\xD7\xF7&nbsp;&nbsp;&nbsp;&nbsp;&nbsp; \xD5\xDF\xA3\xBA"
        "([\\s|\\S]+?)</td>");
    return pattern;
}

}  // namespace

C99ReaderEngin::C99ReaderEngin(const wxString& key) : CEngin(key) {}

CDownEngin* C99ReaderEngin::newDownEngin() { return new C99ReaderDownEngin; }

std::optional<SearchResult> C99ReaderEngin::readBookPage(const std::string& page,
                                                         const wxString& site) {
    return readBookPageMarkers(page,
                               {{indexLinkPattern(), {&SearchResult::bookUrl}},
                                {descriptionPattern(), {&SearchResult::title}},
                                {sizeCellPattern(), {&SearchResult::size}},
                                {authorCellPattern(), {&SearchResult::author}}},
                               site);
}

std::vector<SearchResult> C99ReaderEngin::readHits(const std::string& page, const wxString& site) {
    return readArticleHits(page, site, &C99ReaderEngin::readBookPage);
}

void C99ReaderEngin::search(CURL* handle, const wxString& keyword, int searchType) {
    std::string page = postArticleSearch(handle, BaseUrl, BaseUrl, keyword, searchType);
    if (page.empty()) return;
    for (const SearchResult& hit : readHits(page, name)) postSearchResult(hit);
}
