#include "simexpected.h"

#include <stdexcept>

#include "cengin.h"
#include "gbk.h"
#include "simcatalogue.h"
#include "simsourcetext.h"
#include "textfile.h"

namespace {

void checkSourceSite(const std::string& simSiteName) {
    if (simSiteName != "shuhaige" && simSiteName != "qingyun" && simSiteName != "xinghe" &&
        simSiteName != "zhulin")
        throw std::invalid_argument(simSiteName + " is no site read through a book source");
}

}  // namespace

std::string simExpectedChapterText(const SimCatalogue& catalogue, const std::string& siteKey,
                                   int bookId, int number) {
    SimChapter chapter = catalogue.chapter(bookId, number);
    if (chapter.vip && siteKey == "17k.com") return "VIP\xD5\xC2\xBD\xDA";     // VIP章节
    if (chapter.vip && siteKey == "qidian.com") return "VIP\xC4\xDA\xC8\xDD";  // VIP内容
    return CEngin::cleanText(CEngin::utf8ToGbk(chapter.html));
}

std::string simExpectedTxtBook(const SimCatalogue& catalogue, const std::string& siteKey,
                               int bookId) {
    std::string text;
    int count = catalogue.book(bookId)->chapterCount;
    for (int n = 1; n <= count; ++n)
        text += "\n" + CEngin::utf8ToGbk(catalogue.chapter(bookId, n).title) + "\n" +
                simExpectedChapterText(catalogue, siteKey, bookId, n);
    return toCrLf(text);
}

std::string simExpectedSourceChapterText(const SimCatalogue& catalogue,
                                         const std::string& simSiteName, int bookId, int number) {
    checkSourceSite(simSiteName);
    std::string text;
    for (const std::string& paragraph : simParagraphs(catalogue.chapter(bookId, number).html)) {
        const std::string line = utf8ToGbkString(simParagraphText(paragraph));
        if (!line.empty()) text += line + "\r\n";
    }
    return text;
}

std::string simExpectedSourceTxtBook(const SimCatalogue& catalogue, const std::string& simSiteName,
                                     int bookId) {
    checkSourceSite(simSiteName);
    std::optional<SimBook> book = catalogue.book(bookId);
    if (!book) throw std::out_of_range("no book " + std::to_string(bookId));
    std::string text;
    for (int n = 1; n <= book->chapterCount; ++n)
        text += "\r\n" + utf8ToGbkString(catalogue.chapter(bookId, n).title) + "\r\n" +
                simExpectedSourceChapterText(catalogue, simSiteName, bookId, n);
    return text;
}
