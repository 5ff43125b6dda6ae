#include "simsites/simsiteqiushui.h"

#include <algorithm>

#include "simsites/simcatalogue.h"
#include "simsites/simsourcetext.h"
#include "text/gbk.h"

namespace {

const std::string MainUrl = std::string("http://") + SimSiteQiushui::MainHost;

std::string bookPath(const SimBook& book) {
    return "/" + std::to_string(book.id / 1000) + "_" + std::to_string(book.id) + "/";
}

std::string coverPath(const SimBook& book) {
    return "/files/article/image/" + std::to_string(book.id) + "s.jpg";
}

std::string intro(const SimBook& book) {
    return book.title + "是作者" + book.author + "的" + simBookCategory(book) +
           "力作，秋水文学提供" + book.title + "最新章节免费阅读。";
}

std::string ogMeta(const std::string& property, const std::string& content) {
    return "<meta property=\"" + property + "\" content=\"" + simHtmlEscape(content) + "\" />\n";
}

std::string chapterLink(const SimIndexedChapter& entry) {
    return "<dd><a href=\"" + std::to_string(entry.key) + ".html\">" +
           simHtmlEscape(entry.chapter.title) + "</a></dd>\n";
}

std::string resultItem(const SimBook& book, const SimCatalogue& catalogue) {
    const std::string title = simHtmlEscape(book.title);
    std::string latest = "暂无章节";
    if (std::optional<SimIndexedChapter> last = catalogue.latestChapter(book.id))
        latest = "<a href=\"" + bookPath(book) + std::to_string(last->key) + ".html\">" +
                 simHtmlEscape(last->chapter.title) + "</a>";
    return "<div class=\"result-item\">\n<div class=\"result-pic\"><a href=\"" + bookPath(book) +
           "\"><img src=\"" + coverPath(book) + "\" alt=\"" + title +
           "\" /></a></div>\n<div class=\"result-info\">\n<h3><a href=\"" + bookPath(book) + "\">" +
           title + "</a></h3>\n<p class=\"author\">作者：" + simHtmlEscape(book.author) +
           "</p>\n<p class=\"tags\"><span class=\"kind\">" + simHtmlEscape(simBookCategory(book)) +
           "</span><span class=\"words\">" + simWordCount(book) +
           "</span></p>\n<p class=\"intro\">" + simHtmlEscape(intro(book)) +
           "</p>\n<p class=\"latest\">最新章节：" + latest + "</p>\n</div>\n</div>\n";
}

}  // namespace

std::string SimSiteQiushui::adLine(const std::string& bookTitle) {
    return "看完记得收藏【秋水文学】www.qiushui.test，下次更新《" + bookTitle + "》不迷路！";
}

std::string SimSiteQiushui::bookUrl(const SimBook& book) const { return MainUrl + bookPath(book); }

std::string SimSiteQiushui::chapterUrl(const SimBook& book, int key) const {
    return MainUrl + bookPath(book) + std::to_string(key) + ".html";
}

SimResponse SimSiteQiushui::serve(const SimRequest& request, const SimCatalogue& catalogue) const {
    if (request.path == "/search.php") return searchPage(request, catalogue);
    const size_t underscore = request.path.find('_');
    const size_t slash = request.path.find('/', 1);
    if (underscore == std::string::npos || slash == std::string::npos || underscore > slash)
        return errorPage(404);
    std::optional<SimBook> book = carriedBook(
        catalogue, simNumber(request.path.substr(underscore + 1, slash - underscore - 1)));
    if (!book || request.path.compare(0, bookPath(*book).size(), bookPath(*book)) != 0)
        return errorPage(404);
    const std::string file = request.path.substr(slash + 1);
    if (file.empty()) return bookPage(*book, catalogue);
    const long key = simNumberBetween(file, "", ".html");
    std::optional<SimIndexedChapter> chapter =
        key > 0 ? catalogue.chapterByKey(book->id, static_cast<int>(key)) : std::nullopt;
    if (!chapter) return errorPage(404);
    return chapterPage(*book, *chapter);
}

SimResponse SimSiteQiushui::sitePage(const std::string& title, const std::string& meta,
                                     const std::string& body) const {
    return htmlPage(
        "<!DOCTYPE html>\n<html>\n<head>\n<meta http-equiv=\"Content-Type\" "
        "content=\"text/html; charset=gbk\" />\n<title>" +
        title + "</title>\n" + meta +
        "<link rel=\"stylesheet\" href=\"/css/qiushui.css\" />\n</head>\n<body>\n"
        "<div class=\"header\"><div class=\"logo\"><a href=\"/\">秋水文学</a></div>\n"
        "<form action=\"/search.php\" method=\"get\"><input type=\"text\" name=\"q\" />"
        "<input type=\"submit\" value=\"搜 索\" /></form></div>\n" +
        body +
        "<div class=\"footer\"><p>秋水文学 本站所有小说为转载作品，所有章节均由网友上传。</p>"
        "</div>\n</body>\n</html>\n");
}

SimResponse SimSiteQiushui::searchPage(const SimRequest& request,
                                       const SimCatalogue& catalogue) const {
    const std::string keyword = gbkToUtf8(request.queryValue("q"));
    const std::vector<SimBook> hits = simFindTitleOrAuthor(catalogue, name(), keyword);
    std::string body = "<div class=\"result-list\">\n";
    for (const SimBook& book : hits) body += resultItem(book, catalogue);
    if (hits.empty())
        body += "<p class=\"empty\">没有找到与“" + simHtmlEscape(keyword) + "”有关的小说。</p>\n";
    body += "</div>\n";
    return sitePage("搜索结果 - 秋水文学", "", body);
}

SimResponse SimSiteQiushui::bookPage(const SimBook& book, const SimCatalogue& catalogue) const {
    const std::string title = simHtmlEscape(book.title);
    const std::vector<SimIndexedChapter> index = catalogue.index(book.id);
    const std::string latest = simLatestChapterTitle(book, catalogue);
    const std::string meta =
        ogMeta("og:type", "novel") + ogMeta("og:title", book.title) +
        ogMeta("og:description", intro(book)) + ogMeta("og:image", MainUrl + coverPath(book)) +
        ogMeta("og:novel:category", simBookCategory(book)) +
        ogMeta("og:novel:author", book.author) + ogMeta("og:novel:book_name", book.title) +
        ogMeta("og:novel:status", "连载中") + ogMeta("og:novel:latest_chapter_name", latest);
    std::string body =
        "<div id=\"maininfo\">\n<div id=\"info\">\n<h1>" + title + "</h1>\n<p>作&nbsp;&nbsp;者：" +
        simHtmlEscape(book.author) + "</p>\n<p>最新章节：" + simHtmlEscape(latest) +
        "</p>\n</div>\n<div id=\"intro\">" + simHtmlEscape(intro(book)) +
        "</div>\n</div>\n<div id=\"list\">\n<dl>\n<dt>《" + title + "》最新章节</dt>\n";
    const size_t shown = std::min(index.size(), static_cast<size_t>(LatestShown));
    for (size_t i = 0; i < shown; ++i) body += chapterLink(index[index.size() - 1 - i]);
    body += "<dt>《" + title + "》正文卷</dt>\n";
    for (const SimIndexedChapter& entry : index) body += chapterLink(entry);
    body += "</dl>\n</div>\n";
    return sitePage(title + "最新章节_" + simHtmlEscape(book.author) + "_秋水文学", meta, body);
}

SimResponse SimSiteQiushui::chapterPage(const SimBook& book, const SimIndexedChapter& entry) const {
    const std::string title = simHtmlEscape(entry.chapter.title);
    std::string text = "&nbsp;&nbsp;&nbsp;&nbsp;" + title + "<br /><br />\n";
    for (const std::string& paragraph : simParagraphs(entry.chapter.html))
        text += paragraph + "<br /><br />\n";
    text += simHtmlEscape(adLine(book.title)) + "<br /><br />\n（本章完）\n";
    std::string nav = "<div class=\"bottem2\">";
    nav += "<a href=\"" +
           (entry.previousKey ? std::to_string(entry.previousKey) + ".html" : std::string("./")) +
           "\">上一章</a> &larr; <a href=\"./\">章节目录</a> &rarr; <a href=\"" +
           (entry.nextKey ? std::to_string(entry.nextKey) + ".html" : std::string("./")) +
           "\">下一章</a></div>\n";
    return sitePage(title + "_" + simHtmlEscape(book.title) + "_秋水文学", "",
                    "<div class=\"content_read\">\n<div class=\"bookname\"><h1>" + title +
                        "</h1></div>\n<div id=\"content\">" + text + "</div>\n" + nav + "</div>\n");
}

std::unique_ptr<SimSite> makeSimSiteQiushui() { return std::make_unique<SimSiteQiushui>(); }
