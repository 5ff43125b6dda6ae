#pragma once

#include <string>
#include <vector>

#include "simsites/simcatalogue.h"
#include "simsites/simsite.h"

// The simulated sites that run the same article-system software as 99reader
// and Baishuku (GBK pages). This class builds what their pages share; each
// site's module gives its addresses and the markup that differs: the link
// inside a chapter cell, cells that are no chapters, the head of a book's
// page and the text block of a chapter page.
//
// Addresses, with MAIN the site's www host and ROOT its directory of books:
//   http://SEARCH/modules/article/search.php the search form (multipart POST,
//       fields searchtype = articlename | author, searchkey = GBK bytes,
//       Submit; a GET with the same query keys is answered too). Several
//       matches: a result table; exactly one: a redirect (302) to that
//       book's page; none: a page without rows. SEARCH is the search host.
//   http://MAIN/book/<id>.html               a book's own page
//   http://MAIN/ROOT<id/1000>/<id>/index.html the chapter index (a hit's book URL)
//   http://MAIN/ROOT<id/1000>/<id>/<key>.html the chapter with that key
// Index links are relative ("<key>.html"): the program joins them to the
// index page's directory.
//
// Index pages come in three layouts, chosen by the book id so that a
// catalogue serves all of them (see IndexLayout). Under the index table a
// button link whose text opens with "<span" follows the padding cells of the
// last row, and a paid chapter's cell wraps its title in a <span>: the
// program's index walk stops at both. A paid chapter's page holds a notice
// instead of the text block.
class SimArticleSite : public SimSite {
public:
    enum class IndexLayout {
        // id % 3 == 1: one "vcss" volume row, then every chapter.
        OneVolumeRow,
        // id % 3 == 0: a "vcss" row over the latest chapters (listed a second
        // time, newest first), then a "vcss" row over each volume.
        TwoVolumeRows,
        // id % 3 == 2: a "vcss" row over the latest chapters, then an "acss"
        // row over each volume.
        AcssMarker,
    };
    static IndexLayout indexLayout(int bookId);

    static constexpr int ChaptersPerVolume = 10;
    static constexpr int LatestChapters = 4;
    static constexpr const char* SearchPath = "/modules/article/search.php";

    SimEncoding encoding() const override { return SimEncoding::Gbk; }
    std::string bookUrl(const SimBook& book) const override;
    std::string chapterUrl(const SimBook& book, int key) const override;
    SimResponse serve(const SimRequest& request, const SimCatalogue& catalogue) const override;

    // The address of a book's own page, where a search with one match leads.
    std::string bookPageUrl(const SimBook& book) const;

protected:
    struct Addresses {
        std::string mainHost;    // books, index and chapter pages
        std::string searchHost;  // answers the search form; may be mainHost
        std::string bookRoot;    // path of the book directories, e.g. "/files/article/html/"
        std::string siteTitle;   // UTF-8, shown in page titles
    };
    explicit SimArticleSite(Addresses addresses);

    // What goes inside a chapter cell of the index table.
    virtual std::string chapterLink(int key, const SimChapter& chapter) const = 0;
    // Cells at the start of the first volume that are not chapters.
    virtual std::vector<std::string> otherCells(const SimBook& book) const;
    // The site's meta tags in the head of a book's page.
    virtual std::string bookPageMeta(const SimBook& book) const = 0;
    // The text block of a chapter page (a notice for a paid chapter).
    virtual std::string chapterBlock(int key, const SimChapter& chapter) const = 0;
    // The page "0.html" of a book's directory; none by default.
    virtual SimResponse noticePage(const SimBook& book) const;

    // A whole page: head with the title, the site's navigation, body, footer.
    SimResponse sitePage(const std::string& title, const std::string& meta,
                         const std::string& body) const;
    const Addresses& addresses() const { return m_addresses; }

private:
    SimResponse searchPage(const SimRequest& request, const SimCatalogue& catalogue) const;
    SimResponse resultTable(const std::string& keyword, const std::vector<SimBook>& hits,
                            const SimCatalogue& catalogue) const;
    SimResponse bookPage(const SimBook& book) const;
    SimResponse indexPage(const SimBook& book, const SimCatalogue& catalogue) const;
    SimResponse chapterPage(const SimBook& book, const SimIndexedChapter& chapter) const;
    std::string bookDirectory(const SimBook& book) const;

    Addresses m_addresses;
};
