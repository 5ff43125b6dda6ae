#pragma once

#include <memory>

#include "simsites/simsite.h"

// 星河书城, a JSON API that readers reach through a book source
// (tests/data/booksources/xinghe.json). Every answer is JSON (UTF-8) with
// "code" 0 and the payload under "data"; a request without the header
// ClientHeader: ClientValue gets 403 with code 403. Its addresses, all on
// ApiHost:
//   /api/search?kw=KW&page=P    books whose title or author contains KW
//       (percent-escaped UTF-8), SearchPageSize to a page from page 1:
//       data.books[] of {id, title, author, words, cover, category, intro,
//       lastChapter}; past the last page the list is empty
//   /api/book/<id>              the book (a hit's book URL): data {id,
//       title, author, words, cover, category, status, intro, lastChapter,
//       chapterCount}
//   /api/book/<id>/toc          data.chapters[] of {cid, bookId, title, words}
//   /api/chapter/<id>/<cid>     data {cid, bookId, title, content}: the
//       paragraphs' plain text, each indented with two U+3000, "\n" between
// A chapter's cid is made from its key (see chapterCid) but is not the key. Strings are escaped
// as PHP writes them: "\/" for a slash and characters outside the Basic
// Multilingual Plane as \u surrogate pairs. Paid chapters are served like
// the others.
class SimSiteXinghe : public SimSite {
public:
    static constexpr const char* ApiHost = "api.xinghe.test";
    static constexpr const char* ClientHeader = "X-Client";
    static constexpr const char* ClientValue = "tomeferry-sim";
    static constexpr int SearchPageSize = 10;

    // The id the API gives the chapter with this key.
    static long chapterCid(int key);

    std::string name() const override { return "xinghe"; }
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
    SimResponse book(const SimBook& book, const SimCatalogue& catalogue) const;
    SimResponse toc(const SimBook& book, const SimCatalogue& catalogue) const;
    SimResponse chapter(const SimBook& book, const SimIndexedChapter& entry) const;
};

std::unique_ptr<SimSite> makeSimSiteXinghe();
