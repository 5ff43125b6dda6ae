#pragma once

#include <memory>

#include "simsites/simsite.h"

// The free section of the Qidian site (UTF-8 pages) and its chapter-text
// file server. Its addresses:
//   http://free.qidian.com/Free/Search/SearchPage.aspx?key=KW&type=1   title contains KW
//   http://free.qidian.com/Free/Search/SearchPage.aspx?key=KW&type=2   author contains KW
//   http://free.qidian.com/Free/ShowBook.aspx?bookId=<id>              chapter index (book URL)
//   http://free.qidian.com/Free/ReadChapter.aspx?bookId=<id>&chapterId=<key>  a chapter
//   http://files.qidian.com/Free/<id>/<key>.txt                        its script file
// KW is percent-escaped UTF-8. Result rows and index links are relative to
// "http://free.qidian.com".
//
// A chapter page takes one of four forms, by the chapter (its key, so that
// the form stays when the index changes):
//   paid                  a subscription notice that links to vipreader.qidian.com;
//   key % 3 == 1          a script tag naming its file, charset='UTF-8', file in UTF-8;
//   key % 3 == 2          a script tag naming its file, charset='GBK', file in GBK;
//   key % 3 == 0          the text inline in the page.
// A script file writes the chapter's text followed by "<p>" and the site's
// advertisement line, which the program leaves out. The text goes in as the
// catalogue holds it, line ends included, so that every form gives the
// program the same chapter. Only chapters of the two script forms have a
// file. (An inline chapter needs some text: with none, the program's
// pattern reads on into the page's navigation, as it would on the site.)
class SimSiteQidian : public SimSite {
public:
    static constexpr const char* FreeHost = "free.qidian.com";
    static constexpr const char* FilesHost = "files.qidian.com";

    enum class ChapterForm { Paid, ScriptUtf8, ScriptGbk, Inline };
    static ChapterForm formOf(int key, bool vip);

    std::string name() const override { return "qidian"; }
    std::vector<std::string> hosts() const override { return {FreeHost, FilesHost}; }
    SimEncoding encoding() const override { return SimEncoding::Utf8; }
    std::string bookUrl(const SimBook& book) const override;
    std::string chapterUrl(const SimBook& book, int key) const override;
    // The address of a chapter's script file.
    static std::string scriptUrl(int bookId, int key);
    SimResponse serve(const SimRequest& request, const SimCatalogue& catalogue) const override;

private:
    SimResponse serveFreeSection(const SimRequest& request, const SimCatalogue& catalogue) const;
    SimResponse serveScriptFile(const SimRequest& request, const SimCatalogue& catalogue) const;
    SimResponse searchPage(const SimRequest& request, const SimCatalogue& catalogue) const;
    SimResponse indexPage(const SimBook& book, const SimCatalogue& catalogue) const;
    SimResponse chapterPage(const SimBook& book, const SimIndexedChapter& chapter) const;
};

std::unique_ptr<SimSite> makeSimSiteQidian();
