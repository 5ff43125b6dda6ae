#include "simsites/simsitetingyu.h"

#include <cstdio>
#include <cstdlib>

#include "simsites/simcatalogue.h"
#include "simsites/simcrypto.h"
#include "simsites/simsourcetext.h"

namespace {

const std::string MainUrl = std::string("http://") + SimSiteTingyu::MainHost;
// Article ids are the book id times this, in hex.
const long ArticleFactor = 97;
// Sessions are a nonce and the start of md5(nonce + SessionSecret): the
// site checks them without keeping any.
const char* const SessionSecret = "tingyu-session-2024";
const size_t NonceDigits = 16;
const size_t TagDigits = 16;

// The book id an article id stands for, or -1.
long idOfArticle(const std::string& aid) {
    if (aid.empty() || aid.size() > 8 ||
        aid.find_first_not_of("0123456789abcdef") != std::string::npos)
        return -1;
    const long value = std::strtol(aid.c_str(), nullptr, 16);
    return value % ArticleFactor == 0 ? value / ArticleFactor : -1;
}

std::string bookPath(const SimBook& book) { return "/book/" + std::to_string(book.id) + "/"; }

std::string catalogPath(const SimBook& book) {
    return "/catalog/" + SimSiteTingyu::articleId(book.id) + ".html";
}

std::string readPath(const SimBook& book, int key) {
    return "/read/" + SimSiteTingyu::articleId(book.id) + "/" + std::to_string(key) + ".html";
}

std::string sessionTag(const std::string& nonce) {
    return simMd5Hex(nonce + SessionSecret).substr(0, TagDigits);
}

// The value of the cookie named name in a Cookie header, or "".
std::string cookieValue(const std::string& header, const std::string& name) {
    size_t start = 0;
    while (start < header.size()) {
        size_t end = header.find(';', start);
        if (end == std::string::npos) end = header.size();
        std::string pair = header.substr(start, end - start);
        pair.erase(0, pair.find_first_not_of(' '));
        if (pair.compare(0, name.size() + 1, name + "=") == 0) return pair.substr(name.size() + 1);
        start = end + 1;
    }
    return std::string();
}

bool hasSession(const SimRequest& request) {
    return SimSiteTingyu::isSession(
        cookieValue(request.header("Cookie"), SimSiteTingyu::SessionCookie));
}

// A page that starts a session unless the request brings one.
SimResponse withSession(SimResponse page, const SimRequest& request) {
    if (!hasSession(request)) {
        const std::string nonce = simRandomHex(NonceDigits / 2);
        page.headers.emplace_back("Set-Cookie", std::string(SimSiteTingyu::SessionCookie) + "=" +
                                                    nonce + sessionTag(nonce) +
                                                    "; path=/; HttpOnly");
    }
    return page;
}

std::string intro(const SimBook& book) {
    return "《" + book.title + "》是" + book.author + "所写的" + simBookCategory(book) +
           "小说，听雨轩提供无弹窗全文阅读。";
}

std::string resultRow(const SimBook& book, const SimCatalogue& catalogue) {
    return "<li><span class=\"s1\">" + simHtmlEscape(simBookCategory(book)) +
           "</span><span class=\"s2\"><a href=\"" + bookPath(book) + "\">" +
           simHtmlEscape(book.title) + "</a></span><span class=\"s3\">" +
           simHtmlEscape(simLatestChapterTitle(book, catalogue)) + "</span><span class=\"s4\">" +
           simHtmlEscape(book.author) + "</span><span class=\"s5\">" + simWordCount(book) +
           "</span></li>\n";
}

}  // namespace

std::string SimSiteTingyu::articleId(int bookId) {
    char hex[24];
    std::snprintf(hex, sizeof hex, "%lx", static_cast<long>(bookId) * ArticleFactor);
    return hex;
}

bool SimSiteTingyu::isSession(const std::string& token) {
    return token.size() == NonceDigits + TagDigits &&
           token.substr(NonceDigits) == sessionTag(token.substr(0, NonceDigits));
}

std::string SimSiteTingyu::bookUrl(const SimBook& book) const { return MainUrl + bookPath(book); }

std::string SimSiteTingyu::chapterUrl(const SimBook& book, int key) const {
    return MainUrl + readPath(book, key);
}

SimResponse SimSiteTingyu::serve(const SimRequest& request, const SimCatalogue& catalogue) const {
    if (request.path == "/search.php") return withSession(searchPage(request, catalogue), request);
    if (std::optional<SimBook> book =
            carriedBook(catalogue, simNumberBetween(request.path, "/book/", "/")))
        return withSession(bookPage(*book, catalogue), request);
    const std::string catalog = "/catalog/";
    if (request.path.compare(0, catalog.size(), catalog) == 0 &&
        request.path.size() > catalog.size() + 5 &&
        request.path.compare(request.path.size() - 5, 5, ".html") == 0) {
        std::optional<SimBook> book =
            carriedBook(catalogue, idOfArticle(request.path.substr(
                                       catalog.size(), request.path.size() - 5 - catalog.size())));
        if (!book) return errorPage(404);
        if (!hasSession(request)) return visitHomeFirstPage();
        return catalogPage(*book, catalogue);
    }
    const std::string read = "/read/";
    const size_t slash = request.path.find('/', read.size());
    if (request.path.compare(0, read.size(), read) == 0 && slash != std::string::npos) {
        std::optional<SimBook> book = carriedBook(
            catalogue, idOfArticle(request.path.substr(read.size(), slash - read.size())));
        const long key = simNumberBetween(request.path.substr(slash), "/", ".html");
        std::optional<SimIndexedChapter> chapter =
            book ? catalogue.chapterByKey(book->id, static_cast<int>(key)) : std::nullopt;
        if (chapter) return chapterPage(*book, *chapter);
    }
    return errorPage(404);
}

SimResponse SimSiteTingyu::sitePage(const std::string& title, const std::string& body) const {
    return htmlPage(
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
        "</title>\n<link rel=\"stylesheet\" href=\"/css/tingyu.css\">\n</head>\n<body>\n"
        "<div class=\"header\"><div class=\"logo\"><a href=\"/\">听雨轩</a></div>\n"
        "<form action=\"/search.php\" method=\"get\"><input type=\"text\" name=\"keyword\">"
        "<input type=\"submit\" value=\"搜索\"></form></div>\n" +
        body +
        "<div class=\"footer\">听雨轩 "
        "本站所有小说均由网友上传，仅供交流。</div>\n</body>\n</html>\n");
}

SimResponse SimSiteTingyu::visitHomeFirstPage() const {
    return htmlPage(
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>访问受限</title>\n"
        "</head>\n<body>\n<div class=\"notice\"><h2>请先访问首页</h2>\n<p>您的访问缺少会话信息，"
        "请先访问<a href=\"/\">听雨轩首页</a>后再打开目录。</p></div>\n</body>\n</html>\n",
        403);
}

SimResponse SimSiteTingyu::searchPage(const SimRequest& request,
                                      const SimCatalogue& catalogue) const {
    const std::string keyword = request.queryValue("keyword");
    const std::vector<SimBook> hits = simFindTitleOrAuthor(catalogue, name(), keyword);
    std::string body = "<div class=\"novelslist2\">\n<h2>“" + simHtmlEscape(keyword) +
                       "”的搜索结果</h2>\n<ul>\n<li class=\"head\"><span class=\"s1\">类别</span>"
                       "<span class=\"s2\">书名</span><span class=\"s3\">最新章节</span>"
                       "<span class=\"s4\">作者</span><span class=\"s5\">字数</span></li>\n";
    for (const SimBook& book : hits) body += resultRow(book, catalogue);
    body += "</ul>\n</div>\n";
    return sitePage("搜索结果_听雨轩", body);
}

SimResponse SimSiteTingyu::bookPage(const SimBook& book, const SimCatalogue& catalogue) const {
    const std::string title = simHtmlEscape(book.title);
    const std::string body =
        "<div id=\"maininfo\">\n<div id=\"info\">\n<h1>" + title + "</h1>\n<p>作者：" +
        simHtmlEscape(book.author) + "</p>\n<p>类别：" + simHtmlEscape(simBookCategory(book)) +
        "</p>\n<p>字数：" + simWordCount(book) + "</p>\n<p>最新章节：" +
        simHtmlEscape(simLatestChapterTitle(book, catalogue)) + "</p>\n</div>\n<div id=\"intro\">" +
        simHtmlEscape(intro(book)) +
        "</div>\n</div>\n<div class=\"readbtn\"><a href=\"javascript:readCatalog();\">查看目录</a>"
        "</div>\n<script>\nvar articleid = \"" +
        articleId(book.id) +
        "\";\nsessionStorage.setItem(\"articleid\", articleid);\nfunction readCatalog() { "
        "location.href = \"/catalog/\" + articleid + \".html\"; }\n</script>\n";
    return sitePage(title + "_" + simHtmlEscape(book.author) + "_听雨轩", body);
}

SimResponse SimSiteTingyu::catalogPage(const SimBook& book, const SimCatalogue& catalogue) const {
    const std::string title = simHtmlEscape(book.title);
    std::string body =
        "<div class=\"box_con\">\n<div id=\"list\">\n<dl>\n<dt>《" + title + "》正文</dt>\n";
    for (const SimIndexedChapter& entry : catalogue.index(book.id))
        body += "<dd><a href=\"javascript:;\" data-cid=\"" + std::to_string(entry.key) + "\">" +
                simHtmlEscape(entry.chapter.title) + "</a></dd>\n";
    body +=
        "</dl>\n</div>\n</div>\n<script>\n$('#list a').click(function () { location.href = "
        "'/read/' + sessionStorage.getItem('articleid') + '/' + $(this).data('cid') + "
        "'.html'; });\n</script>\n";
    return sitePage(title + "目录_听雨轩", body);
}

SimResponse SimSiteTingyu::chapterPage(const SimBook& book, const SimIndexedChapter& entry) const {
    const std::string title = simHtmlEscape(entry.chapter.title);
    std::string text;
    bool tipped = false;
    for (const std::string& paragraph : simParagraphs(entry.chapter.html)) {
        text += "<p>" + paragraph + "</p>\n";
        if (!tipped) text += std::string("<p class=\"tip\">") + TipLine + "</p>\n";
        tipped = true;
    }
    std::string nav = "<div class=\"bottem\">";
    if (entry.previousKey)
        nav += "<a href=\"" + std::to_string(entry.previousKey) + ".html\">上一章</a> ";
    nav += "<a href=\"" + catalogPath(book) + "\">目录</a>";
    if (entry.nextKey) nav += " <a href=\"" + std::to_string(entry.nextKey) + ".html\">下一章</a>";
    nav += "</div>\n";
    return sitePage(title + "_" + simHtmlEscape(book.title) + "_听雨轩",
                    "<div class=\"bookname\"><h1>" + title + "</h1></div>\n<div id=\"content\">\n" +
                        text + "</div>\n" + nav);
}

std::unique_ptr<SimSite> makeSimSiteTingyu() { return std::make_unique<SimSiteTingyu>(); }
