#include "simsites/simsiteshuhaige.h"

#include <algorithm>

#include "simsites/simcatalogue.h"
#include "simsites/simsourcetext.h"
#include "text/gbk.h"

namespace {

const std::string MainUrl = std::string("http://") + SimSiteShuhaige::MainHost;
const char* const SearchPath = "/modules/article/search.php";

std::string bookPath(const SimBook& book) { return "/book/" + std::to_string(book.id) + "/"; }

using Index = std::vector<SimIndexedChapter>;

int indexPages(const Index& index) {
    const int per = SimSiteShuhaige::ChaptersPerIndexPage;
    return std::max(1, (static_cast<int>(index.size()) + per - 1) / per);
}

// The last chapter's title and link (by its key: the index may have
// changed). A book without chapters names "0.html" in its meta tag.
std::string latestTitle(const Index& index) {
    return index.empty() ? std::string("暂无章节") : index.back().chapter.title;
}

std::string latestLink(const Index& index) {
    return std::to_string(index.empty() ? 0 : index.back().key) + ".html";
}

// Page 1 of the index is the book's page itself; its link is root-relative,
// the others are relative to the book's directory.
std::string indexLink(const SimBook& book, int page) {
    return page == 1 ? bookPath(book) : "index_" + std::to_string(page) + ".html";
}

std::string dateOf(int number) {
    int month = 1 + (number / 28) % 12;
    int day = 1 + number % 28;
    return std::string("2024-") + (month < 10 ? "0" : "") + std::to_string(month) + "-" +
           (day < 10 ? "0" : "") + std::to_string(day);
}

std::string coverPath(const SimBook& book) {
    const std::string id = std::to_string(book.id);
    return "/files/article/image/" + std::to_string(book.id / 1000) + "/" + id + "/" + id + "s.jpg";
}

std::string searchForm(const std::string& keyword) {
    return "<div class=\"search\">\n<form name=\"articlesearch\" action=\"" +
           std::string(SearchPath) +
           "\" method=\"post\">\n<input type=\"text\" name=\"searchkey\" class=\"search_input\" "
           "value=\"" +
           simHtmlEscape(keyword) +
           "\" />\n<input type=\"hidden\" name=\"searchtype\" value=\"all\" />\n"
           "<input type=\"submit\" class=\"search_btn\" value=\"搜 索\" />\n</form>\n</div>\n";
}

std::string ogMeta(const std::string& property, const std::string& content) {
    return "<meta property=\"" + property + "\" content=\"" + simHtmlEscape(content) + "\" />\n";
}

std::string bookMeta(const SimBook& book, const Index& index) {
    const std::string latest = latestTitle(index);
    return ogMeta("og:type", "novel") + ogMeta("og:title", book.title) +
           ogMeta("og:description", book.title + "，" + book.author + "著，书海阁提供" +
                                        book.title + "最新章节的全文阅读。") +
           ogMeta("og:image", MainUrl + coverPath(book)) +
           ogMeta("og:novel:category", simBookCategory(book)) +
           ogMeta("og:novel:author", book.author) + ogMeta("og:novel:book_name", book.title) +
           ogMeta("og:novel:read_url", MainUrl + bookPath(book)) +
           ogMeta("og:url", MainUrl + bookPath(book)) + ogMeta("og:novel:status", "连载中") +
           ogMeta("og:novel:update_time", dateOf(book.chapterCount) + " 20:30:00") +
           ogMeta("og:novel:latest_chapter_name", latest) +
           ogMeta("og:novel:latest_chapter_url", MainUrl + bookPath(book) + latestLink(index));
}

std::string bookInfo(const SimBook& book, const Index& index) {
    const std::string pad = "&nbsp;&nbsp;&nbsp;&nbsp;";
    const std::string title = simHtmlEscape(book.title);
    std::string latest = "暂无章节";
    if (!index.empty())
        latest =
            "<a href=\"" + latestLink(index) + "\">" + simHtmlEscape(latestTitle(index)) + "</a>";
    return "<div class=\"box_con\">\n<div class=\"con_top\"><a href=\"/\">书海阁</a> &gt; " +
           simHtmlEscape(simBookCategory(book)) + " &gt; " + title +
           "最新章节列表</div>\n<div id=\"maininfo\">\n<div id=\"fmimg\"><img alt=\"" + title +
           "\" src=\"" + coverPath(book) +
           "\" width=\"120\" height=\"150\" /></div>\n<div id=\"info\">\n<h1>" + title +
           "</h1>\n<p>作" + pad + "者：" + simHtmlEscape(book.author) + "</p>\n<p>状" + pad +
           "态：连载中</p>\n<p>字" + pad + "数：" + simWordCount(book) + "</p>\n<p>最后更新：" +
           dateOf(book.chapterCount) + " 20:30:00</p>\n<p>最新章节：" + latest +
           "</p>\n</div>\n<div id=\"intro\"><p>" + title + "，" + simHtmlEscape(book.author) +
           "著。</p></div>\n</div>\n</div>\n";
}

std::string pager(const SimBook& book, int page, int pages) {
    std::string html = "<div class=\"page_chapter\">\n<ul>\n<li><a href=\"" +
                       indexLink(book, std::max(1, page - 1)) +
                       "\">上一页</a></li>\n<li><select onchange=\"self.location.href="
                       "this.options[this.selectedIndex].value\">\n";
    for (int p = 1; p <= pages; ++p)
        html += "<option value=\"" + bookPath(book) + (p == 1 ? "" : indexLink(book, p)) + "\"" +
                (p == page ? " selected=\"selected\"" : "") + ">第" + std::to_string(p) +
                "页</option>\n";
    return html + "</select></li>\n<li><a href=\"" + indexLink(book, std::min(pages, page + 1)) +
           "\">下一页</a></li>\n</ul>\n</div>\n";
}

}  // namespace

std::string SimSiteShuhaige::bookUrl(const SimBook& book) const { return MainUrl + bookPath(book); }

std::string SimSiteShuhaige::chapterUrl(const SimBook& book, int key) const {
    return MainUrl + bookPath(book) + std::to_string(key) + ".html";
}

SimResponse SimSiteShuhaige::serve(const SimRequest& request, const SimCatalogue& catalogue) const {
    if (request.path == SearchPath) return searchPage(request, catalogue);
    const std::string prefix = "/book/";
    if (request.path.compare(0, prefix.size(), prefix) != 0) return errorPage(404);
    const size_t slash = request.path.find('/', prefix.size());
    if (slash == std::string::npos) return errorPage(404);
    std::optional<SimBook> book = carriedBook(
        catalogue, simNumber(request.path.substr(prefix.size(), slash - prefix.size())));
    if (!book) return errorPage(404);
    const std::string file = request.path.substr(slash + 1);
    const long page = file.empty() ? 1 : simNumberBetween(file, "index_", ".html");
    if (file.empty() || page >= 2) {
        const Index index = catalogue.index(book->id);
        if (page > indexPages(index)) return errorPage(404);
        return indexPage(*book, static_cast<int>(page), index);
    }
    int part = 1;
    long key = simNumberBetween(file, "", ".html");
    if (key < 0) {
        key = simNumberBetween(file, "", "_2.html");
        part = 2;
    }
    std::optional<SimIndexedChapter> chapter =
        catalogue.chapterByKey(book->id, static_cast<int>(key));
    if (!chapter) return errorPage(404);
    return chapterPage(*book, *chapter, part);
}

SimResponse SimSiteShuhaige::sitePage(const std::string& title, const std::string& meta,
                                      const std::string& body) const {
    return htmlPage(
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
        "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n"
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\" />\n<title>" +
        title + "</title>\n<meta name=\"keywords\" content=\"书海阁,小说阅读网,无弹窗小说\" />\n" +
        meta +
        "<link rel=\"stylesheet\" type=\"text/css\" href=\"/css/style.css\" />\n</head>\n<body>\n"
        "<div class=\"header\">\n<div class=\"logo\"><a href=\"/\">书海阁</a></div>\n" +
        searchForm("") +
        "</div>\n<div class=\"nav\"><ul><li><a href=\"/\">首页</a></li><li><a "
        "href=\"/xuanhuan/\">玄幻小说</a></li><li><a href=\"/xiuzhen/\">修真小说</a></li><li><a "
        "href=\"/dushi/\">都市小说</a></li><li><a href=\"/paihangbang/\">排行榜单</a></li></ul>"
        "</div>\n" +
        body +
        "<div class=\"footer\"><p>本站所有小说为转载作品，所有章节均由网友上传，转载至本站只是为了"
        "宣传，让更多读者欣赏。</p><p>Copyright &copy; 2024 书海阁 All Rights Reserved.</p>"
        "</div>\n</body>\n</html>\n");
}

SimResponse SimSiteShuhaige::searchPage(const SimRequest& request,
                                        const SimCatalogue& catalogue) const {
    auto value = [&request](const char* key) {
        return request.method == "POST" ? request.bodyValue(key) : request.queryValue(key);
    };
    const std::string keyword = gbkToUtf8(value("searchkey"));
    const std::string type = value("searchtype");
    std::vector<SimBook> hits;
    if (type == "articlename" || type == "author")
        hits = catalogue.find(
            name(), type == "author" ? SimCatalogue::Field::Author : SimCatalogue::Field::Title,
            keyword);
    else
        hits = simFindTitleOrAuthor(catalogue, name(), keyword);
    std::string body = "<div class=\"main\">\n" + searchForm(keyword);
    if (hits.empty()) {
        body += "<div class=\"blocknote\">对不起，没有找到与“" + simHtmlEscape(keyword) +
                "”相关的小说，请减少关键字再试。</div>\n</div>\n";
        return sitePage("搜索结果_书海阁", "", body);
    }
    body +=
        "<table class=\"grid\" width=\"100%\" align=\"center\">\n<caption>搜索结果</caption>\n"
        "<tr align=\"center\"><th width=\"22%\">文章名称</th><th width=\"38%\">最新章节</th>"
        "<th width=\"14%\">作者</th><th width=\"10%\">字数</th><th width=\"10%\">更新</th>"
        "<th width=\"6%\">状态</th></tr>\n";
    for (const SimBook& book : hits) {
        std::string latest = "暂无章节";
        if (std::optional<SimIndexedChapter> last = catalogue.latestChapter(book.id))
            latest = "<a href=\"" + bookPath(book) + std::to_string(last->key) +
                     ".html\" target=\"_blank\">" + simHtmlEscape(last->chapter.title) + "</a>";
        body += "<tr id=\"nr\">\n<td class=\"odd\"><a href=\"" + bookPath(book) + "\">" +
                simHtmlEscape(book.title) + "</a></td>\n<td class=\"even\">" + latest +
                "</td>\n<td class=\"odd\">" + simHtmlEscape(book.author) +
                "</td>\n<td class=\"even\">" + simWordCount(book) +
                "</td>\n<td class=\"odd\" align=\"center\">" + dateOf(book.chapterCount) +
                "</td>\n<td class=\"even\" align=\"center\">连载中</td>\n</tr>\n";
    }
    body += "</table>\n</div>\n";
    return sitePage("搜索结果_书海阁", "", body);
}

SimResponse SimSiteShuhaige::indexPage(const SimBook& book, int page,
                                       const std::vector<SimIndexedChapter>& index) const {
    const std::string title = simHtmlEscape(book.title);
    std::string body = bookInfo(book, index) + "<div class=\"box_con\">\n<div id=\"list\">\n" +
                       "<dl>\n<dt>《" + title + "》正文</dt>\n";
    const size_t first = static_cast<size_t>(page - 1) * ChaptersPerIndexPage;
    for (size_t i = first; i < first + ChaptersPerIndexPage && i < index.size(); ++i)
        body += "<dd><a href=\"" + std::to_string(index[i].key) + ".html\">" +
                simHtmlEscape(index[i].chapter.title) + "</a></dd>\n";
    body += "</dl>\n</div>\n" + pager(book, page, indexPages(index)) + "</div>\n";
    const std::string pageTitle =
        title + "最新章节列表" + (page > 1 ? "_第" + std::to_string(page) + "页" : "") + "_书海阁";
    return sitePage(pageTitle, bookMeta(book, index), body);
}

SimResponse SimSiteShuhaige::chapterPage(const SimBook& book, const SimIndexedChapter& entry,
                                         int part) const {
    const SimChapter& chapter = entry.chapter;
    const std::string key = std::to_string(entry.key);
    const std::vector<std::string> paragraphs = simParagraphs(chapter.html);
    const size_t half = (paragraphs.size() + 1) / 2;
    const auto from = paragraphs.begin() + static_cast<long>(part == 1 ? 0 : half);
    const auto to = part == 1 ? paragraphs.begin() + static_cast<long>(half) : paragraphs.end();
    std::string text;
    if (part == 1) text += std::string(AdLine) + "<br />\n<br />\n";
    for (auto p = from; p != to; ++p) text += *p + "<br />\n<br />\n";
    if (part == 2) text += AdLine;

    const std::string chapterTitle = simHtmlEscape(chapter.title);
    std::string back = part == 2           ? key + ".html"
                       : entry.previousKey ? std::to_string(entry.previousKey) + "_2.html"
                                           : bookPath(book);
    std::string next = part == 1       ? key + "_2.html"
                       : entry.nextKey ? std::to_string(entry.nextKey) + ".html"
                                       : bookPath(book);
    std::string body =
        "<div class=\"content_read\">\n<div class=\"box_con\">\n"
        "<div class=\"con_top\"><a href=\"/\">书海阁</a> &gt; <a href=\"./\">" +
        simHtmlEscape(book.title) + "</a> &gt; " + chapterTitle +
        "</div>\n<div class=\"bookname\">\n<h1>" + chapterTitle + "（" + std::to_string(part) +
        "/2）</h1>\n</div>\n<div id=\"content\">" + text +
        "</div>\n<div class=\"bottem2\"><a href=\"" + back + "\">" +
        (part == 2 ? "上一页" : "上一章") +
        "</a> &larr; <a href=\"./\">章节目录</a> &rarr; <a href=\"" + next +
        "\">下一页</a></div>\n</div>\n</div>\n";
    return sitePage(chapterTitle + "_" + simHtmlEscape(book.title) + "_书海阁", "", body);
}

std::unique_ptr<SimSite> makeSimSiteShuhaige() { return std::make_unique<SimSiteShuhaige>(); }
