#include "sites/cbaishukuengin.h"

#include "sites/articlesite.h"
#include "sites/cbaishukudownengin.h"
#include "sites/cyisoureaderengin.h"

const char* const CBaishukuEngin::SearchHostUrl = "http://baishuku.com/";
const char* const CBaishukuEngin::BaseUrl = "http://www.baishuku.com/";

namespace {

// A book page in the Yisou site's layout, which links to www.yisou.com, is
// read first: these three markers, all required. The Yisou base URL goes in
// as it is written (its dots match any byte).

// <a href="(…du/digits.html)" id="bookindex">目录</a>
const boost::regex& yisouIndexLinkPattern() {
    static const boost::regex pattern(std::string("<a href=\"(") + CyisouReaderEngin::BaseUrl +
                                      "du/[\\d]+?.html)\" id=\"bookindex\">\xC4\xBF\xC2\xBC</a>");
    return pattern;
}

// The book link whose text is "title(author)".
const boost::regex& yisouTitleAuthorPattern() {
    static const boost::regex pattern(
        std::string("<div class=\"bookinfo m10 clearfix\">[\\s]*<div class=\"info\">[\\s]*"
                    "<div class=\"state\"><img src=\"[\\s|\\S]+?\" /> </div>[\\s]*<p><a href=\"") +
        CyisouReaderEngin::BaseUrl + "[\\s|\\S]+?\">([\\S|\\s]+?)\\(([\\s|\\S]+?)\\)</a>");
    return pattern;
}

// 总字数：(digits) 总点击
const boost::regex& yisouSizePattern() {
    static const boost::regex pattern(
        "\xD7\xDC\xD7\xD6\xCA\xFD\xA3\xBA([\\d]+?) \xD7\xDC\xB5\xE3\xBB\xF7");
    return pattern;
}

// Baishuku's own book page (where a search with one match leads) names the
// book in the novel meta tags that its head carries for search engines, and
// states the size in its info table, e.g.
//   <meta property="og:novel:book_name" content="TITLE" />
//   <meta property="og:novel:author" content="AUTHOR" />
//   <meta property="og:novel:read_url"
//         content="http://www.baishuku.com/html/10/10001/index.html" />
//   <td width="25%">全文长度：123456字</td>
// All four are required. The read_url must be an index page on the site's
// own host, so a page that only mentions another site's book gives no hit.
const boost::regex& readUrlPattern() {
    static const boost::regex pattern(
        std::string("<meta property=\"og:novel:read_url\" content=\"(\\Q") +
        CBaishukuEngin::BaseUrl + "\\Ehtml/[\\d]+/[\\d]+/index\\.html)\" />");
    return pattern;
}

const boost::regex& bookNamePattern() {
    static const boost::regex pattern(
        "<meta property=\"og:novel:book_name\" content=\"([^\"]+)\" />");
    return pattern;
}

const boost::regex& authorMetaPattern() {
    static const boost::regex pattern("<meta property=\"og:novel:author\" content=\"([^\"]+)\" />");
    return pattern;
}

// <td …>全文长度：(digits字)</td>
const boost::regex& sizeCellPattern() {
    static const boost::regex pattern(
        "<td[^>]*>\xC8\xAB\xCE\xC4\xB3\xA4\xB6\xC8\xA3\xBA([\\d]+\xD7\xD6)</td>");
    return pattern;
}

std::optional<SearchResult> readYisouStylePage(const std::string& page, const wxString& site) {
    return readBookPageMarkers(
        page,
        {{yisouIndexLinkPattern(), {&SearchResult::bookUrl}},
         {yisouTitleAuthorPattern(), {&SearchResult::title, &SearchResult::author}},
         {yisouSizePattern(), {&SearchResult::size}}},
        site);
}

std::optional<SearchResult> readOwnBookPage(const std::string& page, const wxString& site) {
    return readBookPageMarkers(page,
                               {{readUrlPattern(), {&SearchResult::bookUrl}},
                                {bookNamePattern(), {&SearchResult::title}},
                                {authorMetaPattern(), {&SearchResult::author}},
                                {sizeCellPattern(), {&SearchResult::size}}},
                               site);
}

}  // namespace

CBaishukuEngin::CBaishukuEngin(const wxString& key) : CEngin(key) {}

CDownEngin* CBaishukuEngin::newDownEngin() { return new CBaishukuDownEngin; }

std::optional<SearchResult> CBaishukuEngin::readBookPage(const std::string& page,
                                                         const wxString& site) {
    if (std::optional<SearchResult> hit = readYisouStylePage(page, site)) return hit;
    return readOwnBookPage(page, site);
}

std::vector<SearchResult> CBaishukuEngin::readHits(const std::string& page, const wxString& site) {
    return readArticleHits(page, site, &CBaishukuEngin::readBookPage);
}

void CBaishukuEngin::search(CURL* handle, const wxString& keyword, int searchType) {
    std::string page = postArticleSearch(handle, SearchHostUrl, BaseUrl, keyword, searchType);
    if (page.empty()) return;
    for (const SearchResult& hit : readHits(page, name)) postSearchResult(hit);
}
