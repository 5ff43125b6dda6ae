#pragma once

#include <memory>

#include "simsites/simsite.h"

// The Yisou site (GBK pages). Its addresses:
//   http://www.yisou.com/modules/article/search.php?searchkey=KW   titles or authors containing KW
//   http://www.yisou.com/book/<id>.html                            a book's page
//   http://www.yisou.com/du/<id>.html                              chapter index (a hit's URL)
//   http://www.yisou.com/du/<id>/<key>.html                        the chapter with that key
// KW is GBK, raw or percent-escaped. A search that finds exactly one book
// answers with that book's page instead of a result table. In a result
// table the books without chapters come last, and their second cell links
// to the book's page without opening a new window. Index links are
// absolute. The chapter list block ends with the site's own links (the
// first one's text starts with "宜搜小说网"), and a list of recent chapters
// follows the block. A paid chapter's page holds a notice instead of the
// text block.
class SimSiteYisou : public SimSite {
public:
    static constexpr const char* Host = "www.yisou.com";

    std::string name() const override { return "yisou"; }
    std::vector<std::string> hosts() const override { return {Host}; }
    SimEncoding encoding() const override { return SimEncoding::Gbk; }
    std::string bookUrl(const SimBook& book) const override;
    std::string chapterUrl(const SimBook& book, int key) const override;
    SimResponse serve(const SimRequest& request, const SimCatalogue& catalogue) const override;

private:
    SimResponse searchPage(const SimRequest& request, const SimCatalogue& catalogue) const;
    SimResponse resultTable(const std::string& keyword, const std::vector<SimBook>& books,
                            const SimCatalogue& catalogue) const;
    SimResponse bookPage(const SimBook& book, const SimCatalogue& catalogue) const;
    SimResponse indexPage(const SimBook& book, const SimCatalogue& catalogue) const;
    SimResponse chapterPage(const SimBook& book, const SimIndexedChapter& chapter) const;
};

std::unique_ptr<SimSite> makeSimSiteYisou();
