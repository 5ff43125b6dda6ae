#pragma once

#include <memory>

#include "simsites/simsite.h"

// 书海阁, a site that readers reach through a book source
// (tests/data/booksources/shuhaige.json). GBK pages, charset in the
// Content-Type header and in a meta tag. Its addresses, all on MainHost:
//   POST /modules/article/search.php   the search, an x-www-form-urlencoded
//       body "searchkey=KW&searchtype=all" with KW percent-escaped GBK
//       (searchtype articlename or author narrows it); a table of hits,
//       also for a single hit
//   /book/<id>/                        the book's page (a hit's book URL):
//       its og:novel meta tags and the first chapters of the index
//   /book/<id>/index_<k>.html          the index's page k (k >= 2)
//   /book/<id>/<key>.html              a chapter, first half of its paragraphs
//   /book/<id>/<key>_2.html            the chapter's rest
// Every index page shows ChaptersPerIndexPage chapters and a pager whose
// 下一页 link leads to the next index page; on the last one it leads to
// that page itself. A chapter's first page links (下一页) to its second,
// the second to the next chapter's first page, or for the last chapter to
// the book's page. Both carry AdLine inside the text block. Links are
// relative. Paid chapters are served like the others.
class SimSiteShuhaige : public SimSite {
public:
    static constexpr const char* MainHost = "www.shuhaige.test";
    static constexpr int ChaptersPerIndexPage = 20;
    static constexpr const char* AdLine = "一秒记住【书海阁】www.shuhaige.test，无弹窗免费阅读！";

    std::string name() const override { return "shuhaige"; }
    std::vector<std::string> hosts() const override { return {MainHost}; }
    SimEncoding encoding() const override { return SimEncoding::Gbk; }
    std::string bookUrl(const SimBook& book) const override;
    std::string chapterUrl(const SimBook& book, int key) const override;
    SimResponse serve(const SimRequest& request, const SimCatalogue& catalogue) const override;

private:
    SimResponse searchPage(const SimRequest& request, const SimCatalogue& catalogue) const;
    SimResponse indexPage(const SimBook& book, int page,
                          const std::vector<SimIndexedChapter>& index) const;
    SimResponse chapterPage(const SimBook& book, const SimIndexedChapter& chapter, int part) const;
    SimResponse sitePage(const std::string& title, const std::string& meta,
                         const std::string& body) const;
};

std::unique_ptr<SimSite> makeSimSiteShuhaige();
