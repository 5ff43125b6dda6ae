#include "sites/articlesite.h"

#include <memory>

#include "sites/pagereader.h"
#include "text/gbk.h"

namespace {

const char* const SearchPath = "modules/article/search.php";
const char* const SubmitButton = "\x20\xCB\xD1\x20\xCB\xF7\x20";  // " 搜 索 "
// Titles of index rows that begin with this end the index: the sites mark
// links that are no chapters of the book (paid chapters, the buttons under
// the table) this way.
const char* const StopTitlePrefix = "<span";

const boost::regex& resultRowPattern() {
    static const boost::regex pattern(
        "<tr>[\\s]*<td class=\"odd\"><a href=\"([\\s|\\S]+?)\">([\\s|\\S]+?)</a></td>[\\s]*"
        "<td class=\"even\"><a href=\"([\\s|\\S]+?)\"[\\s|\\S]+?<td class=\"odd\">"
        "([\\s|\\S]+?)</td>[\\s]*<td class=\"even\">([\\s|\\S]+?)</td>");
    return pattern;
}

const boost::regex& volumeRowPattern() {
    static const boost::regex pattern("<td colspan=\"4\" class=\"vcss\">([\\s|\\S]+?)</td>");
    return pattern;
}

const boost::regex& acssMarkerPattern() {
    static const boost::regex pattern("(class=\"acss\">)");
    return pattern;
}

using Position = std::string::const_iterator;

// Where the chapter rows of an index page begin, or nothing when the page
// has no volume row. The rows before the second volume row (or before the
// "acss" cell) list the latest chapters a second time.
std::optional<Position> chapterRowsStart(const std::string& page) {
    boost::smatch first;
    if (!findFirst(page, volumeRowPattern(), first)) return std::nullopt;
    const Position afterFirst = first[0].second;
    boost::smatch next;
    if (boost::regex_search(afterFirst, page.end(), next, volumeRowPattern()))
        return next[0].second;
    if (boost::regex_search(afterFirst, page.end(), next, acssMarkerPattern()))
        return next[0].second;
    return afterFirst;
}

bool endsTheIndex(const std::string& title) { return title.compare(0, 5, StopTitlePrefix) == 0; }

}  // namespace

FormFields articleSearchForm(const wxString& keyword, int searchType) {
    return FormFields{
        {"searchtype", searchType == 0 ? "articlename" : "author"},
        {"searchkey", wideToPlainGbk(keyword)},
        {"Submit", SubmitButton},
    };
}

std::string postArticleSearch(CURL* handle, const std::string& searchHostUrl,
                              const std::string& baseUrl, const wxString& keyword, int searchType) {
    return CEngin::postForm(handle, searchHostUrl + SearchPath, baseUrl,
                            articleSearchForm(keyword, searchType));
}

std::optional<SearchResult> readBookPageMarkers(const std::string& page,
                                                std::initializer_list<BookPageMarker> markers,
                                                const wxString& site) {
    SearchResult hit;
    for (const BookPageMarker& marker : markers) {
        boost::smatch m;
        if (!findFirst(page, marker.pattern, m)) return std::nullopt;
        int index = 1;
        for (wxString SearchResult::*field : marker.fields)
            hit.*field = gbkToWide(group(m, index++));
    }
    hit.site = site;
    return hit;
}

std::vector<SearchResult> readArticleHits(const std::string& page, const wxString& site,
                                          SinglePageReader readSinglePage) {
    std::vector<SearchResult> hits = readGbkRowHits(page, resultRowPattern(), site);
    if (hits.empty()) {
        if (std::optional<SearchResult> book = readSinglePage(page, site)) hits.push_back(*book);
    }
    return hits;
}

std::string articleBaseDirectory(const wxString& bookUrl) {
    const std::string url = wideToGbk(bookUrl);
    const size_t slash = url.rfind('/');
    return slash == std::string::npos ? std::string() : url.substr(0, slash + 1);
}

ChapterList* readArticleIndex(const std::string& page, const std::string& baseDirectory,
                              const boost::regex& chapterRow) {
    std::optional<Position> start = chapterRowsStart(page);
    if (!start) return nullptr;
    std::unique_ptr<ChapterList> list(new ChapterList);
    forEachMatch(*start, page.end(), chapterRow, [&](const boost::smatch& m) {
        ChapterEntry entry;
        entry.title = group(m, 2);
        if (endsTheIndex(entry.title)) return false;
        entry.url = baseDirectory + group(m, 1);
        list->push_back(entry);
        return true;
    });
    return list->empty() ? nullptr : list.release();
}
