#include "sites/c17kengin.h"

#include "sites/c17kdownengin.h"
#include "sites/pagereader.h"
#include "text/gbk.h"

const char* const C17kEngin::BaseUrl = "http://www.17k.com";
const char* const C17kEngin::SearchBaseUrl = "http://search.17k.com";

namespace {

// Each gap between the parts of a hit is an atomic group that ends at the
// first occurrence of what follows it, and an attribute value ends at its
// closing quote. Open lazy gaps let a page of unfinished hits try every
// combination of later closing tags for every start: a 4 KiB page took
// minutes.
const boost::regex& hitPattern() {
    static const boost::regex pattern(
        "<a href=\"(http://[\\S]*?)\" target=\"_blank\" >(?>TXT[\\S]*?</a>)[\\s]*?</div>"
        "[\\s]*?<div class=\"textmiddle\">[\\s]*<dl>[\\s]*<dt><a href=\"[^\"]*\" "
        "target=\"_blank\">(?>([\\s|\\S]*?)</a>)(?>[\\s|\\S]*?<span class=\"ls\">)"
        "(?>[\\s|\\S]*?<a href=\")[^\"]*\" target=\"_blank\">(?>([\\s|\\S]*?)</a></span><span>)"
        "(?>[\\s|\\S]*?</span><span>)(?>[\\s|\\S]*?<code>)([\\d]*?)</code></span>");
    return pattern;
}

}  // namespace

C17kEngin::C17kEngin(const wxString& key) : CEngin(key) {}

CDownEngin* C17kEngin::newDownEngin() { return new C17kDownEngin; }

wxString C17kEngin::searchUrl(const wxString& keyword, int searchType) {
    std::string url = std::string(SearchBaseUrl) + "/search.xhtml?";
    url += searchType == 0 ? "c.st=1&c.q=" : "c.st=2&c.q=";
    url += percentEscape(gbkToUtf8(wideToPlainGbk(keyword)));
    return wxString::FromAscii(url.c_str());
}

std::vector<SearchResult> C17kEngin::readHits(const std::string& page, const wxString& site) {
    std::vector<SearchResult> hits;
    forEachMatch(page, hitPattern(), [&](const boost::smatch& m) {
        SearchResult hit;
        hit.title = readUtf8TextField(group(m, 2));
        hit.bookUrl = gbkToWide(group(m, 1));
        hit.author = readUtf8TextField(group(m, 3));
        hit.size = gbkToWide(group(m, 4));
        hit.site = site;
        hits.push_back(hit);
        return true;
    });
    return hits;
}

void C17kEngin::search(CURL* handle, const wxString& keyword, int searchType) {
    std::string page = fetchPage(handle, searchUrl(keyword, searchType));
    if (page.empty()) return;
    for (const SearchResult& hit : readHits(page, name)) postSearchResult(hit);
}
