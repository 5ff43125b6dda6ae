#include "simsites/simsite17k.h"

#include "simsites/simcatalogue.h"

namespace {

const std::string MainUrl = std::string("http://") + SimSite17k::MainHost;
const int ChaptersPerVolume = 50;

std::string pageHead(const std::string& title, const std::string& css) {
    return "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
           "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
           "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n"
           "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\n"
           "<title>" +
           title + "</title>\n<link href=\"http://img.17k.com/css/" + css +
           ".css\" rel=\"stylesheet\" type=\"text/css\" />\n</head>\n<body>\n"
           "<div class=\"top\"><a href=\"http://www.17k.com/\">17K小说网</a> | "
           "<a href=\"http://www.17k.com/all/\">书库</a> | "
           "<a href=\"http://www.17k.com/top/\">排行</a></div>\n";
}

std::string pageFoot() {
    return "<div class=\"footer\">\n<p>Copyright &copy; 17K小说网 All Rights Reserved</p>\n"
           "</div>\n</body>\n</html>\n";
}

std::string searchBox(const std::string& keyword) {
    return "<div class=\"search_box\">\n"
           "<form action=\"http://search.17k.com/search.xhtml\" method=\"get\">\n"
           "<input type=\"hidden\" name=\"c.st\" value=\"1\" />\n"
           "<input type=\"text\" name=\"c.q\" class=\"text\" value=\"" +
           simHtmlEscape(keyword) +
           "\" />\n<input type=\"submit\" class=\"btn\" value=\"搜索\" />\n</form>\n</div>\n";
}

std::string dateOf(int number) {
    int month = 1 + (number / 28) % 12;
    int day = 1 + number % 28;
    return "2012-" + std::string(month < 10 ? "0" : "") + std::to_string(month) + "-" +
           (day < 10 ? "0" : "") + std::to_string(day) + " 20:" + std::to_string(10 + number % 50) +
           ":00";
}

// One result row. The book link of the TXT button is the chapter index.
std::string searchHit(const SimBook& book, const std::string& indexUrl) {
    const std::string id = std::to_string(book.id);
    const std::string bookPage = MainUrl + "/book/" + id + ".html";
    return "<div class=\"textlist\">\n<div class=\"textleft\">\n<a href=\"" + bookPage +
           "\" target=\"_blank\"><img src=\"http://img.17k.com/images/bookcover/" + id +
           ".jpg\" alt=\"" + simPageText(book.title) + "\" /></a>\n<a href=\"" + indexUrl +
           "\" target=\"_blank\" >TXT下载</a>\n</div>\n<div class=\"textmiddle\">\n<dl>\n"
           "<dt><a href=\"" +
           bookPage + "\" target=\"_blank\">" + simPageText(book.title) +
           "</a></dt>\n<dd>\n<p><span class=\"ls\">作者：<a href=\"" + MainUrl + "/author/" + id +
           ".html\" target=\"_blank\">" + simPageText(book.author) +
           "</a></span><span>分类：<a href=\"http://www.17k.com/all/\">玄幻奇幻</a></span>"
           "<span>总字数：<code>" +
           book.size + "</code></span></p>\n<p class=\"intro\">" + simPageText(book.title) +
           "的故事，连载于17K小说网。</p>\n</dd>\n</dl>\n</div>\n<div class=\"textright\">\n"
           "<span class=\"state\">连载中</span>\n<span class=\"time\">" +
           dateOf(book.chapterCount) + "</span>\n</div>\n</div>\n";
}

std::string chapterPath(const SimBook& book, int key) {
    return "/chapter/" + std::to_string(book.id) + "/" + std::to_string(key) + ".html";
}

// The entry's id and date belong to the chapter, so they follow its key.
std::string indexEntry(const SimBook& book, const SimIndexedChapter& entry) {
    const SimChapter& chapter = entry.chapter;
    return "<li><a id=\"chapter_" + std::to_string(entry.key) + "\" tn=\"" + chapter.title +
           "\" tw=\"字数：" + std::to_string(chapter.html.size() / 3) + "\" td=\"更新日期：" +
           dateOf(entry.key) + "\" target=\"_blank\" href=\"" + chapterPath(book, entry.key) +
           "\"" + (chapter.vip ? " class=\"vip\"" : "") + "><span class=\"ellipsis\">" +
           chapter.title + "</span>" + (chapter.vip ? "<span class=\"vip\">VIP</span>" : "") +
           "</a></li>\n";
}

std::string volumeHeading(int volume, bool vip) {
    return "<div class=\"tit\"><h2>第" + std::to_string(volume) + "卷 " + (vip ? "VIP卷" : "正文") +
           "</h2></div>\n";
}

std::string chapterNav(const SimBook& book, const SimIndexedChapter& entry) {
    std::string nav = "<div class=\"read_nav\">";
    if (entry.previousKey)
        nav += "<a href=\"" + chapterPath(book, entry.previousKey) + "\">上一章</a> ";
    nav += "<a href=\"/list/" + std::to_string(book.id) + ".html\">返回目录</a>";
    if (entry.nextKey) nav += " <a href=\"" + chapterPath(book, entry.nextKey) + "\">下一章</a>";
    return nav + "</div>\n";
}

}  // namespace

std::string SimSite17k::bookUrl(const SimBook& book) const {
    return MainUrl + "/list/" + std::to_string(book.id) + ".html";
}

std::string SimSite17k::chapterUrl(const SimBook& book, int key) const {
    return MainUrl + chapterPath(book, key);
}

SimResponse SimSite17k::serve(const SimRequest& request, const SimCatalogue& catalogue) const {
    if (request.host == SearchHost)
        return request.path == "/search.xhtml" ? searchPage(request, catalogue) : errorPage(404);
    long id = simNumberBetween(request.path, "/list/", ".html");
    long key = 0;
    bool isChapter = id < 0 && simNumberPair(request.path, "/chapter/", ".html", id, key);
    std::optional<SimBook> book = carriedBook(catalogue, id);
    if (!book) return errorPage(404);
    if (!isChapter) return indexPage(*book, catalogue);
    std::optional<SimIndexedChapter> chapter =
        catalogue.chapterByKey(book->id, static_cast<int>(key));
    if (!chapter) return errorPage(404);
    return chapterPage(*book, *chapter);
}

SimResponse SimSite17k::searchPage(const SimRequest& request, const SimCatalogue& catalogue) const {
    const std::string keyword = request.queryValue("c.q");
    const std::string type = request.queryValue("c.st");
    std::vector<SimBook> hits;
    if (type == "1" || type == "2")
        hits = catalogue.find(
            name(), type == "1" ? SimCatalogue::Field::Title : SimCatalogue::Field::Author,
            keyword);
    std::string html = pageHead(simHtmlEscape(keyword) + " - 17K小说网搜索", "search") +
                       searchBox(keyword) + "<div class=\"search_main\">\n" +
                       "<div class=\"search_nav\">共找到<em>" + std::to_string(hits.size()) +
                       "</em>本相关作品</div>\n<div class=\"search_list\">\n";
    for (const SimBook& book : hits) html += searchHit(book, bookUrl(book));
    if (hits.empty())
        html += "<div class=\"noresult\">没有找到相关作品，请换个关键词试试。</div>\n";
    html += "</div>\n<div class=\"page\"><span class=\"current\">1</span></div>\n</div>\n";
    return htmlPage(html + pageFoot());
}

SimResponse SimSite17k::indexPage(const SimBook& book, const SimCatalogue& catalogue) const {
    std::string html = pageHead(book.title + "最新章节目录 - 17K小说网", "list") +
                       "<div class=\"Main List\">\n<h1>" + book.title +
                       "</h1>\n<div class=\"infoPath\">作者：<a href=\"" + MainUrl + "/author/" +
                       std::to_string(book.id) + ".html\">" + book.author +
                       "</a></div>\n<div class=\"Volume\">\n";
    const std::vector<SimIndexedChapter> index = catalogue.index(book.id);
    for (const SimIndexedChapter& entry : index) {
        const int n = entry.number;
        if ((n - 1) % ChaptersPerVolume == 0) {
            if (n > 1) html += "</ul>\n";
            html += volumeHeading(1 + (n - 1) / ChaptersPerVolume, entry.chapter.vip) + "<ul>\n";
        }
        html += indexEntry(book, entry);
    }
    if (!index.empty()) html += "</ul>\n";
    return htmlPage(html + "</div>\n</div>\n" + pageFoot());
}

SimResponse SimSite17k::chapterPage(const SimBook& book, const SimIndexedChapter& entry) const {
    const SimChapter& chapter = entry.chapter;
    std::string html = pageHead(chapter.title + "_" + book.title + " - 17K小说网", "read") +
                       "<div class=\"readAreaBox content\">\n<h1>" + chapter.title +
                       "</h1>\n<div class=\"chapter_update_time\">更新日期：" + dateOf(entry.key) +
                       " 字数：" + std::to_string(chapter.html.size() / 3) + "</div>\n";
    if (chapter.vip)
        html +=
            "<div id=\"vip_order\" class=\"vip_order\">\n<p>本章为VIP章节，订阅后即可阅读。</p>\n"
            "<a class=\"btn\" href=\"" +
            MainUrl + "/vip/order/" + std::to_string(book.id) + ".html\">订阅本章</a>\n</div>\n";
    else
        html += "<div id=\"chapterContentWapper\">" + chapter.html +
                "</div>\n"
                "<div class=\"chapter_end\">本书首发17K小说网，请支持正版阅读。</div>\n";
    html += chapterNav(book, entry) + "</div>\n";
    return htmlPage(html + pageFoot());
}

std::unique_ptr<SimSite> makeSimSite17k() { return std::make_unique<SimSite17k>(); }
