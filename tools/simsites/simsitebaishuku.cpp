#include "simsites/simsitebaishuku.h"

namespace {

std::string contentWithFirstBlock(const std::string& firstBlock, const std::string& text) {
    return "<div id=\"content\">" + firstBlock + text + "</div>\n";
}

}  // namespace

SimSiteBaishuku::SimSiteBaishuku() : SimArticleSite({MainHost, SearchHost, "/html/", "百书库"}) {}

std::string SimSiteBaishuku::chapterLink(int key, const SimChapter& chapter) const {
    const std::string open = "<a href=\"" + std::to_string(key) + ".html\" title=\"" +
                             simHtmlEscape(chapter.title) + " 更新时间:2012-6-" +
                             std::to_string(1 + key % 28) +
                             " 字数:" + std::to_string(chapter.html.size() / 3) + "\">";
    if (chapter.vip) return open + "<span class=\"vip\">" + chapter.title + "</span></a>";
    return open + chapter.title + "</a>";
}

std::vector<std::string> SimSiteBaishuku::otherCells(const SimBook& book) const {
    return {
        "<a href=\"/modules/article/reviews.php?aid=" + std::to_string(book.id) +
            "\" title=\"书评区\">本书书评区</a>",
        "<a href=\"0.html\">作品相关：新书公告</a>",
    };
}

std::string SimSiteBaishuku::bookPageMeta(const SimBook& book) const {
    const std::string title = simHtmlEscape(book.title);
    return "<meta property=\"og:type\" content=\"novel\" />\n"
           "<meta property=\"og:title\" content=\"" +
           title + "\" />\n<meta property=\"og:novel:book_name\" content=\"" + title +
           "\" />\n<meta property=\"og:novel:author\" content=\"" + simHtmlEscape(book.author) +
           "\" />\n<meta property=\"og:novel:read_url\" content=\"" + bookUrl(book) + "\" />\n";
}

std::string SimSiteBaishuku::chapterBlock(int key, const SimChapter& chapter) const {
    if (chapter.vip) return "<div class=\"vipnotice\">本章为VIP章节，请登录后订阅阅读。</div>\n";
    if (key % 2 == 1)
        return contentWithFirstBlock(
            "<div id=\"adtop2\" align=\"center\"><script type=\"text/javascript\" "
            "src=\"http://www.baishuku.com/js/adtop2.js\"></script></div>",
            chapter.html);
    return contentWithFirstBlock(
        "<div class=\"adtop\"><script type=\"text/javascript\" "
        "src=\"/js/adtop.js\"></script></div>",
        chapter.html);
}

SimResponse SimSiteBaishuku::noticePage(const SimBook& book) const {
    return sitePage(
        "新书公告 - " + simHtmlEscape(book.title), "",
        "<div id=\"title\">作品相关：新书公告</div>\n" +
            contentWithFirstBlock("<div class=\"adtop\"></div>", "新书上传，请各位书友多多支持！") +
            "<div class=\"pagelink\"><a href=\"index.html\">返回目录</a></div>\n");
}

std::unique_ptr<SimSite> makeSimSiteBaishuku() { return std::make_unique<SimSiteBaishuku>(); }
