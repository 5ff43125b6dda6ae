#include "sites/c99readerdownengin.h"

#include "sites/articlesite.h"
#include "sites/cengin.h"
#include "sites/pagereader.h"

namespace {

// The link of a chapter cell is taken whole, whatever its form.
const boost::regex& chapterRowPattern() {
    static const boost::regex pattern(
        "<td class=\"ccss\">[\\s|\\S]*?<a href=\"([\\s||\\S]+?)\">([\\s|\\S]+?)</a>");
    return pattern;
}

const boost::regex& textPattern() {
    static const boost::regex pattern("<div id=\"content\" class='[\\S]*?'>([\\s|\\S]*?)</div>");
    return pattern;
}

}  // namespace

ChapterList* C99ReaderDownEngin::readChapterList(const std::string& page, const wxString& bookUrl) {
    return readArticleIndex(page, articleBaseDirectory(bookUrl), chapterRowPattern());
}

std::string C99ReaderDownEngin::readChapterText(const std::string& page) {
    boost::smatch m;
    if (!findFirst(page, textPattern(), m)) throw NetworkErrorText;
    return CEngin::cleanText(group(m, 1));
}

ChapterList* C99ReaderDownEngin::getChapterList(CURL* handle, const wxString& bookUrl) {
    return readChapterList(CEngin::fetchPage(handle, bookUrl), bookUrl);
}

std::string C99ReaderDownEngin::getChapterText(CURL* handle, const wxString& url) {
    return readChapterText(CEngin::fetchPage(handle, url));
}
