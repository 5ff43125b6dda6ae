#include "simsites/simsiteqingyun.h"

#include "simsites/simcatalogue.h"
#include "simsites/simcovers.h"
#include "simsites/simsourcetext.h"

namespace {

const std::string MainUrl = std::string("http://") + SimSiteQingyun::MainHost;

std::string novelPath(const SimBook& book) { return "/novel/" + std::to_string(book.id) + ".html"; }

const char* const CoverFolder = "/static/cover/";

// Covers of every kind, by the book's id.
std::string coverPath(const SimBook& book) {
    return CoverFolder + std::to_string(book.id) + "." + simCoverOf(book.id).extension;
}

SimResponse coverImage(const SimBook& book) {
    SimResponse response;
    response.contentType = simCoverOf(book.id).contentType;
    response.body = simCoverOf(book.id).bytes;
    return response;
}

std::string dateOf(int number) {
    int month = 1 + (number / 28) % 12;
    int day = 1 + number % 28;
    return std::string("2024-") + (month < 10 ? "0" : "") + std::to_string(month) + "-" +
           (day < 10 ? "0" : "") + std::to_string(day);
}

std::string intro(const SimBook& book) {
    return book.title + "是" + book.author + "创作的" + simBookCategory(book) +
           "小说，青云文学提供最新章节在线阅读。";
}

std::string ogMeta(const std::string& property, const std::string& content) {
    return "<meta property=\"" + property + "\" content=\"" + simHtmlEscape(content) + "\">\n";
}

// One hit of the result list. Its links are relative to /search.php.
std::string resultItem(const SimBook& book, const SimCatalogue& catalogue) {
    const std::string link = novelPath(book).substr(1);
    const std::string title = simHtmlEscape(book.title);
    std::string latest = "<span>暂无章节</span>";
    if (std::optional<SimIndexedChapter> last = catalogue.latestChapter(book.id))
        latest = "<a href=\"novel/" + std::to_string(book.id) + "/" + std::to_string(last->key) +
                 ".html\">" + simHtmlEscape(last->chapter.title) + "</a>";
    return "<div class=\"result-item\">\n<a class=\"cover-link\" href=\"" + link +
           "\"><img class=\"cover\" src=\"" + coverPath(book) + "\" alt=\"" + title +
           "\" loading=\"lazy\"></a>\n<div class=\"result-info\">\n<h3 class=\"title\"><a href=\"" +
           link + "\">" + title + "</a></h3>\n<p class=\"meta\"><span class=\"author\">" +
           simHtmlEscape(book.author) + "</span><i>·</i><span class=\"category\">" +
           simHtmlEscape(simBookCategory(book)) + "</span><i>·</i><span class=\"words\">" +
           simWordCount(book) + "</span></p>\n<p class=\"intro\">" + simHtmlEscape(intro(book)) +
           "</p>\n<p class=\"latest\">最新：" + latest + "</p>\n</div>\n</div>\n";
}

}  // namespace

std::string SimSiteQingyun::bookUrl(const SimBook& book) const { return MainUrl + novelPath(book); }

std::string SimSiteQingyun::chapterUrl(const SimBook& book, int key) const {
    return MainUrl + "/novel/" + std::to_string(book.id) + "/" + std::to_string(key) + ".html";
}

SimResponse SimSiteQingyun::serve(const SimRequest& request, const SimCatalogue& catalogue) const {
    if (request.path == "/search.php") return searchPage(request, catalogue);
    long id = -1, key = -1;
    if (simNumberPair(request.path, "/novel/", ".html", id, key)) {
        std::optional<SimBook> book = carriedBook(catalogue, id);
        std::optional<SimIndexedChapter> chapter =
            book ? catalogue.chapterByKey(book->id, static_cast<int>(key)) : std::nullopt;
        if (!chapter) return errorPage(404);
        return chapterPage(*book, *chapter);
    }
    if (std::optional<SimBook> book =
            carriedBook(catalogue, simNumberBetween(request.path, "/novel/", ".html")))
        return bookPage(*book, catalogue);
    for (const SimCover& cover : simCovers()) {
        std::optional<SimBook> book = carriedBook(
            catalogue,
            simNumberBetween(request.path, CoverFolder, std::string(".") + cover.extension));
        if (book && request.path == coverPath(*book)) return coverImage(*book);
    }
    return errorPage(404);
}

SimResponse SimSiteQingyun::sitePage(const std::string& title, const std::string& meta,
                                     const std::string& body) const {
    // The doctype keeps parsers out of quirks mode, where a table would not
    // close an open paragraph.
    return htmlPage(
        "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta name=\"viewport\" "
        "content=\"width=device-width, initial-scale=1.0\">\n<title>" +
        title + "</title>\n" + meta +
        "<link rel=\"stylesheet\" href=\"/static/css/main.css\">\n</head>\n<body>\n"
        "<header class=\"site-header\">\n<a class=\"logo\" href=\"/\">青云文学</a>\n"
        "<nav><a href=\"/\">首页</a><a href=\"/rank/\">排行</a><a "
        "href=\"/finish/\">完本</a></nav>\n"
        "<form class=\"search-form\" action=\"/search.php\" method=\"get\"><input type=\"text\" "
        "name=\"q\" placeholder=\"书名或作者\"><button type=\"submit\">搜索</button></form>\n"
        "</header>\n<main class=\"container\">\n" +
        body +
        "</main>\n<footer class=\"site-footer\"><p>青云文学 &copy; 2024 本站内容均来自网友分享"
        "</p></footer>\n</body>\n</html>\n");
}

SimResponse SimSiteQingyun::searchPage(const SimRequest& request,
                                       const SimCatalogue& catalogue) const {
    const std::string keyword = request.queryValue("q");
    const std::vector<SimBook> hits = simFindTitleOrAuthor(catalogue, name(), keyword);
    if (hits.size() == 1) {
        SimResponse moved = simPlainPage(302, "Found");
        moved.location = novelPath(hits[0]);
        return moved;
    }
    std::string body = "<div class=\"search-tip\">搜索“" + simHtmlEscape(keyword) +
                       "”，共找到 <b>" + std::to_string(hits.size()) + "</b> 本书</div>\n";
    if (hits.empty()) {
        body += "<div class=\"empty\">没有找到相关书籍，换个关键词试试吧。</div>\n";
    } else {
        body += "<div class=\"result-list\">\n";
        for (const SimBook& book : hits) body += resultItem(book, catalogue);
        body += "</div>\n";
    }
    return sitePage(simHtmlEscape(keyword) + "的搜索结果 - 青云文学", "", body);
}

SimResponse SimSiteQingyun::bookPage(const SimBook& book, const SimCatalogue& catalogue) const {
    const std::string id = std::to_string(book.id);
    const std::string title = simHtmlEscape(book.title);
    const std::vector<SimIndexedChapter> index = catalogue.index(book.id);
    const std::string latest = index.empty() ? "暂无章节" : index.back().chapter.title;
    const std::string meta =
        ogMeta("og:type", "novel") + ogMeta("og:title", book.title) +
        ogMeta("og:description", intro(book)) + ogMeta("og:image", coverPath(book)) +
        ogMeta("og:novel:category", simBookCategory(book)) +
        ogMeta("og:novel:author", book.author) + ogMeta("og:novel:book_name", book.title) +
        ogMeta("og:novel:status", "连载") +
        ogMeta("og:novel:update_time", dateOf(book.chapterCount)) +
        ogMeta("og:novel:latest_chapter_name", latest);
    std::string body =
        "<div class=\"book-detail\">\n<div class=\"book-cover\"><img src=\"" + coverPath(book) +
        "\" alt=\"" + title + "\"></div>\n<div class=\"book-info\">\n<h1>" + title +
        "</h1>\n<p>作者：<a href=\"/author/" + id + ".html\">" + simHtmlEscape(book.author) +
        "</a></p>\n<p>字数：<span id=\"wordcount\">" + simWordCount(book) +
        "</span></p>\n<p>更新：" + dateOf(book.chapterCount) + "</p>\n<p>最新：" +
        simHtmlEscape(latest) + "</p>\n</div>\n<div class=\"book-intro\">" +
        simHtmlEscape(intro(book)) + "</div>\n</div>\n<div id=\"list\">\n<p class=\"tip\">《" +
        title + "》全部章节（共" + std::to_string(index.size()) +
        "章）\n<table class=\"chapters\">\n";
    for (size_t row = 0; row < index.size(); row += CellsPerRow) {
        body += "<tr>\n";
        for (size_t i = row; i < row + CellsPerRow; ++i)
            body += i < index.size()
                        ? "<td><a href=\"" + id + "/" + std::to_string(index[i].key) + ".html\">" +
                              simHtmlEscape(index[i].chapter.title) + "</a></td>\n"
                        : std::string("<td></td>\n");
        body += "</tr>\n";
    }
    body += "</table>\n</div>\n";
    return sitePage(title + "最新章节_" + simHtmlEscape(book.author) + " - 青云文学", meta, body);
}

SimResponse SimSiteQingyun::chapterPage(const SimBook& book, const SimIndexedChapter& entry) const {
    const SimChapter& chapter = entry.chapter;
    const std::string title = simHtmlEscape(chapter.title);
    std::string nav = "<nav class=\"chapter-nav\">";
    if (entry.previousKey)
        nav += "<a href=\"" + std::to_string(entry.previousKey) + ".html\">上一章</a>";
    nav += "<a href=\"../" + std::to_string(book.id) + ".html\">目录</a>";
    if (entry.nextKey) nav += "<a href=\"" + std::to_string(entry.nextKey) + ".html\">下一章</a>";
    nav += "</nav>\n";
    std::string body = "<article class=\"reader\">\n<h1 class=\"chapter-title\">" + title +
                       "</h1>\n<div class=\"chapter-meta\"><span>" + simHtmlEscape(book.title) +
                       "</span><span>更新：" + dateOf(entry.key) +
                       "</span></div>\n<div id=\"chaptercontent\" class=\"content\">\n";
    for (const std::string& paragraph : simParagraphs(chapter.html))
        body += "<p>" + paragraph + "</p>\n";
    body += "</div>\n" + nav + "</article>\n";
    return sitePage(title + "_" + simHtmlEscape(book.title) + " - 青云文学", "", body);
}

std::unique_ptr<SimSite> makeSimSiteQingyun() { return std::make_unique<SimSiteQingyun>(); }
