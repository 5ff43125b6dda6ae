#include "sites/cbaishukudownengin.h"

#include "sites/articlesite.h"
#include "sites/cengin.h"
#include "sites/pagereader.h"

namespace {

// Only numeric chapter pages with a title attribute are chapters; the title
// is the link text, not the attribute.
const boost::regex& chapterRowPattern() {
    static const boost::regex pattern(
        "<td class=\"ccss\">[\\s|\\S]*?<a href=\"([\\d]+?.html)\" title=\"[\\s|\\S]+?\">"
        "([\\s|\\S]+?)</a>");
    return pattern;
}

const boost::regex& advertBlockPattern() {
    static const boost::regex pattern(
        "<div id=\"adtop2\" align=\"center\"><script type=\"text/javascript\" "
        "src=\"[\\S]*?\"></script></div>([\\s|\\S]*?)</div>");
    return pattern;
}

// The bytes between the first and the second "</div>" after the opening tag.
const boost::regex& contentBlockPattern() {
    static const boost::regex pattern("<div id=\"content\">[\\s\\S]*?</div>([\\s|\\S]*?)</div>");
    return pattern;
}

}  // namespace

ChapterList* CBaishukuDownEngin::readChapterList(const std::string& page, const wxString& bookUrl) {
    return readArticleIndex(page, articleBaseDirectory(bookUrl), chapterRowPattern());
}

std::string CBaishukuDownEngin::readChapterText(const std::string& page) {
    boost::smatch m;
    if (!findFirst(page, advertBlockPattern(), m) && !findFirst(page, contentBlockPattern(), m))
        throw NetworkErrorText;
    return CEngin::cleanText(group(m, 1));
}

ChapterList* CBaishukuDownEngin::getChapterList(CURL* handle, const wxString& bookUrl) {
    return readChapterList(CEngin::fetchPage(handle, bookUrl), bookUrl);
}

std::string CBaishukuDownEngin::getChapterText(CURL* handle, const wxString& url) {
    return readChapterText(CEngin::fetchPage(handle, url));
}
