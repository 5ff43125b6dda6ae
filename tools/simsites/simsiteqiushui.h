#pragma once

#include <memory>

#include "simsites/simsite.h"

// 秋水文学, a site that readers reach through a scripted book source
// (tests/data/booksources/qiushui.json), whose scripts parse its pages with
// Jsoup and clean the chapter text. GBK pages, charset in the Content-Type
// header and in a meta tag. Its addresses, all on MainHost:
//   /search.php?q=KW           books whose title or author contains KW
//       (percent-escaped GBK), one div.result-item each
//   /<n>_<id>/                 the book's page (a hit's book URL; n is
//       id / 1000): og:novel meta tags and the index in div#list > dl,
//       which opens with the latest chapters (LatestShown at most, newest
//       first) under a dt of 最新章节 before the whole index under a dt
//       of 正文卷; links are relative
//   /<n>_<id>/<key>.html       the chapter with that key: div#content holds
//       the chapter's title, then its paragraphs, each ended by two
//       <br />, then the site's advertisement (adLine) and （本章完）
// Paid chapters are served like the others.
class SimSiteQiushui : public SimSite {
public:
    static constexpr const char* MainHost = "www.qiushui.test";
    static constexpr int LatestShown = 6;

    // The advertisement at the end of every chapter of a book (UTF-8).
    static std::string adLine(const std::string& bookTitle);

    std::string name() const override { return "qiushui"; }
    std::vector<std::string> hosts() const override { return {MainHost}; }
    SimEncoding encoding() const override { return SimEncoding::Gbk; }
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

std::unique_ptr<SimSite> makeSimSiteQiushui();
