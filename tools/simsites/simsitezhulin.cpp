#include "simsites/simsitezhulin.h"

#include <cstring>

#include "simsites/simcatalogue.h"
#include "simsites/simsourcetext.h"

namespace {

const std::string MainUrl = std::string("http://") + SimSiteZhulin::MainHost;
// Keys are the book id times this, in base 36 after a 'z': nothing a reader
// could guess from the id.
const long KeyFactor = 7919;
const char* const Digits36 = "0123456789abcdefghijklmnopqrstuvwxyz";

// The book id a key stands for, or -1.
long idOfKey(const std::string& key) {
    if (key.size() < 2 || key.size() > 9 || key[0] != 'z') return -1;
    long value = 0;
    for (size_t i = 1; i < key.size(); ++i) {
        const char* digit = key[i] == '\0' ? nullptr : std::strchr(Digits36, key[i]);
        if (!digit) return -1;
        value = value * 36 + (digit - Digits36);
    }
    return value % KeyFactor == 0 ? value / KeyFactor : -1;
}

std::string bookPath(const SimBook& book) { return "/book/" + std::to_string(book.id) + ".html"; }

std::string coverPath(const SimBook& book) { return "/cover/" + std::to_string(book.id) + ".jpg"; }

std::string intro(const SimBook& book) {
    return "《" + book.title + "》由" + book.author + "所著，竹林小说免费提供全文在线阅读。";
}

std::string resultRow(const SimBook& book, size_t row, const SimCatalogue& catalogue) {
    const std::string title = simHtmlEscape(book.title);
    const std::string author = simHtmlEscape(book.author);
    // The site's two templates: the newer marks the author with a class,
    // the older only with emphasis.
    const std::string authorMarkup =
        row % 2 == 0 ? "<span class=\"author\">" + author + "</span>" : "<em>" + author + "</em>";
    return "<li>\n<div class=\"pic\"><a href=\"" + bookPath(book) + "\"><img src=\"" +
           coverPath(book) + "\" alt=\"" + title +
           "\"></a></div>\n<div class=\"bookinfo\">\n<h4 class=\"bookname\"><a href=\"" +
           bookPath(book) + "\">" + title + "</a></h4>\n<div class=\"cat\"><span class=\"sort\">" +
           simHtmlEscape(simBookCategory(book)) +
           "</span> | <span class=\"state\">连载中</span></div>\n<p class=\"line\">作者：" +
           authorMarkup + " <span class=\"words\">" + simWordCount(book) +
           "</span></p>\n<p class=\"latest\">最新：" +
           simHtmlEscape(simLatestChapterTitle(book, catalogue)) + "</p>\n<p class=\"intro\">" +
           simHtmlEscape(intro(book)) + "</p>\n</div>\n</li>\n";
}

}  // namespace

std::string SimSiteZhulin::bookKey(int bookId) {
    long value = static_cast<long>(bookId) * KeyFactor;
    std::string digits;
    do {
        digits.insert(digits.begin(), Digits36[value % 36]);
        value /= 36;
    } while (value > 0);
    return "z" + digits;
}

std::string SimSiteZhulin::bookUrl(const SimBook& book) const { return MainUrl + bookPath(book); }

std::string SimSiteZhulin::chapterUrl(const SimBook& book, int key) const {
    return MainUrl + "/read/" + bookKey(book.id) + "/" + std::to_string(key) + ".html";
}

SimResponse SimSiteZhulin::serve(const SimRequest& request, const SimCatalogue& catalogue) const {
    if (request.path == "/search.html") return searchPage(request, catalogue);
    if (std::optional<SimBook> book =
            carriedBook(catalogue, simNumberBetween(request.path, "/book/", ".html")))
        return bookPage(*book, catalogue);
    const std::string toc = "/toc/";
    if (request.path.compare(0, toc.size(), toc) == 0 && request.path.size() > toc.size() + 5 &&
        request.path.compare(request.path.size() - 5, 5, ".html") == 0) {
        const std::string key =
            request.path.substr(toc.size(), request.path.size() - 5 - toc.size());
        if (std::optional<SimBook> book = carriedBook(catalogue, idOfKey(key)))
            return tocPage(*book, catalogue);
        return errorPage(404);
    }
    const std::string read = "/read/";
    const size_t slash = request.path.find('/', read.size());
    if (request.path.compare(0, read.size(), read) == 0 && slash != std::string::npos) {
        std::optional<SimBook> book =
            carriedBook(catalogue, idOfKey(request.path.substr(read.size(), slash - read.size())));
        const long key = simNumberBetween(request.path.substr(slash), "/", ".html");
        std::optional<SimIndexedChapter> chapter =
            book ? catalogue.chapterByKey(book->id, static_cast<int>(key)) : std::nullopt;
        if (chapter) return chapterPage(*book, *chapter);
    }
    return errorPage(404);
}

SimResponse SimSiteZhulin::sitePage(const std::string& title, const std::string& body) const {
    return htmlPage(
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
        "</title>\n<meta name=\"keywords\" content=\"竹林小说,免费小说,小说阅读\">\n"
        "<link rel=\"stylesheet\" href=\"/css/zhulin.css\">\n</head>\n<body>\n"
        "<div class=\"top\"><div class=\"logo\"><a href=\"/\">竹林小说</a></div>\n"
        "<form class=\"so\" action=\"/search.html\" method=\"get\"><input name=\"searchkey\" "
        "type=\"text\" placeholder=\"输入书名或作者\"><input type=\"submit\" value=\"搜索\">"
        "</form></div>\n<div class=\"nav\"><a href=\"/\">首页</a><a href=\"/sort/1/\">玄幻</a>"
        "<a href=\"/sort/2/\">仙侠</a><a href=\"/top/\">排行</a></div>\n" +
        body +
        "<div class=\"footer\">竹林小说 本站所有小说均来自互联网，如有侵权请联系删除。</div>\n"
        "</body>\n</html>\n");
}

SimResponse SimSiteZhulin::searchPage(const SimRequest& request,
                                      const SimCatalogue& catalogue) const {
    const std::string keyword = request.queryValue("searchkey");
    const std::vector<SimBook> hits = simFindTitleOrAuthor(catalogue, name(), keyword);
    std::string body = "<div class=\"search-title\">“" + simHtmlEscape(keyword) + "”的搜索结果（" +
                       std::to_string(hits.size()) +
                       "）</div>\n<div class=\"result-list\">\n<ul>\n";
    for (size_t i = 0; i < hits.size(); ++i) body += resultRow(hits[i], i, catalogue);
    if (hits.empty()) body += "<li class=\"none\">暂无搜索结果</li>\n";
    body += "</ul>\n</div>\n";
    return sitePage("搜索结果-竹林小说", body);
}

SimResponse SimSiteZhulin::bookPage(const SimBook& book, const SimCatalogue& catalogue) const {
    const std::string title = simHtmlEscape(book.title);
    // The index address is made by a script from data-bid, never written
    // out.
    std::string body =
        "<div class=\"box\">\n<div id=\"fmimg\"><img src=\"" + coverPath(book) + "\" alt=\"" +
        title + "\"></div>\n<div id=\"info\" data-bid=\"" + bookKey(book.id) + "\">\n<h1>" + title +
        "</h1>\n<p>作者：" + simHtmlEscape(book.author) + "</p>\n<p>分类：<span class=\"sort\">" +
        simHtmlEscape(simBookCategory(book)) +
        "</span> 状态：<span class=\"state\">连载中</span></p>\n<p>字数：" + simWordCount(book) +
        "</p>\n<p>最新：" + simHtmlEscape(simLatestChapterTitle(book, catalogue)) +
        "</p>\n</div>\n<div id=\"intro\">" + simHtmlEscape(intro(book)) +
        "</div>\n<div class=\"readbtn\"><a href=\"javascript:void(0)\" "
        "onclick=\"readBook()\">开始阅读</a></div>\n</div>\n<script>function readBook(){"
        "location.href='/toc/'+document.getElementById('info').dataset.bid+'.html';}</script>\n";
    return sitePage(title + "_" + simHtmlEscape(book.author) + "_竹林小说", body);
}

SimResponse SimSiteZhulin::tocPage(const SimBook& book, const SimCatalogue& catalogue) const {
    const std::string title = simHtmlEscape(book.title);
    const std::string key = bookKey(book.id);
    std::string body =
        "<div class=\"listmain\">\n<h2>《" + title + "》正文</h2>\n<ul id=\"chapters\">\n";
    for (const SimIndexedChapter& entry : catalogue.index(book.id))
        body += "<li><a href=\"../read/" + key + "/" + std::to_string(entry.key) + ".html\">" +
                simHtmlEscape(entry.chapter.title) + "</a></li>\n";
    body += "</ul>\n<div class=\"back\"><a href=\"" + bookPath(book) +
            "\">返回书页</a></div>\n</div>\n";
    return sitePage(title + "章节目录_竹林小说", body);
}

SimResponse SimSiteZhulin::chapterPage(const SimBook& book, const SimIndexedChapter& entry) const {
    const SimChapter& chapter = entry.chapter;
    const std::vector<std::string> paragraphs = simParagraphs(chapter.html);
    std::string text;
    if (entry.key % 2 == 1) {
        text = "<div id=\"txt\">\n";
        for (const std::string& p : paragraphs) text += "<p>" + p + "</p>\n";
    } else {
        text = "<div class=\"txt\" id=\"booktxt\">\n";
        for (const std::string& p : paragraphs) text += p + "<br />\n";
    }
    text += "</div>\n";
    std::string nav = "<div class=\"page\">";
    if (entry.previousKey)
        nav += "<a href=\"" + std::to_string(entry.previousKey) + ".html\">上一章</a> ";
    nav += "<a href=\"../../toc/" + bookKey(book.id) + ".html\">目录</a>";
    if (entry.nextKey) nav += " <a href=\"" + std::to_string(entry.nextKey) + ".html\">下一章</a>";
    nav += "</div>\n";
    const std::string title = simHtmlEscape(chapter.title);
    return sitePage(title + "_" + simHtmlEscape(book.title) + "_竹林小说",
                    "<div class=\"reader\">\n<h1>" + title + "</h1>\n" + text + nav + "</div>\n");
}

std::unique_ptr<SimSite> makeSimSiteZhulin() { return std::make_unique<SimSiteZhulin>(); }
