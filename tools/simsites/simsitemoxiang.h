#pragma once

#include <memory>

#include "simsites/simsite.h"

// 墨香书阁, a JSON API that readers reach through a scripted book source
// (tests/data/booksources/moxiang.json). The search and the index are
// signed, which the source does in script: sign is md5(KW + TS + SignSecret)
// for a search and md5(ID + TS + SignSecret) for the index, as 32 lower-case
// hex digits (KW the keyword's UTF-8, ID the book id in decimal), and TS the
// client's time as "yyyyMMddHHmm" in UTC+8. A request whose sign is missing
// or wrong, or whose TS is more than MaxClockSkewSeconds from the site's
// clock, gets 403 and {"code":403,"msg":...,"data":null}. Every other answer
// is {"code":0,"msg":"ok","data":...} (UTF-8). Its addresses, all on ApiHost:
//   /api/search?keyword=KW&page=P&ts=TS&sign=S
//       books whose title or author contains KW (percent-escaped UTF-8),
//       SearchPageSize a page from page 1: data {total, page, list[] of
//       {bookId, bookName, author, cover, category, wordCount, intro,
//       lastChapter}}; past the last page the list is empty
//   /api/book/info?bookId=ID                  the book (a hit's book URL):
//       data {bookId, bookName, author, cover, category, status, wordCount,
//       intro, lastChapter, chapterCount}; not signed
//   /api/book/chapters?bookId=ID&page=P&ts=TS&sign=S
//       the index, ChaptersPerPage chapters a page from page 1: data
//       {bookId, page, pages, total, chapters[] of {chapterId, title,
//       wordCount}}; a book without chapters has one empty page
//   /api/chapter/content?bookId=ID&chapterId=C   the chapter (chapterId
//       made from the chapter's key, see chapterIdOf): data {chapterId,
//       title, content}, content the paragraphs' plain text with "\n"
//       between them; not signed
// Paid chapters are served like the others.
class SimSiteMoxiang : public SimSite {
public:
    static constexpr const char* ApiHost = "api.moxiang.test";
    static constexpr const char* SignSecret = "mx7Q!reader@2024";
    static constexpr int MaxClockSkewSeconds = 600;
    static constexpr int SearchPageSize = 10;
    static constexpr int ChaptersPerPage = 20;

    // The chapterId the API gives the chapter with this key.
    static long chapterIdOf(int key);

    std::string name() const override { return "moxiang"; }
    std::vector<std::string> hosts() const override { return {ApiHost}; }
    SimEncoding encoding() const override { return SimEncoding::Utf8; }
    std::string bookUrl(const SimBook& book) const override;
    std::string chapterUrl(const SimBook& book, int key) const override;
    SimResponse serve(const SimRequest& request, const SimCatalogue& catalogue) const override;
    // JSON, as every answer of the API.
    SimResponse wrongLayoutPage() const override;
    SimResponse errorPage(int status) const override;
    SimResponse throttlePage() const override;

private:
    SimResponse search(const SimRequest& request, const SimCatalogue& catalogue) const;
    SimResponse info(const SimBook& book, const SimCatalogue& catalogue) const;
    SimResponse chapters(const SimRequest& request, const SimBook& book,
                         const SimCatalogue& catalogue) const;
    SimResponse content(const SimRequest& request, const SimBook& book,
                        const SimCatalogue& catalogue) const;
};

std::unique_ptr<SimSite> makeSimSiteMoxiang();
