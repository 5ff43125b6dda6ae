#include "simsites/simsiteyisou.h"

#include <algorithm>

#include "simsites/simcatalogue.h"
#include "text/gbk.h"

namespace {

const std::string MainUrl = std::string("http://") + SimSiteYisou::Host + "/";
const int ChaptersPerVolume = 30;
const int RecentChapters = 5;

std::string bookPageUrl(int bookId) { return MainUrl + "book/" + std::to_string(bookId) + ".html"; }

std::string indexUrl(int bookId) { return MainUrl + "du/" + std::to_string(bookId) + ".html"; }

std::string chapterAddress(int bookId, int key) {
    return MainUrl + "du/" + std::to_string(bookId) + "/" + std::to_string(key) + ".html";
}

// The site states an unknown word count as 0.
std::string wordCount(const SimBook& book) { return book.size.empty() ? "0" : book.size; }

std::string pageHead(const std::string& title) {
    return "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
           "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
           "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n"
           "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\" />\n<title>" +
           title + "</title>\n<link rel=\"stylesheet\" href=\"" + MainUrl +
           "css/style.css\" type=\"text/css\" />\n</head>\n<body>\n<div class=\"header\">"
           "<a href=\"" +
           MainUrl + "\">宜搜小说网</a> | <a href=\"" + MainUrl + "top/\">排行榜</a> | <a href=\"" +
           MainUrl + "full/\">全本小说</a></div>\n";
}

std::string pageFoot() {
    return "<div class=\"footer\">\n<p>本站所有小说为转载作品，所有章节均由网友上传，转载至本站只是"
           "为了宣传，让更多读者欣赏。</p>\n<p>Copyright &copy; 2012 宜搜小说网 All Rights "
           "Reserved.</p>\n</div>\n</body>\n</html>\n";
}

std::string searchBox(const std::string& keyword) {
    return "<div class=\"search\">\n<form action=\"" + MainUrl +
           "modules/article/search.php\" method=\"get\">\n<input type=\"text\" "
           "name=\"searchkey\" value=\"" +
           simHtmlEscape(keyword) +
           "\" />\n<input type=\"submit\" value=\"搜 索\" />\n</form>\n</div>\n";
}

std::string dateOf(int number) {
    int month = 1 + (number / 28) % 12;
    int day = 1 + number % 28;
    return "12-" + std::string(month < 10 ? "0" : "") + std::to_string(month) + "-" +
           (day < 10 ? "0" : "") + std::to_string(day);
}

// One row of the result table. Its second cell links to the chapter index
// and opens it in a new window; a book without chapters links to its own
// page there instead.
std::string resultRow(const SimBook& book, const SimCatalogue& catalogue) {
    const std::optional<SimIndexedChapter> last = catalogue.latestChapter(book.id);
    std::string latest = last ? "<a href=\"" + indexUrl(book.id) + "\" target=\"_blank\">" +
                                    last->chapter.title + "</a>"
                              : "<a href=\"" + bookPageUrl(book.id) + "\">暂无章节</a>";
    return "<tr>\n  <td class=\"odd\"><a href=\"" + bookPageUrl(book.id) + "\">" + book.title +
           "</a></td>\n  <td class=\"even\">" + latest + "</td>\n  <td class=\"odd\">" +
           book.author + "</td>\n  <td class=\"even\">" + wordCount(book) +
           "</td>\n  <td class=\"odd\" align=\"center\">" + dateOf(book.chapterCount) +
           "</td>\n  <td class=\"even\" align=\"center\">连载中</td>\n</tr>\n";
}

// The books whose title or author contains the keyword, in catalogue order.
std::vector<SimBook> findBooks(const SimCatalogue& catalogue, const std::string& site,
                               const std::string& keyword) {
    std::vector<SimBook> hits = catalogue.find(site, SimCatalogue::Field::Title, keyword);
    for (const SimBook& book : catalogue.find(site, SimCatalogue::Field::Author, keyword))
        if (std::none_of(hits.begin(), hits.end(),
                         [&](const SimBook& b) { return b.id == book.id; }))
            hits.push_back(book);
    std::stable_sort(hits.begin(), hits.end(),
                     [](const SimBook& a, const SimBook& b) { return a.id < b.id; });
    return hits;
}

std::string indexItem(const std::string& url, const std::string& title) {
    return "<li><a href=\"" + url + "\">" + title + "</a></li>\n";
}

// The site's own links that close the chapter list.
std::string siteLinks(const SimBook& book) {
    return indexItem(MainUrl, "宜搜小说网 www.yisou.com 无弹窗全文阅读") +
           indexItem(bookPageUrl(book.id), book.title + "最新章节") +
           indexItem(MainUrl + "top/", "热门小说排行榜");
}

std::string recentChapters(const SimBook& book, const std::vector<SimIndexedChapter>& index) {
    std::string html = "<div class=\"recent\">\n<h3>最近更新</h3>\n<ul>\n";
    for (size_t i = index.size(); i > 0 && i + RecentChapters > index.size(); --i)
        html += indexItem(chapterAddress(book.id, index[i - 1].key), index[i - 1].chapter.title);
    return html + "</ul>\n</div>\n";
}

}  // namespace

std::string SimSiteYisou::bookUrl(const SimBook& book) const { return indexUrl(book.id); }

std::string SimSiteYisou::chapterUrl(const SimBook& book, int key) const {
    return chapterAddress(book.id, key);
}

SimResponse SimSiteYisou::serve(const SimRequest& request, const SimCatalogue& catalogue) const {
    if (request.path == "/modules/article/search.php") return searchPage(request, catalogue);
    long id = -1, key = -1;
    if (simNumberPair(request.path, "/du/", ".html", id, key)) {
        std::optional<SimBook> book = carriedBook(catalogue, id);
        std::optional<SimIndexedChapter> chapter =
            book ? catalogue.chapterByKey(book->id, static_cast<int>(key)) : std::nullopt;
        if (!chapter) return errorPage(404);
        return chapterPage(*book, *chapter);
    }
    if (std::optional<SimBook> book =
            carriedBook(catalogue, simNumberBetween(request.path, "/du/", ".html")))
        return indexPage(*book, catalogue);
    if (std::optional<SimBook> book =
            carriedBook(catalogue, simNumberBetween(request.path, "/book/", ".html")))
        return bookPage(*book, catalogue);
    return errorPage(404);
}

SimResponse SimSiteYisou::searchPage(const SimRequest& request,
                                     const SimCatalogue& catalogue) const {
    const std::string keyword = gbkToUtf8(request.queryValue("searchkey"));
    std::vector<SimBook> books = findBooks(catalogue, name(), keyword);
    if (books.size() == 1) return bookPage(books[0], catalogue);
    return resultTable(keyword, books, catalogue);
}

SimResponse SimSiteYisou::resultTable(const std::string& keyword, const std::vector<SimBook>& books,
                                      const SimCatalogue& catalogue) const {
    std::string html =
        pageHead("搜索结果 - 宜搜小说网") + searchBox(keyword) +
        "<div class=\"main\">\n<table class=\"grid\" width=\"100%\" align=\"center\">\n"
        "<caption>搜索“" +
        simHtmlEscape(keyword) +
        "”的结果</caption>\n<tr align=\"center\">\n  <th>文章名称</th>\n"
        "  <th>最新章节</th>\n  <th>作者</th>\n  <th>字数</th>\n"
        "  <th>更新</th>\n  <th>状态</th>\n</tr>\n";
    for (const SimBook& book : books)
        if (book.chapterCount > 0) html += resultRow(book, catalogue);
    for (const SimBook& book : books)
        if (book.chapterCount == 0) html += resultRow(book, catalogue);
    html += "</table>\n";
    if (books.empty()) html += "<p class=\"notice\">对不起，没有找到相关的小说。</p>\n";
    return htmlPage(html + "<div class=\"pages\">共 " + std::to_string(books.size()) +
                    " 本</div>\n</div>\n" + pageFoot());
}

SimResponse SimSiteYisou::bookPage(const SimBook& book, const SimCatalogue&) const {
    std::string html =
        pageHead(book.title + " - 宜搜小说网") +
        "<div class=\"bookinfo m10 clearfix\">\n<div class=\"info\">\n<div class=\"state\"><img "
        "src=\"" +
        MainUrl + "images/state_lz.gif\" /> </div>\n<p><a href=\"" + bookPageUrl(book.id) + "\">" +
        book.title + "(" + book.author + ")</a></p>\n<p class=\"stats\">作者：" + book.author +
        "　总字数：" + wordCount(book) + " 总点击：" + std::to_string(book.id % 9973) +
        "　总推荐：" + std::to_string(book.id % 97) + "</p>\n<p class=\"intro\">" + book.title +
        "，" + book.author + "著，宜搜小说网提供在线阅读。</p>\n<div class=\"btns\"><a href=\"" +
        indexUrl(book.id) + "\" id=\"bookindex\">目录</a> <a href=\"" + MainUrl +
        "modules/article/addbookcase.php?bid=" + std::to_string(book.id) +
        "\">加入书架</a></div>\n</div>\n</div>\n";
    return htmlPage(html + pageFoot());
}

SimResponse SimSiteYisou::indexPage(const SimBook& book, const SimCatalogue& catalogue) const {
    std::string html = pageHead(book.title + "最新章节列表 - 宜搜小说网") +
                       "<div class=\"book_title\"><h1>" + book.title + "</h1><p>作者：" +
                       book.author + "</p></div>\n<div class=\"chapterlist\">\n<ul>\n";
    const std::vector<SimIndexedChapter> index = catalogue.index(book.id);
    for (const SimIndexedChapter& entry : index) {
        const int n = entry.number;
        if ((n - 1) % ChaptersPerVolume == 0)
            html += "<li class=\"volume\">正文 第" +
                    std::to_string(1 + (n - 1) / ChaptersPerVolume) + "卷</li>\n";
        html += indexItem(chapterAddress(book.id, entry.key), entry.chapter.title);
    }
    html += siteLinks(book) + "</ul>\n</div>\n" + recentChapters(book, index);
    return htmlPage(html + pageFoot());
}

SimResponse SimSiteYisou::chapterPage(const SimBook& book, const SimIndexedChapter& entry) const {
    const SimChapter& chapter = entry.chapter;
    std::string html = pageHead(chapter.title + " - " + book.title + " - 宜搜小说网") +
                       "<div class=\"bookname\"><h1>" + chapter.title + "</h1></div>\n";
    if (chapter.vip)
        html +=
            "<div id=\"content\" >\n<div class=\"notice\">本章为VIP章节，暂无内容，"
            "请支持正版阅读。</div>\n</div>\n";
    else
        html += "<div id=\"content\" >\n<div style=\"padding-top:60px;\">" + chapter.html +
                "</div>\n</div>\n";
    html += "<div class=\"nav\"><a href=\"" + indexUrl(book.id) + "\">返回目录</a></div>\n";
    return htmlPage(html + pageFoot());
}

std::unique_ptr<SimSite> makeSimSiteYisou() { return std::make_unique<SimSiteYisou>(); }
