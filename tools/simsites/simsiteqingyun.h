#pragma once

#include <memory>

#include "simsites/simsite.h"

// 青云文学, a site that readers reach through a book source
// (tests/data/booksources/qingyun.json). UTF-8 pages in HTML5 markup; the
// charset is stated only in the Content-Type header. Its addresses, all on
// MainHost:
//   /search.php?q=KW           books whose title or author contains KW
//       (percent-escaped UTF-8): a list of hits, or for exactly one hit a
//       redirect (302, relative Location) to that book's page
//   /novel/<id>.html           the book's page (a hit's book URL): og:novel
//       meta tags and the whole chapter index
//   /novel/<id>/<key>.html     the chapter with that key, its paragraphs in
//       <p> elements of the block with id chaptercontent
//   /static/cover/<id>.<ext>   the book's cover: JPEG, PNG, GIF or WebP by
//       the book's id (simcovers.h), named in hits and on the book's page
// The index is a table written without <tbody> that follows an unclosed
// <p>, in a page with the HTML5 doctype: the table reaches the path
// div#list > table > tbody only when parsed as browsers do (the table start
// tag closes the paragraph outside quirks mode, and the parser adds the
// tbody). Links are relative. Paid chapters are served like the others.
class SimSiteQingyun : public SimSite {
public:
    static constexpr const char* MainHost = "www.qingyun.test";
    static constexpr int CellsPerRow = 3;

    std::string name() const override { return "qingyun"; }
    std::vector<std::string> hosts() const override { return {MainHost}; }
    SimEncoding encoding() const override { return SimEncoding::Utf8; }
    std::string bookUrl(const SimBook& book) const override;
    std::string chapterUrl(const SimBook& book, int key) const override;
    SimResponse serve(const SimRequest& request, const SimCatalogue& catalogue) const override;

private:
    SimResponse searchPage(const SimRequest& request, const SimCatalogue& catalogue) const;
    SimResponse bookPage(const SimBook& book, const SimCatalogue& catalogue) const;
    SimResponse chapterPage(const SimBook& book, const SimIndexedChapter& chapter) const;
    SimResponse sitePage(const std::string& title, const std::string& meta,
                         const std::string& body) const;
};

std::unique_ptr<SimSite> makeSimSiteQingyun();
