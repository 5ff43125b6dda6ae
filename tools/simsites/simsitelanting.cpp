#include "simsites/simsitelanting.h"

#include "simsites/simcatalogue.h"
#include "simsites/simcovers.h"
#include "simsites/simcrypto.h"
#include "simsites/simjson.h"
#include "simsites/simsourcetext.h"

namespace {

const std::string MainUrl = std::string("http://") + SimSiteLanting::MainHost;
const char* const CoverFolder = "/cover/";

std::string bookPath(const SimBook& book) { return "/book/" + std::to_string(book.id) + ".html"; }

std::string readPath(const SimBook& book, int key) {
    return "/read/" + std::to_string(book.id) + "/" + std::to_string(key) + ".html";
}

std::string coverPath(const SimBook& book) {
    return CoverFolder + std::to_string(book.id) + "." + simCoverOf(book.id).extension;
}

SimResponse coverImage(const SimBook& book) {
    SimResponse response;
    response.contentType = simCoverOf(book.id).contentType;
    response.body = simCoverOf(book.id).bytes;
    return response;
}

std::string intro(const SimBook& book) {
    return "兰亭书苑为您提供" + book.author + "的" + simBookCategory(book) + "小说《" + book.title +
           "》最新章节在线阅读。";
}

std::string ogMeta(const std::string& property, const std::string& content) {
    return "<meta property=\"" + property + "\" content=\"" + simHtmlEscape(content) + "\">\n";
}

// What the page's script decrypts: the paragraphs as <p> elements.
std::string plainText(const SimChapter& chapter) {
    std::string text;
    for (const std::string& paragraph : simParagraphs(chapter.html))
        text += (text.empty() ? "<p>" : "\n<p>") + paragraph + "</p>";
    return text;
}

std::string encrypted(const SimBook& book, const SimChapter& chapter) {
    const bool second = SimSiteLanting::keyVersion(book.id) == 2;
    return simBase64(simAesCbcEncrypt(plainText(chapter),
                                      second ? SimSiteLanting::KeyV2 : SimSiteLanting::KeyV1,
                                      second ? SimSiteLanting::IvV2 : SimSiteLanting::IvV1));
}

std::string resultItem(const SimBook& book, const SimCatalogue& catalogue) {
    const std::string title = simHtmlEscape(book.title);
    std::string latest = "暂无章节";
    if (std::optional<SimIndexedChapter> last = catalogue.latestChapter(book.id))
        latest = "<a href=\"" + readPath(book, last->key) + "\">" +
                 simHtmlEscape(last->chapter.title) + "</a>";
    return "<li class=\"book-item\">\n<a class=\"cover\" href=\"" + bookPath(book) +
           "\"><img src=\"" + coverPath(book) + "\" alt=\"" + title +
           "\"></a>\n<div class=\"info\">\n<h3><a href=\"" + bookPath(book) + "\">" + title +
           "</a></h3>\n<p class=\"author\">作者：<span>" + simHtmlEscape(book.author) +
           "</span></p>\n<p class=\"meta\"><span class=\"kind\">" +
           simHtmlEscape(simBookCategory(book)) + "</span> | <span class=\"words\">" +
           simWordCount(book) + "</span></p>\n<p class=\"intro\">" + simHtmlEscape(intro(book)) +
           "</p>\n<p class=\"latest\">最新章节：" + latest + "</p>\n</div>\n</li>\n";
}

}  // namespace

int SimSiteLanting::keyVersion(int bookId) { return bookId % 2 == 0 ? 1 : 2; }

std::string SimSiteLanting::bookUrl(const SimBook& book) const { return MainUrl + bookPath(book); }

std::string SimSiteLanting::chapterUrl(const SimBook& book, int key) const {
    return MainUrl + readPath(book, key);
}

SimResponse SimSiteLanting::serve(const SimRequest& request, const SimCatalogue& catalogue) const {
    if (request.path == "/search/") return searchPage(request, catalogue);
    long id = -1, key = -1;
    if (simNumberPair(request.path, "/read/", ".html", id, key)) {
        std::optional<SimBook> book = carriedBook(catalogue, id);
        std::optional<SimIndexedChapter> chapter =
            book ? catalogue.chapterByKey(book->id, static_cast<int>(key)) : std::nullopt;
        if (!chapter) return errorPage(404);
        return chapterPage(*book, *chapter);
    }
    if (std::optional<SimBook> book =
            carriedBook(catalogue, simNumberBetween(request.path, "/book/", ".html")))
        return bookPage(*book, catalogue);
    for (const SimCover& cover : simCovers()) {
        std::optional<SimBook> book = carriedBook(
            catalogue,
            simNumberBetween(request.path, CoverFolder, std::string(".") + cover.extension));
        if (book && request.path == coverPath(*book)) return coverImage(*book);
    }
    return errorPage(404);
}

SimResponse SimSiteLanting::sitePage(const std::string& title, const std::string& meta,
                                     const std::string& body) const {
    return htmlPage(
        "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
        title + "</title>\n" + meta +
        "<link rel=\"stylesheet\" href=\"/static/css/lanting.css\">\n</head>\n<body>\n"
        "<div class=\"header\"><a class=\"logo\" href=\"/\">兰亭书苑</a>\n"
        "<form action=\"/search/\" method=\"get\"><input type=\"text\" name=\"q\" "
        "placeholder=\"搜索书名/作者\"><button type=\"submit\">搜索</button></form></div>\n" +
        body +
        "<div class=\"footer\">兰亭书苑 版权所有 本站小说仅供试读，请支持正版。</div>\n"
        "</body>\n</html>\n");
}

SimResponse SimSiteLanting::searchPage(const SimRequest& request,
                                       const SimCatalogue& catalogue) const {
    const std::string keyword = request.queryValue("q");
    const std::vector<SimBook> hits = simFindTitleOrAuthor(catalogue, name(), keyword);
    std::string body = "<div class=\"search-result\">\n<p class=\"tip\">搜索“" +
                       simHtmlEscape(keyword) + "”共找到 " + std::to_string(hits.size()) +
                       " 本书</p>\n<ul class=\"book-list\">\n";
    for (const SimBook& book : hits) body += resultItem(book, catalogue);
    body += "</ul>\n</div>\n";
    return sitePage(simHtmlEscape(keyword) + " - 搜索结果 - 兰亭书苑", "", body);
}

SimResponse SimSiteLanting::bookPage(const SimBook& book, const SimCatalogue& catalogue) const {
    const std::string title = simHtmlEscape(book.title);
    const std::vector<SimIndexedChapter> index = catalogue.index(book.id);
    const std::string latest = simLatestChapterTitle(book, catalogue);
    const std::string meta =
        ogMeta("og:type", "novel") + ogMeta("og:title", book.title) +
        ogMeta("og:description", intro(book)) + ogMeta("og:image", MainUrl + coverPath(book)) +
        ogMeta("og:novel:category", simBookCategory(book)) +
        ogMeta("og:novel:author", book.author) + ogMeta("og:novel:book_name", book.title) +
        ogMeta("og:novel:status", "连载中") + ogMeta("og:novel:latest_chapter_name", latest);
    std::string body = "<div class=\"book-info\">\n<img class=\"cover\" src=\"" + coverPath(book) +
                       "\" alt=\"" + title + "\">\n<h1>" + title +
                       "</h1>\n<p class=\"author\">作者：" + simHtmlEscape(book.author) +
                       "</p>\n<p class=\"words\">" + simWordCount(book) +
                       "</p>\n<div class=\"intro\">" + simHtmlEscape(intro(book)) +
                       "</div>\n</div>\n<div class=\"catalog\">\n<h2>章节目录</h2>\n"
                       "<ul id=\"chapter-list\">\n";
    for (const SimIndexedChapter& entry : index)
        body += "<li><a href=\"" + readPath(book, entry.key) + "\">" +
                simHtmlEscape(entry.chapter.title) + "</a></li>\n";
    body += "</ul>\n</div>\n";
    return sitePage(title + "最新章节 - " + simHtmlEscape(book.author) + " - 兰亭书苑", meta, body);
}

SimResponse SimSiteLanting::chapterPage(const SimBook& book, const SimIndexedChapter& entry) const {
    const SimChapter& chapter = entry.chapter;
    const std::string title = simHtmlEscape(chapter.title);
    std::string nav = "<div class=\"page-nav\">";
    if (entry.previousKey)
        nav += "<a href=\"" + readPath(book, entry.previousKey) + "\">上一章</a>";
    nav += "<a href=\"" + bookPath(book) + "\">目录</a>";
    if (entry.nextKey) nav += "<a href=\"" + readPath(book, entry.nextKey) + "\">下一章</a>";
    nav += "</div>\n";
    const std::string info = "{" + simJsonField("bookId", book.id) + "," +
                             simJsonField("chapterId", entry.key) + "," +
                             simJsonField("v", keyVersion(book.id)) + "," +
                             simJsonField("content", encrypted(book, chapter)) + "}";
    const std::string body =
        "<div class=\"reader\">\n<h1 class=\"title\">" + title +
        "</h1>\n<div id=\"content\" class=\"content\"><p class=\"loading\">正文加载中……</p>"
        "</div>\n" +
        nav + "</div>\n<script>\nvar chapterInfo = " + info +
        ";\n</script>\n<script src=\"/static/js/reader.js\"></script>\n";
    return sitePage(title + " - " + simHtmlEscape(book.title) + " - 兰亭书苑", "", body);
}

std::unique_ptr<SimSite> makeSimSiteLanting() { return std::make_unique<SimSiteLanting>(); }
