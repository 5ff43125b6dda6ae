#include "simsites/simsitewanjuan.h"

#include <algorithm>
#include <cstdint>

#include "simsites/simcatalogue.h"
#include "simsites/simcovers.h"
#include "simsites/simsourcetext.h"

namespace {

using List = SimSiteWanjuan::List;
using ListKind = SimSiteWanjuan::ListKind;

const std::string MainUrl = std::string("http://") + SimSiteWanjuan::MainHost;
const char* const SortFolder = "/sort/";
const char* const TopFolder = "/top/";
const char* const CoverFolder = "/cover/";

std::string bookPath(const SimBook& book) { return "/book/" + std::to_string(book.id) + "/"; }

std::string coverPath(const SimBook& book) {
    return CoverFolder + std::to_string(book.id) + "." + simCoverOf(book.id).extension;
}

SimResponse coverImage(const SimBook& book) {
    SimResponse response;
    response.contentType = simCoverOf(book.id).contentType;
    response.body = simCoverOf(book.id).bytes;
    return response;
}

std::string folderOf(const List& list) {
    return list.kind == ListKind::Category ? SortFolder : TopFolder;
}

std::string listPath(const List& list, int page, bool searchLayout) {
    return folderOf(list) + list.slug + "/" + std::to_string(page) + ".html" +
           (searchLayout ? std::string("?") + SimSiteWanjuan::SearchLayoutQuery : "");
}

bool asksSearchLayout(const SimRequest& request) {
    const std::string query = SimSiteWanjuan::SearchLayoutQuery;
    const size_t eq = query.find('=');
    return request.queryValue(query.substr(0, eq)) == query.substr(eq + 1);
}

long wordsOf(const SimBook& book) {
    return book.size.empty() ? 0 : std::max(0L, simNumber(book.size));
}

std::string statusOf(const SimBook& book) {
    return SimSiteWanjuan::finished(book.id) ? "完本" : "连载";
}

std::string intro(const SimBook& book) {
    return "《" + book.title + "》是" + book.author + "的" + simBookCategory(book) +
           "作品，万卷书屋收录全文，欢迎阅读。";
}

// What a list orders its books by, the highest first.
long rankingKey(SimSiteWanjuan::Order order, const SimBook& book) {
    switch (order) {
        case SimSiteWanjuan::Order::Popularity:
            return SimSiteWanjuan::popularity(book.id);
        case SimSiteWanjuan::Order::Newest:
            return book.id;
        case SimSiteWanjuan::Order::Words:
            return wordsOf(book);
        case SimSiteWanjuan::Order::Catalogue:
            break;
    }
    return 0;
}

// The books of a list in the list's order.
std::vector<SimBook> booksOf(const List& list, const SimCatalogue& catalogue) {
    std::vector<SimBook> books;
    for (const SimBook& book : catalogue.books()) {
        if (list.kind == ListKind::Category && simBookCategory(book) != list.title) continue;
        if (list.finishedOnly && !SimSiteWanjuan::finished(book.id)) continue;
        books.push_back(book);
    }
    std::stable_sort(books.begin(), books.end(), [&list](const SimBook& a, const SimBook& b) {
        return rankingKey(list.order, a) > rankingKey(list.order, b);
    });
    return books;
}

const List* listAt(const std::string& folder, const std::string& slug) {
    for (const List& list : SimSiteWanjuan::lists())
        if (folderOf(list) == folder && slug == list.slug) return &list;
    return nullptr;
}

// The latest chapter as a link relative to the site's root; a book without
// chapters links its own page, so every item has the same markup.
std::string latestLink(const SimBook& book, const SimCatalogue& catalogue) {
    const std::optional<SimIndexedChapter> last = catalogue.latestChapter(book.id);
    const std::string href =
        last ? bookPath(book) + std::to_string(last->key) + ".html" : bookPath(book);
    return "<a href=\"" + href + "\">" + simHtmlEscape(simLatestChapterTitle(book, catalogue)) +
           "</a>";
}

// One book in the layout of the list pages: the cover loaded lazily, the
// tags each in a span.
std::string listItem(const SimBook& book, int rank, const SimCatalogue& catalogue) {
    const std::string title = simHtmlEscape(book.title);
    const std::string link = "<a href=\"" + bookPath(book) + "\">";
    return "<li>\n<div class=\"pic\">" + link +
           "<img class=\"lazy\" src=\"/static/img/loading.gif\" data-src=\"" + coverPath(book) +
           "\" alt=\"" + title + "\"></a></div>\n<div class=\"txt\">\n<h4><em class=\"num\">" +
           std::to_string(rank) + "</em>" + link + title + "</a></h4>\n<p class=\"tags\"><span>" +
           simHtmlEscape(simBookCategory(book)) + "</span><span>" + statusOf(book) +
           "</span></p>\n<p class=\"meta\"><span class=\"author\">" + simHtmlEscape(book.author) +
           "</span><i>|</i><span class=\"words\">" + simWordCount(book) +
           "</span><i>|</i><span class=\"hot\">人气 " +
           std::to_string(SimSiteWanjuan::popularity(book.id)) + "</span></p>\n<p class=\"desc\">" +
           simHtmlEscape(intro(book)) + "</p>\n<p class=\"update\">更新至：" +
           latestLink(book, catalogue) + "</p>\n</div>\n</li>\n";
}

// One book in the layout of the search page.
std::string resultItem(const SimBook& book, const SimCatalogue& catalogue) {
    const std::string title = simHtmlEscape(book.title);
    const std::string link = "<a href=\"" + bookPath(book) + "\">";
    return "<div class=\"result-item\">\n<div class=\"result-cover\">" + link + "<img src=\"" +
           coverPath(book) + "\" alt=\"" + title +
           "\"></a></div>\n<div class=\"result-info\">\n<h3 class=\"result-title\">" + link +
           title + "</a></h3>\n<p class=\"result-meta\">作者：<span class=\"author\">" +
           simHtmlEscape(book.author) + "</span> 分类：<span class=\"category\">" +
           simHtmlEscape(simBookCategory(book)) + "</span> 状态：<span class=\"status\">" +
           statusOf(book) + "</span> 字数：<span class=\"words\">" + simWordCount(book) +
           "</span></p>\n<p class=\"result-intro\">" + simHtmlEscape(intro(book)) +
           "</p>\n<p class=\"result-latest\">最新章节：" + latestLink(book, catalogue) +
           "</p>\n</div>\n</div>\n";
}

std::string pager(const List& list, int page, int pages, bool searchLayout) {
    std::string html = "<div class=\"pager\">";
    if (page > 1) html += "<a href=\"" + listPath(list, page - 1, searchLayout) + "\">上一页</a>";
    html +=
        "<span class=\"current\">" + std::to_string(page) + "/" + std::to_string(pages) + "</span>";
    if (page < pages)
        html += "<a href=\"" + listPath(list, page + 1, searchLayout) + "\">下一页</a>";
    return html + "</div>\n";
}

std::string navigation() {
    std::string nav = "<nav class=\"nav\"><a href=\"/\">首页</a>";
    for (const List& list : SimSiteWanjuan::lists())
        nav += "<a href=\"" + listPath(list, 1, false) + "\">" + list.title + "</a>";
    return nav + "</nav>\n";
}

}  // namespace

const std::vector<List>& SimSiteWanjuan::lists() {
    using Order = SimSiteWanjuan::Order;
    static const std::vector<List> all = {
        {ListKind::Category, "xuanhuan", "玄幻奇幻", Order::Catalogue, false},
        {ListKind::Category, "wuxia", "武侠仙侠", Order::Catalogue, false},
        {ListKind::Category, "dushi", "都市言情", Order::Catalogue, false},
        {ListKind::Category, "lishi", "历史军事", Order::Catalogue, false},
        {ListKind::Category, "kehuan", "科幻灵异", Order::Catalogue, false},
        {ListKind::Ranking, "renqi", "人气榜", Order::Popularity, false},
        {ListKind::Ranking, "xinshu", "新书榜", Order::Newest, false},
        {ListKind::Ranking, "wanben", "完本榜", Order::Words, true},
    };
    return all;
}

std::string SimSiteWanjuan::listUrl(const List& list, int page, bool searchLayout) {
    return MainUrl + listPath(list, page, searchLayout);
}

long SimSiteWanjuan::popularity(int bookId) {
    // Knuth's multiplicative hash spreads neighbouring ids far apart, so the
    // ranking is no plain order of ids.
    const uint32_t mixed = static_cast<uint32_t>(bookId) * 2654435761u;
    return 10000 + static_cast<long>(mixed % 90000u);
}

bool SimSiteWanjuan::finished(int bookId) { return bookId % 3 == 0; }

std::string SimSiteWanjuan::bookUrl(const SimBook& book) const { return MainUrl + bookPath(book); }

std::string SimSiteWanjuan::chapterUrl(const SimBook& book, int key) const {
    return MainUrl + bookPath(book) + std::to_string(key) + ".html";
}

SimResponse SimSiteWanjuan::serve(const SimRequest& request, const SimCatalogue& catalogue) const {
    if (request.path == "/search.html") return searchPage(request, catalogue);
    for (const char* folder : {SortFolder, TopFolder}) {
        const std::string prefix = folder;
        if (request.path.compare(0, prefix.size(), prefix) != 0) continue;
        const size_t slash = request.path.find('/', prefix.size());
        if (slash == std::string::npos) return errorPage(404);
        const List* list =
            listAt(prefix, request.path.substr(prefix.size(), slash - prefix.size()));
        const long page = simNumberBetween(request.path.substr(slash), "/", ".html");
        if (!list || page < 1) return errorPage(404);
        return listPage(request, *list, static_cast<int>(page), catalogue);
    }
    long id = -1, key = -1;
    if (simNumberPair(request.path, "/book/", ".html", id, key)) {
        std::optional<SimBook> book = carriedBook(catalogue, id);
        std::optional<SimIndexedChapter> chapter =
            book ? catalogue.chapterByKey(book->id, static_cast<int>(key)) : std::nullopt;
        if (!chapter) return errorPage(404);
        return chapterPage(*book, *chapter);
    }
    if (std::optional<SimBook> book =
            carriedBook(catalogue, simNumberBetween(request.path, "/book/", "/")))
        return bookPage(*book, catalogue);
    for (const SimCover& cover : simCovers()) {
        std::optional<SimBook> book = carriedBook(
            catalogue,
            simNumberBetween(request.path, CoverFolder, std::string(".") + cover.extension));
        if (book && request.path == coverPath(*book)) return coverImage(*book);
    }
    return errorPage(404);
}

SimResponse SimSiteWanjuan::sitePage(const std::string& title, const std::string& body) const {
    return htmlPage(
        "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
        title +
        "</title>\n<link rel=\"stylesheet\" href=\"/static/css/wanjuan.css\">\n</head>\n<body>\n"
        "<header class=\"header\"><a class=\"logo\" href=\"/\">万卷书屋</a>\n"
        "<form class=\"search\" action=\"/search.html\" method=\"get\"><input type=\"text\" "
        "name=\"keyword\" placeholder=\"书名/作者\"><button type=\"submit\">搜索</button></form>\n"
        "</header>\n" +
        navigation() + "<main class=\"main\">\n" + body +
        "</main>\n<footer class=\"footer\">万卷书屋 &copy; 2024 "
        "本站小说均由网友上传，如有侵权请联系删除。</footer>\n"
        "<script src=\"/static/js/lazyload.js\"></script>\n</body>\n</html>\n");
}

SimResponse SimSiteWanjuan::searchPage(const SimRequest& request,
                                       const SimCatalogue& catalogue) const {
    const std::string keyword = request.queryValue("keyword");
    const std::vector<SimBook> hits = simFindTitleOrAuthor(catalogue, name(), keyword);
    std::string body = "<div class=\"search-tip\">搜索“" + simHtmlEscape(keyword) + "”，共找到 " +
                       std::to_string(hits.size()) + " 本书</div>\n<div class=\"result-list\">\n";
    for (const SimBook& book : hits) body += resultItem(book, catalogue);
    body += "</div>\n";
    if (hits.empty()) body += "<p class=\"empty\">没有找到相关书籍，请换个关键词试试。</p>\n";
    return sitePage(simHtmlEscape(keyword) + "_搜索结果_万卷书屋", body);
}

SimResponse SimSiteWanjuan::listPage(const SimRequest& request, const List& list, int page,
                                     const SimCatalogue& catalogue) const {
    const bool searchLayout = asksSearchLayout(request);
    const std::vector<SimBook> books = booksOf(list, catalogue);
    const int pages =
        std::max(1, (static_cast<int>(books.size()) + ListPageSize - 1) / ListPageSize);
    const size_t first = static_cast<size_t>(page - 1) * ListPageSize;
    std::string items;
    for (size_t i = first; i < books.size() && i < first + ListPageSize; ++i)
        items += searchLayout ? resultItem(books[i], catalogue)
                              : listItem(books[i], static_cast<int>(i) + 1, catalogue);
    std::string body = "<div class=\"list-head\"><h2>" + std::string(list.title) + "</h2></div>\n" +
                       (searchLayout ? "<div class=\"result-list\">\n" + items + "</div>\n"
                                     : "<ul class=\"rank-list\">\n" + items + "</ul>\n");
    body += items.empty() ? "<p class=\"empty\">没有更多了</p>\n"
                          : pager(list, page, pages, searchLayout);
    return sitePage(std::string(list.title) + "_第" + std::to_string(page) + "页_万卷书屋", body);
}

SimResponse SimSiteWanjuan::bookPage(const SimBook& book, const SimCatalogue& catalogue) const {
    const std::string title = simHtmlEscape(book.title);
    std::string latest = "暂无章节";
    const std::vector<SimIndexedChapter> index = catalogue.index(book.id);
    if (!index.empty())
        latest = "<a href=\"" + std::to_string(index.back().key) + ".html\">" +
                 simHtmlEscape(index.back().chapter.title) + "</a>";
    std::string body =
        "<div class=\"book-info\">\n<div class=\"book-cover\"><img src=\"" + coverPath(book) +
        "\" alt=\"" + title + "\"></div>\n<div class=\"book-meta\">\n<h1 class=\"book-name\">" +
        title + "</h1>\n<p class=\"book-author\">作者：" + simHtmlEscape(book.author) +
        "</p>\n<p class=\"book-tags\"><span>" + simHtmlEscape(simBookCategory(book)) +
        "</span><span>" + statusOf(book) + "</span></p>\n<p class=\"book-words\">字数：" +
        simWordCount(book) + "</p>\n<p class=\"book-latest\">最新章节：" + latest +
        "</p>\n</div>\n<div class=\"book-intro\">" + simHtmlEscape(intro(book)) +
        "</div>\n</div>\n<div class=\"book-catalog\">\n<h2>《" + title +
        "》章节目录</h2>\n<ul class=\"chapter-list\">\n";
    for (const SimIndexedChapter& entry : index)
        body += "<li><a href=\"" + std::to_string(entry.key) + ".html\">" +
                simHtmlEscape(entry.chapter.title) + "</a></li>\n";
    body += "</ul>\n</div>\n";
    return sitePage(title + "_" + simHtmlEscape(book.author) + "_万卷书屋", body);
}

SimResponse SimSiteWanjuan::chapterPage(const SimBook& book, const SimIndexedChapter& entry) const {
    const std::string title = simHtmlEscape(entry.chapter.title);
    std::string text;
    for (const std::string& paragraph : simParagraphs(entry.chapter.html))
        text += "<p>" + paragraph + "</p>\n";
    std::string nav = "<div class=\"chapter-nav\">";
    if (entry.previousKey)
        nav += "<a href=\"" + std::to_string(entry.previousKey) + ".html\">上一章</a>";
    nav += "<a href=\"./\">目录</a>";
    if (entry.nextKey) nav += "<a href=\"" + std::to_string(entry.nextKey) + ".html\">下一章</a>";
    nav += "</div>\n";
    return sitePage(title + "_" + simHtmlEscape(book.title) + "_万卷书屋",
                    "<div class=\"reader\">\n<h1 class=\"chapter-title\">" + title +
                        "</h1>\n<div id=\"chapter-content\">\n" + text + "</div>\n" + nav +
                        "</div>\n");
}

std::unique_ptr<SimSite> makeSimSiteWanjuan() { return std::make_unique<SimSiteWanjuan>(); }
