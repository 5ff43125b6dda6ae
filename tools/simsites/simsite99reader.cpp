#include "simsites/simsite99reader.h"

SimSite99reader::SimSite99reader()
    : SimArticleSite({MainHost, MainHost, "/files/article/html/", "99读书网"}) {}

std::string SimSite99reader::chapterLink(int key, const SimChapter& chapter) const {
    const std::string href = "<a href=\"" + std::to_string(key) + ".html\">";
    if (chapter.vip) return href + "<span class=\"vip\">" + chapter.title + "</span></a>";
    return href + chapter.title + "</a>";
}

std::string SimSite99reader::bookPageMeta(const SimBook& book) const {
    return "<meta name=\"keywords\" content=\"" + simHtmlEscape(book.title) + "," +
           simHtmlEscape(book.author) + ",99读书网\" />\n<meta name=\"description\" content=\"" +
           simHtmlEscape(book.title) + "\" />\n";
}

std::string SimSite99reader::chapterBlock(int, const SimChapter& chapter) const {
    if (chapter.vip) return "<div class=\"vipnotice\">本章为VIP章节，请登录后订阅阅读。</div>\n";
    return "<div id=\"content\" class='chaptercontent'>" + chapter.html + "</div>\n";
}

std::unique_ptr<SimSite> makeSimSite99reader() { return std::make_unique<SimSite99reader>(); }
