#include "simexpected.h"

#include "cengin.h"
#include "simcatalogue.h"
#include "textfile.h"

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
