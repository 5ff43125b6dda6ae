#pragma once

#include <memory>

#include "simsites/simsite.h"

// 听雨轩, a site that readers reach through a scripted book source
// (tests/data/booksources/tingyu.json). UTF-8 pages. The search page and
// the book's page start a session: when a request brings no valid session
// cookie they set one (Set-Cookie: SessionCookie=TOKEN; path=/), and the
// index answers only requests that bring it back, others get 403 and a
// page asking to visit the home page first (请先访问首页). The index and
// the chapters are addressed by the book's article id (articleId), which
// the book's page names only in its script (var articleid = "AID";), and
// the index links hold no address, only the chapter's key in data-cid: a
// reader carries the article id from the book's page to the index and the
// chapter addresses. Its addresses, all on MainHost:
//   /search.php?keyword=KW     books whose title or author contains KW
//       (percent-escaped UTF-8), one li each in div.novelslist2
//   /book/<id>/                the book's page (a hit's book URL)
//   /catalog/<aid>.html        the index; needs the session
//   /read/<aid>/<key>.html     the chapter with that key, its paragraphs as
//       <p> elements of div#content, with a notice (p.tip, TipLine) after
//       the first
// Paid chapters are served like the others.
class SimSiteTingyu : public SimSite {
public:
    static constexpr const char* MainHost = "www.tingyu.test";
    static constexpr const char* SessionCookie = "ty_session";
    static constexpr const char* TipLine =
        "听雨轩提醒您：记住本站网址 www.tingyu.test，方便下次阅读！";

    // The id that stands for a book in the index and chapter addresses.
    static std::string articleId(int bookId);
    // Whether token is a session the site has given out.
    static bool isSession(const std::string& token);

    std::string name() const override { return "tingyu"; }
    std::vector<std::string> hosts() const override { return {MainHost}; }
    SimEncoding encoding() const override { return SimEncoding::Utf8; }
    std::string bookUrl(const SimBook& book) const override;
    std::string chapterUrl(const SimBook& book, int key) const override;
    SimResponse serve(const SimRequest& request, const SimCatalogue& catalogue) const override;

private:
    SimResponse searchPage(const SimRequest& request, const SimCatalogue& catalogue) const;
    SimResponse bookPage(const SimBook& book, const SimCatalogue& catalogue) const;
    SimResponse catalogPage(const SimBook& book, const SimCatalogue& catalogue) const;
    SimResponse chapterPage(const SimBook& book, const SimIndexedChapter& chapter) const;
    SimResponse visitHomeFirstPage() const;
    SimResponse sitePage(const std::string& title, const std::string& body) const;
};

std::unique_ptr<SimSite> makeSimSiteTingyu();
