#include "sites/cyisoureaderengin.h"

#include <optional>

#include "sites/cyisoureaderdownengin.h"
#include "sites/pagereader.h"
#include "text/gbk.h"

const char* const CyisouReaderEngin::BaseUrl = "http://www.yisou.com/";

namespace {

// The site's page texts in GBK.
const char* const IndexLinkText = "\xC4\xBF\xC2\xBC";                    // 目录
const char* const TotalWordsLabel = "\xD7\xDC\xD7\xD6\xCA\xFD\xA3\xBA";  // 总字数：
const char* const TotalClicksLabel = "\xD7\xDC\xB5\xE3\xBB\xF7";         // 总点击

// Groups: 2 title, 3 index page, 4 author, 5 size (1, the book page, unused).
// The second cell must hold a link that opens in a new window.
const boost::regex& rowPattern() {
    static const boost::regex pattern(
        R"re(<tr>[\s]*<td class="odd"><a href="([\s|\S]+?)">([\s|\S]+?)</a></td>[\s]*)re"
        R"re(<td class="even"><a href="([\S]+?)" target="_blank">[\s|\S]+?</a></td>[\s]*)re"
        R"re(<td class="odd">([\s|\S]+?)</td>[\s]*<td class="even">([\s|\S]+?)</td>)re");
    return pattern;
}

// A single-book page. The base URL goes in as it is (its dots match any
// byte). Group 1: the index page.
const boost::regex& bookIndexPattern() {
    static const boost::regex pattern(
        std::string(R"re(<a href="()re") + CyisouReaderEngin::BaseUrl +
        R"re(du/[\d]+?.html)" id="bookindex">)re" + IndexLinkText + "</a>");
    return pattern;
}

// Groups: 1 title, 2 author, from a link text "title(author)".
const boost::regex& bookTitlePattern() {
    static const boost::regex pattern(
        std::string(R"re(<div class="bookinfo m10 clearfix">[\s]*<div class="info">[\s]*)re"
                    R"re(<div class="state"><img src="[\s|\S]+?" /> </div>[\s]*<p><a href=")re") +
        CyisouReaderEngin::BaseUrl + R"re([\s|\S]+?">([\S|\s]+?)\(([\s|\S]+?)\)</a>)re");
    return pattern;
}

// Group 1: the word count.
const boost::regex& bookSizePattern() {
    static const boost::regex pattern(std::string(TotalWordsLabel) + R"re(([\d]+?) )re" +
                                      TotalClicksLabel);
    return pattern;
}

std::vector<SearchResult> readRows(const std::string& page, const wxString& site) {
    return readGbkRowHits(page, rowPattern(), site);
}

// An ASCII character as it may stand in a query value: a space, '&', '#',
// '%' or '+' would end or change the keyword, so all but letters, digits
// and "-._~" are escaped.
wxString queryAscii(wxUniChar c) {
    std::string escaped = CEngin::percentEscape(std::string(1, static_cast<char>(c.GetValue())));
    return wxString::FromAscii(escaped.c_str());
}

// The one book of a single-book page; nothing as soon as a marker is missing.
std::optional<SearchResult> readBookPage(const std::string& page, const wxString& site) {
    SearchResult hit;
    boost::smatch m;
    if (!findFirst(page, bookIndexPattern(), m)) return std::nullopt;
    hit.bookUrl = gbkToWide(group(m, 1));
    if (!findFirst(page, bookTitlePattern(), m)) return std::nullopt;
    hit.title = gbkToWide(group(m, 1));
    hit.author = gbkToWide(group(m, 2));
    if (!findFirst(page, bookSizePattern(), m)) return std::nullopt;
    hit.size = gbkToWide(group(m, 1));
    hit.site = site;
    return hit;
}

}  // namespace

CyisouReaderEngin::CyisouReaderEngin(const wxString& key) : CEngin(key) {}

CDownEngin* CyisouReaderEngin::newDownEngin() { return new CyisouReaderDownEngin; }

wxString CyisouReaderEngin::searchUrl(const wxString& keyword) {
    wxString url = wxString::FromAscii(BaseUrl) + "modules/article/search.php?searchkey=";
    for (wxUniChar c : keyword) url += c.IsAscii() ? queryAscii(c) : wxString(c);
    return url;
}

std::vector<SearchResult> CyisouReaderEngin::readHits(const std::string& page,
                                                      const wxString& site) {
    std::vector<SearchResult> hits = readRows(page, site);
    if (hits.empty())
        if (std::optional<SearchResult> book = readBookPage(page, site)) hits.push_back(*book);
    return hits;
}

void CyisouReaderEngin::search(CURL* handle, const wxString& keyword, int) {
    std::string page = fetchPage(handle, searchUrl(keyword));
    if (page.empty()) return;
    for (const SearchResult& hit : readHits(page, name)) postSearchResult(hit);
}
