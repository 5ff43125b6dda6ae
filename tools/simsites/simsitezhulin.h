#pragma once

#include <memory>

#include "simsites/simsite.h"

// 竹林小说, a site that readers reach through a book source
// (tests/data/booksources/zhulin.json). UTF-8 pages. The book's page names
// the book's key (bookKey) only in an attribute, data-bid of div#info; the
// index and the chapters are addressed by that key, so a reader must carry
// it from the book's page to the index address. Its addresses, all on
// MainHost:
//   /search.html?searchkey=KW   books whose title or author contains KW
//       (percent-escaped UTF-8), one <li> each; the author is in
//       span.author on even rows (0, 2, ...) and in the row's first <em> on
//       odd ones; category and status in span.sort and span.state
//   /book/<id>.html             the book's page (a hit's book URL)
//   /toc/<key>.html             the chapter index
//   /read/<key>/<c>.html        the chapter with key c (SimCatalogue's
//       chapter key; <key> is the book's): chapters with odd keys hold
//       their paragraphs as <p> elements of div#txt, even ones as lines of
//       div.txt (no id txt) ended by <br />
// Index links are relative with a dot segment ("../read/..."). Paid
// chapters are served like the others.
class SimSiteZhulin : public SimSite {
public:
    static constexpr const char* MainHost = "www.zhulin.test";

    // The key that stands for a book in the index and chapter addresses.
    static std::string bookKey(int bookId);

    std::string name() const override { return "zhulin"; }
    std::vector<std::string> hosts() const override { return {MainHost}; }
    SimEncoding encoding() const override { return SimEncoding::Utf8; }
    std::string bookUrl(const SimBook& book) const override;
    std::string chapterUrl(const SimBook& book, int key) const override;
    SimResponse serve(const SimRequest& request, const SimCatalogue& catalogue) const override;

private:
    SimResponse searchPage(const SimRequest& request, const SimCatalogue& catalogue) const;
    SimResponse bookPage(const SimBook& book, const SimCatalogue& catalogue) const;
    SimResponse tocPage(const SimBook& book, const SimCatalogue& catalogue) const;
    SimResponse chapterPage(const SimBook& book, const SimIndexedChapter& chapter) const;
    SimResponse sitePage(const std::string& title, const std::string& body) const;
};

std::unique_ptr<SimSite> makeSimSiteZhulin();
