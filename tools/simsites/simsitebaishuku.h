#pragma once

#include <memory>

#include "simsites/simarticlesite.h"

// The Baishuku site (GBK pages), an article site (see SimArticleSite) whose
// search form is answered by the bare domain; every other page of the bare
// domain moves to the www host:
//   http://baishuku.com/modules/article/search.php          the search form
//   http://www.baishuku.com/book/<id>.html                  a book's page
//   http://www.baishuku.com/html/<id/1000>/<id>/index.html  chapter index
//   http://www.baishuku.com/html/<id/1000>/<id>/<key>.html  the chapter with that key
//   http://www.baishuku.com/html/<id/1000>/<id>/0.html      the book's notice
// A chapter link carries a title attribute; the first volume opens with two
// cells that are no chapters: the review area (a link that is not a numeric
// page) and the notice (a numeric page without a title attribute). A book's
// page names the book in og:novel meta tags. Chapters with odd keys hold
// their text after the "adtop2" advert block, even ones after the first
// inner block of <div id="content">.
class SimSiteBaishuku : public SimArticleSite {
public:
    static constexpr const char* MainHost = "www.baishuku.com";
    static constexpr const char* SearchHost = "baishuku.com";

    SimSiteBaishuku();
    std::string name() const override { return "baishuku"; }
    std::vector<std::string> hosts() const override { return {MainHost, SearchHost}; }

protected:
    std::string chapterLink(int key, const SimChapter& chapter) const override;
    std::vector<std::string> otherCells(const SimBook& book) const override;
    std::string bookPageMeta(const SimBook& book) const override;
    std::string chapterBlock(int key, const SimChapter& chapter) const override;
    SimResponse noticePage(const SimBook& book) const override;
};

std::unique_ptr<SimSite> makeSimSiteBaishuku();
