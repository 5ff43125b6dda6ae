#include "simsites/simexpected.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "simsites/simcatalogue.h"
#include "simsites/simsourcetext.h"
#include "sites/cengin.h"
#include "store/textfile.h"
#include "text/gbk.h"

namespace {

void checkSourceSite(const std::string& simSiteName) {
    static const char* const SourceSites[] = {"shuhaige", "qingyun", "xinghe", "zhulin",
                                              "moxiang",  "lanting", "tingyu", "qiushui",
                                              "wanjuan",  "lingxi"};
    if (std::find(std::begin(SourceSites), std::end(SourceSites), simSiteName) ==
        std::end(SourceSites))
        throw std::invalid_argument(simSiteName + " is no site read through a book source");
}

std::string storedText(const SimChapter& chapter, const std::string& siteKey) {
    if (chapter.vip && siteKey == "17k.com") return "VIP\xD5\xC2\xBD\xDA";     // VIP章节
    if (chapter.vip && siteKey == "qidian.com") return "VIP\xC4\xDA\xC8\xDD";  // VIP内容
    return CEngin::cleanText(CEngin::utf8ToGbk(chapter.html));
}

std::string sourceText(const SimChapter& chapter) {
    std::string text;
    for (const std::string& paragraph : simParagraphs(chapter.html)) {
        const std::string line = utf8ToGbkString(simParagraphText(paragraph));
        if (!line.empty()) text += line + "\r\n";
    }
    return text;
}

// The whole index taken at once, so that a book edited meanwhile gives the
// text of one moment.
std::vector<SimIndexedChapter> wholeIndex(const SimCatalogue& catalogue, int bookId) {
    if (!catalogue.book(bookId)) throw std::out_of_range("no book " + std::to_string(bookId));
    return catalogue.index(bookId);
}

}  // namespace

std::string simExpectedChapterText(const SimCatalogue& catalogue, const std::string& siteKey,
                                   int bookId, int number) {
    return storedText(catalogue.chapter(bookId, number), siteKey);
}

std::string simExpectedTxtBook(const SimCatalogue& catalogue, const std::string& siteKey,
                               int bookId) {
    std::string text;
    for (const SimIndexedChapter& entry : wholeIndex(catalogue, bookId))
        text += "\n" + CEngin::utf8ToGbk(entry.chapter.title) + "\n" +
                storedText(entry.chapter, siteKey);
    return plainGbk(toCrLf(text));
}

std::string simExpectedSourceChapterText(const SimCatalogue& catalogue,
                                         const std::string& simSiteName, int bookId, int number) {
    checkSourceSite(simSiteName);
    return sourceText(catalogue.chapter(bookId, number));
}

std::string simExpectedSourceTxtBook(const SimCatalogue& catalogue, const std::string& simSiteName,
                                     int bookId) {
    checkSourceSite(simSiteName);
    std::string text;
    for (const SimIndexedChapter& entry : wholeIndex(catalogue, bookId))
        text += "\r\n" + utf8ToGbkString(entry.chapter.title) + "\r\n" + sourceText(entry.chapter);
    return plainGbk(text);
}
