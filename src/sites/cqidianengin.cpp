#include "sites/cqidianengin.h"

#include "sites/cqidiandownengin.h"
#include "sites/pagereader.h"
#include "text/gbk.h"

const char* const CqidianEngin::BaseUrl = "http://free.qidian.com";
const char* const CqidianEngin::FilesBaseUrl = "http://files.qidian.com";

namespace {

// Groups: 1 author, 2 size, 3 book link (relative to the base), 4 title.
// The doubled spaces are the site's own. Each gap is an atomic group that
// ends at the first occurrence of what follows it: open lazy gaps let a
// page of unfinished hits try every combination of later tags for every
// start (twenty of them, 2 KiB, took seconds).
const boost::regex& hitPattern() {
    static const boost::regex pattern(
        R"re(class="MarkAuthorName">(?>([\s|\S]*?)</a></li>)(?>[\s|\S]*?<em>))re"
        R"re((?>[\s|\S]*?</em></li>)(?>[\s|\S]*?<em>)([\d]*?)</em></li>)re"
        R"re((?>[\s|\S]*?<a class="button2"  href=")(?>([\s|\S]*?)" title="))re"
        R"re((?>([\s|\S]*?)"  target="_BLANK">))re");
    return pattern;
}

}  // namespace

CqidianEngin::CqidianEngin(const wxString& key) : CEngin(key) {}

CDownEngin* CqidianEngin::newDownEngin() { return new CqidianDownEngin; }

wxString CqidianEngin::searchUrl(const wxString& keyword, int searchType) {
    std::string url = std::string(BaseUrl) + "/Free/Search/SearchPage.aspx?key=";
    url += percentEscape(gbkToUtf8(wideToPlainGbk(keyword)));
    url += searchType == 0 ? "&type=1" : "&type=2";
    return wxString::FromAscii(url.c_str());
}

std::vector<SearchResult> CqidianEngin::readHits(const std::string& page, const wxString& site) {
    std::vector<SearchResult> hits;
    forEachMatch(page, hitPattern(), [&](const boost::smatch& m) {
        SearchResult hit;
        hit.title = readUtf8TextField(group(m, 4));
        hit.bookUrl = gbkToWide(BaseUrl + group(m, 3));
        hit.author = readUtf8TextField(group(m, 1));
        hit.size = gbkToWide(group(m, 2));
        hit.site = site;
        hits.push_back(hit);
        return true;
    });
    return hits;
}

void CqidianEngin::search(CURL* handle, const wxString& keyword, int searchType) {
    std::string page = fetchPage(handle, searchUrl(keyword, searchType));
    if (page.empty()) return;
    for (const SearchResult& hit : readHits(page, name)) postSearchResult(hit);
}
