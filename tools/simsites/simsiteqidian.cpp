#include "simsites/simsiteqidian.h"

#include "simsites/simcatalogue.h"
#include "text/gbk.h"

namespace {

const std::string FreeUrl = std::string("http://") + SimSiteQidian::FreeHost;
const int ChaptersPerVolume = 40;

// The chapter page's content block; the doubled spaces are the site's own.
const char* const ContentBlock =
    "<div id=\"content\" class=\"cont\"  onselectstart=\"return false;\">";

// Closes every script file after the text: the program keeps everything
// before the last <p>.
const char* const ScriptAdvert =
    "<a href=http://www.qidian.com>起点中文网 www.qidian.com 欢迎广大书友光临阅读，"
    "最新、最快、最火的连载作品尽在起点原创！</a>";

std::string bookPath(int bookId) { return "/Free/ShowBook.aspx?bookId=" + std::to_string(bookId); }

std::string chapterPath(int bookId, int key) {
    return "/Free/ReadChapter.aspx?bookId=" + std::to_string(bookId) +
           "&chapterId=" + std::to_string(key);
}

std::string pageHead(const std::string& title) {
    return "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
           "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
           "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n"
           "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\" />\n"
           "<title>" +
           title +
           "</title>\n<link href=\"http://www.qidian.com/css/free.css\" rel=\"stylesheet\" "
           "type=\"text/css\" />\n<script type=\"text/javascript\" "
           "src=\"http://www.qidian.com/js/common.js\"></script>\n</head>\n<body>\n"
           "<div class=\"top\"><a href=\"http://www.qidian.com/\">起点中文网</a> | "
           "<a href=\"" +
           FreeUrl +
           "/\">免费专区</a> | <a href=\"http://www.qidian.com/Book/TopDetail.aspx\">"
           "排行榜</a></div>\n";
}

std::string pageFoot() {
    return "<div class=\"footer\">\n<p>Copyright (C) 2002-2012 www.qidian.com All Rights "
           "Reserved 版权所有 起点中文网</p>\n</div>\n<script type=\"text/javascript\">"
           "var _hmt = _hmt || [];</script>\n</body>\n</html>\n";
}

std::string searchBox(const std::string& keyword) {
    return "<div class=\"search_box\">\n<form action=\"/Free/Search/SearchPage.aspx\" "
           "method=\"get\">\n<input type=\"text\" name=\"key\" value=\"" +
           simHtmlEscape(keyword) +
           "\" />\n<select name=\"type\"><option value=\"1\">书名</option>"
           "<option value=\"2\">作者</option></select>\n"
           "<input type=\"submit\" value=\"搜索\" />\n</form>\n</div>\n";
}

std::string dateOf(int number) {
    int month = 1 + (number / 28) % 12;
    int day = 1 + number % 28;
    return "2012-" + std::string(month < 10 ? "0" : "") + std::to_string(month) + "-" +
           (day < 10 ? "0" : "") + std::to_string(day);
}

// One result block: the author link, category, word count, update date and
// the reading button whose title carries the book's name.
std::string searchHit(const SimBook& book) {
    const std::string title = simPageText(book.title);
    return "<div class=\"sw_list\">\n<ul>\n<li class=\"sw_li1\"><a href=\"" + bookPath(book.id) +
           "\" target=\"_blank\">" + title +
           "</a></li>\n<li class=\"sw_li2\">作者：<a href=\"/Free/Search/SearchPage.aspx?type=2"
           "\" class=\"MarkAuthorName\">" +
           simPageText(book.author) +
           "</a></li>\n<li class=\"sw_li3\">类别：<em>武侠仙侠</em></li>\n"
           "<li class=\"sw_li4\">字数：<em>" +
           book.size + "</em></li>\n<li class=\"sw_li5\">更新：" + dateOf(book.chapterCount) +
           "</li>\n</ul>\n<div class=\"sw_btn\"><a class=\"button2\"  href=\"" + bookPath(book.id) +
           "\" title=\"" + title + "\"  target=\"_BLANK\">免费阅读</a></div>\n</div>\n";
}

std::string volumeHeading(int volume) {
    return "<div class=\"title\"><b>第" + std::to_string(volume) + "卷 免费章节</b></div>\n";
}

std::string indexEntry(const SimBook& book, const SimIndexedChapter& entry) {
    return "<li><a  target=\"_blank\" href=\"" + chapterPath(book.id, entry.key) + "\">" +
           entry.chapter.title + "</a></li>\n";
}

// Links under the index that are no chapters: other books of the section.
std::string relatedBooks(const SimBook& book) {
    return "<div class=\"related\"><h3>看过此书的人还看过</h3>\n<ul>\n"
           "<li><a  target=\"_blank\" href=\"" +
           bookPath(book.id + 1) + "\">同类作品推荐</a></li>\n<li><a  target=\"_blank\" href=\"" +
           FreeUrl + "/Free/Top.aspx\">免费作品排行</a></li>\n</ul>\n</div>\n";
}

std::string chapterNav(const SimBook& book, const SimIndexedChapter& entry) {
    std::string nav = "<div class=\"nav\">";
    if (entry.previousKey)
        nav += "<a href=\"" + chapterPath(book.id, entry.previousKey) + "\">上一页</a> ";
    nav += "<a href=\"" + bookPath(book.id) + "\">返回书目</a>";
    if (entry.nextKey) nav += " <a href=\"" + chapterPath(book.id, entry.nextKey) + "\">下一页</a>";
    return nav + "</div>\n";
}

std::string paidNotice(const SimBook& book, int key) {
    return "<div class=\"vip_notice\">\n<p>本章节为VIP章节，请到VIP阅读区订阅后阅读。</p>\n"
           "<a href=\"http://vipreader.qidian.com/BookReader/vip," +
           std::to_string(book.id) + "," + std::to_string(key) +
           ".aspx\">进入VIP阅读</a>\n</div>\n";
}

std::string scriptTag(int bookId, int key, const char* charset) {
    return std::string(ContentBlock) + "\n<script src='" + SimSiteQidian::scriptUrl(bookId, key) +
           "'  charset='" + charset + "'></script>\n</div>\n";
}

std::string inlineText(const SimChapter& chapter) {
    return std::string(ContentBlock) +
           "\n<script type=\"text/javascript\">ShowAdv('content_top');</script>\n<p>" +
           chapter.html + "</div>\n";
}

}  // namespace

SimSiteQidian::ChapterForm SimSiteQidian::formOf(int key, bool vip) {
    if (vip) return ChapterForm::Paid;
    switch (key % 3) {
        case 1:
            return ChapterForm::ScriptUtf8;
        case 2:
            return ChapterForm::ScriptGbk;
        default:
            return ChapterForm::Inline;
    }
}

std::string SimSiteQidian::bookUrl(const SimBook& book) const {
    return FreeUrl + bookPath(book.id);
}

std::string SimSiteQidian::chapterUrl(const SimBook& book, int key) const {
    return FreeUrl + chapterPath(book.id, key);
}

std::string SimSiteQidian::scriptUrl(int bookId, int key) {
    return std::string("http://") + FilesHost + "/Free/" + std::to_string(bookId) + "/" +
           std::to_string(key) + ".txt";
}

SimResponse SimSiteQidian::serve(const SimRequest& request, const SimCatalogue& catalogue) const {
    return request.host == FilesHost ? serveScriptFile(request, catalogue)
                                     : serveFreeSection(request, catalogue);
}

SimResponse SimSiteQidian::serveFreeSection(const SimRequest& request,
                                            const SimCatalogue& catalogue) const {
    if (request.path == "/Free/Search/SearchPage.aspx") return searchPage(request, catalogue);
    std::optional<SimBook> book = carriedBook(catalogue, simNumber(request.queryValue("bookId")));
    if (!book) return errorPage(404);
    if (request.path == "/Free/ShowBook.aspx") return indexPage(*book, catalogue);
    if (request.path != "/Free/ReadChapter.aspx") return errorPage(404);
    std::optional<SimIndexedChapter> chapter = catalogue.chapterByKey(
        book->id, static_cast<int>(simNumber(request.queryValue("chapterId"))));
    if (!chapter) return errorPage(404);
    return chapterPage(*book, *chapter);
}

SimResponse SimSiteQidian::serveScriptFile(const SimRequest& request,
                                           const SimCatalogue& catalogue) const {
    long id = -1, key = -1;
    if (!simNumberPair(request.path, "/Free/", ".txt", id, key)) return errorPage(404);
    std::optional<SimBook> book = carriedBook(catalogue, id);
    std::optional<SimIndexedChapter> entry =
        book ? catalogue.chapterByKey(book->id, static_cast<int>(key)) : std::nullopt;
    if (!entry) return errorPage(404);
    const SimChapter& chapter = entry->chapter;
    ChapterForm form = formOf(entry->key, chapter.vip);
    if (form != ChapterForm::ScriptUtf8 && form != ChapterForm::ScriptGbk) return errorPage(404);
    const std::string script = "document.write('" + chapter.html + "<p>" + ScriptAdvert + "');\n";
    SimResponse file;
    if (form == ChapterForm::ScriptGbk) {
        file.contentType = "application/x-javascript; charset=GBK";
        file.body = utf8ToGbkString(script);
    } else {
        file.contentType = "application/x-javascript; charset=UTF-8";
        file.body = script;
    }
    return file;
}

SimResponse SimSiteQidian::searchPage(const SimRequest& request,
                                      const SimCatalogue& catalogue) const {
    const std::string keyword = request.queryValue("key");
    const std::string type = request.queryValue("type");
    std::vector<SimBook> hits;
    if (type == "1" || type == "2")
        hits = catalogue.find(
            name(), type == "1" ? SimCatalogue::Field::Title : SimCatalogue::Field::Author,
            keyword);
    std::string html = pageHead(simHtmlEscape(keyword) + "_搜索结果_起点中文网免费专区") +
                       searchBox(keyword) + "<div class=\"search_result\">\n<p>共搜索到<b>" +
                       std::to_string(hits.size()) + "</b>部作品</p>\n";
    for (const SimBook& book : hits) html += searchHit(book);
    if (hits.empty()) html += "<p class=\"none\">没有找到相关的作品，请换个关键字试试。</p>\n";
    html += "<div class=\"pager\"><span class=\"current\">1</span></div>\n</div>\n";
    return htmlPage(html + pageFoot());
}

SimResponse SimSiteQidian::indexPage(const SimBook& book, const SimCatalogue& catalogue) const {
    std::string html = pageHead(book.title + "_免费章节目录_起点中文网") +
                       "<div class=\"book_info\">\n<h1>" + book.title + "</h1>\n<p>作者：" +
                       book.author + "</p>\n</div>\n<div id=\"content\" class=\"list\">\n";
    const std::vector<SimIndexedChapter> index = catalogue.index(book.id);
    for (const SimIndexedChapter& entry : index) {
        const int n = entry.number;
        if ((n - 1) % ChaptersPerVolume == 0) {
            if (n > 1) html += "</ul>\n";
            html += volumeHeading(1 + (n - 1) / ChaptersPerVolume) + "<ul>\n";
        }
        html += indexEntry(book, entry);
    }
    if (!index.empty()) html += "</ul>\n";
    return htmlPage(html + "</div>\n" + relatedBooks(book) + pageFoot());
}

SimResponse SimSiteQidian::chapterPage(const SimBook& book, const SimIndexedChapter& entry) const {
    const SimChapter& chapter = entry.chapter;
    const int key = entry.key;
    std::string html = pageHead(book.title + "_" + chapter.title + "_起点中文网免费专区") +
                       "<div class=\"read\">\n<h1>" + chapter.title +
                       "</h1>\n<div class=\"info\">作者：" + book.author + " 更新时间：" +
                       dateOf(key) + "</div>\n";
    switch (formOf(key, chapter.vip)) {
        case ChapterForm::Paid:
            html += paidNotice(book, key);
            break;
        case ChapterForm::ScriptUtf8:
            html += scriptTag(book.id, key, "UTF-8");
            break;
        case ChapterForm::ScriptGbk:
            html += scriptTag(book.id, key, "GBK");
            break;
        case ChapterForm::Inline:
            html += inlineText(chapter);
            break;
    }
    html += chapterNav(book, entry) + "</div>\n";
    return htmlPage(html + pageFoot());
}

std::unique_ptr<SimSite> makeSimSiteQidian() { return std::make_unique<SimSiteQidian>(); }
