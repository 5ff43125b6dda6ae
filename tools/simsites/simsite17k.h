#pragma once

#include <memory>

#include "simsites/simsite.h"

// The 17k site (UTF-8 pages). Its addresses:
//   http://search.17k.com/search.xhtml?c.st=1&c.q=KW   books whose title contains KW
//   http://search.17k.com/search.xhtml?c.st=2&c.q=KW   books whose author contains KW
//   http://www.17k.com/list/<id>.html                  chapter index (the book URL of a hit)
//   http://www.17k.com/chapter/<id>/<key>.html         the chapter with that key
// KW is percent-escaped UTF-8. Index links are relative ("/chapter/..."):
// the program appends them to "http://www.17k.com". A paid chapter's page
// holds the order block instead of the text block.
class SimSite17k : public SimSite {
public:
    static constexpr const char* MainHost = "www.17k.com";
    static constexpr const char* SearchHost = "search.17k.com";

    std::string name() const override { return "17k"; }
    std::vector<std::string> hosts() const override { return {MainHost, SearchHost}; }
    SimEncoding encoding() const override { return SimEncoding::Utf8; }
    std::string bookUrl(const SimBook& book) const override;
    std::string chapterUrl(const SimBook& book, int key) const override;
    SimResponse serve(const SimRequest& request, const SimCatalogue& catalogue) const override;

private:
    SimResponse searchPage(const SimRequest& request, const SimCatalogue& catalogue) const;
    SimResponse indexPage(const SimBook& book, const SimCatalogue& catalogue) const;
    SimResponse chapterPage(const SimBook& book, const SimIndexedChapter& chapter) const;
};

std::unique_ptr<SimSite> makeSimSite17k();
