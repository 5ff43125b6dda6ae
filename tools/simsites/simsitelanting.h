#pragma once

#include <memory>

#include "simsites/simsite.h"

// 兰亭书苑, a site that readers reach through a scripted book source
// (tests/data/booksources/lanting.json). UTF-8 pages. Chapter texts are
// never in the markup: a chapter's page carries them in a script, as the
// object `var chapterInfo = {"bookId":ID,"chapterId":KEY,"v":V,"content":C};`
// on one line, C being the Base64 of the text encrypted with AES-128 in CBC
// mode with PKCS #7 padding. The plain text is the chapter's paragraphs,
// each as <p>HTML</p>, "\n" between them. Books with even ids use key
// version 1 (KeyV1, IvV1), books with odd ids version 2 (KeyV2, IvV2).
// Its addresses, all on MainHost:
//   /search/?q=KW              books whose title or author contains KW
//       (percent-escaped UTF-8), one li.book-item each
//   /book/<id>.html            the book's page (a hit's book URL): og:novel
//       meta tags and the whole index in ul#chapter-list
//   /read/<id>/<key>.html      the chapter with that key
// Paid chapters are served like the others.
class SimSiteLanting : public SimSite {
public:
    static constexpr const char* MainHost = "www.lanting.test";
    static constexpr const char* KeyV1 = "lanting$2024#key";
    static constexpr const char* IvV1 = "0102030405060708";
    static constexpr const char* KeyV2 = "LT.v2/Orchid!Ink";
    static constexpr const char* IvV2 = "ink-orchid-iv-16";

    // The key version that encrypts a book's chapters: 1 or 2.
    static int keyVersion(int bookId);

    std::string name() const override { return "lanting"; }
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

std::unique_ptr<SimSite> makeSimSiteLanting();
