#pragma once

#include <memory>
#include <string>
#include <vector>

#include "simsites/simsite.h"

// 万卷书屋, a site with categories and rankings that readers browse through
// the discovery (发现) of its book sources: tests/data/booksources/
// wanjuan.json (a script lists the categories, ruleExplore reads the list
// pages) and wanjuan-list.json (a plain list of addresses with
// SearchLayoutQuery, read by ruleSearch). UTF-8 pages. Its addresses, all on
// MainHost:
//   /search.html?keyword=KW    books whose title or author contains KW
//       (percent-escaped UTF-8), one div.result-item each in
//       div.result-list (the search layout)
//   /sort/<slug>/<page>.html   a category: the books of lists() with that
//       slug, ListPageSize a page from page 1, one li each in ul.rank-list
//       (the list layout), with a pager; a page past the last has no items
//       and says 没有更多了; with the query SearchLayoutQuery the same books
//       in the search layout
//   /top/<slug>/<page>.html    a ranking, paged and laid out the same way
//   /book/<id>/                the book's page (a hit's book URL) with the
//       whole index, links relative
//   /book/<id>/<key>.html      the chapter with that key, its paragraphs as
//       <p> elements of div#chapter-content
//   /cover/<id>.<ext>          the book's cover (simcovers.h); the list
//       layout names it in data-src (loaded lazily), the search layout in src
// Every book item (both layouts) shows title, author, kind tags (category,
// then 连载 or 完本), word count, the latest chapter, cover and intro. Page
// numbers are decimal from 1; an unknown list or page 0 answers 404. Paid
// chapters are served like the others.
class SimSiteWanjuan : public SimSite {
public:
    static constexpr const char* MainHost = "www.wanjuan.test";
    static constexpr int ListPageSize = 4;
    // The query that selects the search layout on list pages.
    static constexpr const char* SearchLayoutQuery = "layout=search";

    enum class ListKind { Category, Ranking };
    // How a list orders its books; ties stay in catalogue order.
    enum class Order {
        Catalogue,
        Popularity,  // popularity() from high to low
        Newest,      // the highest id first
        Words,       // the most words first
    };
    struct List {
        ListKind kind;
        const char* slug;   // in the address: /sort/<slug>/ or /top/<slug>/
        const char* title;  // what the site and the sources call it
        Order order;
        bool finishedOnly;  // only finished() books
    };
    // Every category (the books whose simBookCategory is its title, in
    // catalogue order), then the rankings of every book: 人气榜 by
    // popularity, 新书榜 newest first, and 完本榜 of the finished ones, the
    // most words first.
    static const std::vector<List>& lists();
    // The address of page `page` of a list (in the search layout when
    // searchLayout), e.g. "http://www.wanjuan.test/sort/xuanhuan/2.html".
    static std::string listUrl(const List& list, int page, bool searchLayout = false);
    // A book's 人气 as the 人气榜 shows it: a number made from the id alone.
    static long popularity(int bookId);
    // Whether a book is finished (完本): every third id.
    static bool finished(int bookId);

    std::string name() const override { return "wanjuan"; }
    std::vector<std::string> hosts() const override { return {MainHost}; }
    SimEncoding encoding() const override { return SimEncoding::Utf8; }
    std::string bookUrl(const SimBook& book) const override;
    std::string chapterUrl(const SimBook& book, int key) const override;
    SimResponse serve(const SimRequest& request, const SimCatalogue& catalogue) const override;

private:
    SimResponse searchPage(const SimRequest& request, const SimCatalogue& catalogue) const;
    SimResponse listPage(const SimRequest& request, const List& list, int page,
                         const SimCatalogue& catalogue) const;
    SimResponse bookPage(const SimBook& book, const SimCatalogue& catalogue) const;
    SimResponse chapterPage(const SimBook& book, const SimIndexedChapter& chapter) const;
    SimResponse sitePage(const std::string& title, const std::string& body) const;
};

std::unique_ptr<SimSite> makeSimSiteWanjuan();
