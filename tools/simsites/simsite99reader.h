#pragma once

#include <memory>

#include "simsites/simarticlesite.h"

// The 99reader site (GBK pages), an article site (see SimArticleSite) whose
// search form is posted to the www host itself:
//   http://www.99reader.com/modules/article/search.php          the search form
//   http://www.99reader.com/book/<id>.html                      a book's page
//   http://www.99reader.com/files/article/html/<id/1000>/<id>/index.html   chapter index
//   http://www.99reader.com/files/article/html/<id/1000>/<id>/<key>.html   a chapter
// A chapter cell holds nothing but the link: <a href="<key>.html">title</a>.
// A chapter page holds its text in <div id="content" class='chaptercontent'>.
class SimSite99reader : public SimArticleSite {
public:
    static constexpr const char* MainHost = "www.99reader.com";

    SimSite99reader();
    std::string name() const override { return "99reader"; }
    std::vector<std::string> hosts() const override { return {MainHost}; }

protected:
    std::string chapterLink(int key, const SimChapter& chapter) const override;
    std::string bookPageMeta(const SimBook& book) const override;
    std::string chapterBlock(int key, const SimChapter& chapter) const override;
};

std::unique_ptr<SimSite> makeSimSite99reader();
