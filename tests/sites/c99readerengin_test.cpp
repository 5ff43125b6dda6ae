// The 99reader engine: its page reading without a network, and the whole
// engine against the simulated 99reader site.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "simsites/simarticlesite.h"
#include "sites/articlesite.h"
#include "sites/c99readerdownengin.h"
#include "sites/c99readerengin.h"
#include "support/sandbox.h"
#include "support/sitetest.h"
#include "text/gbk.h"

namespace {

const char* const Site = "99Reader";
const char* const BookUrl = "http://www.99reader.com/files/article/html/3/3001/index.html";

std::string page(const char* name) {
    return Sandbox::readFile(std::string(TOMEFERRY_TEST_DATA) + "/99reader/" + name);
}

// Index page pieces, as the site writes them.
const std::string VolumeRow =
    "<tr><td colspan=\"4\" class=\"vcss\">" + gbk("第一卷") + "</td></tr>\n";
const std::string AcssRow = "<tr><td colspan=\"4\" class=\"acss\">" + gbk("正文") + "</td></tr>\n";
std::string row(const std::string& href, const char* title) {
    return "<tr><td class=\"ccss\"><a href=\"" + href + "\">" + gbk(title) + "</a></td>\n" +
           "<td class=\"ccss\">&nbsp;</td></tr>\n";
}

}  // namespace

TEST(ArticleSearchForm, FieldsInOrderWithTheWholeGbkKeyword) {
    const std::string submit = "\x20\xCB\xD1\x20\xCB\xF7\x20";
    struct Case {
        int searchType;
        const char* searchtype;
    } cases[] = {{0, "articlename"}, {1, "author"}, {7, "author"}, {-1, "author"}};
    for (const Case& c : cases) {
        FormFields expected = {
            {"searchtype", c.searchtype}, {"searchkey", "\xD6\xD0\xCE\xC4"}, {"Submit", submit}};
        EXPECT_EQ(expected, articleSearchForm(wide("中文"), c.searchType)) << c.searchType;
    }
    // Far beyond the 254 bytes a form part once had: nothing is cut, and so
    // no character is split.
    wxString longKeyword;
    for (int i = 0; i < 300; ++i) longKeyword += wide("长");
    const std::string bytes = articleSearchForm(longKeyword, 0)[1].second;
    ASSERT_EQ(600u, bytes.size());
    for (size_t i = 0; i < bytes.size(); i += 2) ASSERT_EQ(gbk("长"), bytes.substr(i, 2)) << i;
    EXPECT_EQ("ab" + gbk("中"), articleSearchForm(wide("a€b中"), 0)[1].second)
        << "a character without a GBK code is dropped";
}

TEST(C99ReaderEngin, ReadsEveryRowInPageOrderWithEveryField) {
    std::vector<SearchResult> hits = C99ReaderEngin::readHits(page("search.html"), Site);
    ASSERT_EQ(3u, hits.size());
    struct Expected {
        const char *title, *bookUrl, *author, *size;
    } expected[] = {
        {"星河长歌", BookUrl, "云中客", "123456字"},
        {"剑来&nbsp;续集", "http://www.99reader.com/files/article/html/3/3002/index.html", " 佚名 ",
         "88K"},
        {"第三本书", "/files/article/html/3/3003/index.html", "作者三", "0字"},
    };
    for (size_t i = 0; i < hits.size(); ++i) {
        EXPECT_EQ(wide(expected[i].title), hits[i].title) << i << ": taken as written";
        EXPECT_EQ(wide(expected[i].bookUrl), hits[i].bookUrl) << i;
        EXPECT_EQ(wide(expected[i].author), hits[i].author) << i << ": not trimmed";
        EXPECT_EQ(wide(expected[i].size), hits[i].size) << i;
        EXPECT_EQ(Site, hits[i].site) << i;
    }
}

TEST(C99ReaderEngin, ASingleBookPageGivesOneHit) {
    std::vector<SearchResult> hits = C99ReaderEngin::readHits(page("book.html"), Site);
    ASSERT_EQ(1u, hits.size());
    EXPECT_EQ(wide("星河长歌"), hits[0].title);
    EXPECT_EQ(BookUrl, hits[0].bookUrl);
    EXPECT_EQ(wide("云中客"), hits[0].author);
    EXPECT_EQ(wide("123456字"), hits[0].size);
    EXPECT_EQ(Site, hits[0].site);
}

TEST(C99ReaderEngin, ABookPageMissingAnyMarkerGivesNoHit) {
    const std::string book = page("book.html");
    struct Case {
        const char *what, *from, *to;
    } cases[] = {
        {"index link on another host", "http://www.99reader.com/files",
         "http://www.99book.com/files"},
        {"index link outside the book folders", "files/article/html/", "files/article/txt/"},
        {"link to a chapter, not the index", "3001/index.html", "3001/1.html"},
        {"description with a space", "content=\"星河长歌\"", "content=\"星河 长歌\""},
        {"size without 字", "123456字", "123456K"},
        {"size without digits", "123456字", "字"},
        {"four &nbsp; before 者", "作&nbsp;&nbsp;&nbsp;&nbsp;&nbsp; 者",
         "作&nbsp;&nbsp;&nbsp;&nbsp; 者"},
        {"no plain space before 者", "&nbsp;&nbsp; 者", "&nbsp;&nbsp;&nbsp;者"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(C99ReaderEngin::readHits(edited(book, c.from, c.to), Site).empty()) << c.what;
}

TEST(C99ReaderEngin, PagesWithoutRowsOrMarkersGiveNoHit) {
    EXPECT_TRUE(C99ReaderEngin::readHits("", Site).empty());
    EXPECT_TRUE(C99ReaderEngin::readHits(gbk("<html><body>没有找到</body></html>"), Site).empty());
}

TEST(C99ReaderDownEngin, TheIndexWalkStartsAfterTheRightRowAndStopsAtASpanTitle) {
    const std::string latest = row("9.html", "最新一章");
    const std::string a = row("1.html", "第一章");
    const std::string b = row("2.html", "第二章");
    struct Case {
        const char* what;
        std::string page;
        std::vector<std::string> titles;
    } cases[] = {
        {"one volume row", VolumeRow + a + b, gbkAll({"第一章", "第二章"})},
        {"one volume row and an acss cell", VolumeRow + latest + AcssRow + a + b,
         gbkAll({"第一章", "第二章"})},
        {"two volume rows; a later one neither stops nor adds",
         VolumeRow + latest + VolumeRow + a + VolumeRow + b, gbkAll({"第一章", "第二章"})},
        {"the second volume row wins over an acss cell",
         VolumeRow + latest + AcssRow + latest + VolumeRow + a, gbkAll({"第一章"})},
        {"a span title ends the index",
         VolumeRow + a + row("5.html", "<span class=\"vip\">收费</span>") + b, gbkAll({"第一章"})},
        {"no volume row", a + b, {}},
        {"no chapter row after the start", latest + VolumeRow, {}},
        {"the first row ends the index", VolumeRow + row("1.html", "<span>x</span>") + a, {}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<ChapterList> list(C99ReaderDownEngin::readChapterList(c.page, BookUrl));
        EXPECT_EQ(c.titles, titlesOf(list.get())) << c.what;
        EXPECT_EQ(c.titles.empty(), list == nullptr)
            << c.what << ": no list rather than an empty one";
    }
}

TEST(C99ReaderDownEngin, LinksJoinTheDirectoryOfTheBookUrl) {
    struct Case {
        wxString bookUrl;
        std::string href, url;
    } cases[] = {
        {BookUrl, "3456.html", "http://www.99reader.com/files/article/html/3/3001/3456.html"},
        {"http://www.99reader.com/b/", "3456.html", "http://www.99reader.com/b/3456.html"},
        {wide("http://www.99reader.com/书/index.html"), "1.html",
         "http://www.99reader.com/" + gbk("书") + "/1.html"},
        {"index.html", "3456.html", "3456.html"},
        {BookUrl, "../x/7.html", "http://www.99reader.com/files/article/html/3/3001/../x/7.html"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<ChapterList> list(
            C99ReaderDownEngin::readChapterList(VolumeRow + row(c.href, "章"), c.bookUrl));
        ASSERT_TRUE(list) << c.href;
        ASSERT_EQ(1u, list->size());
        EXPECT_EQ(c.url, (*list)[0].url);
        EXPECT_EQ(gbk("章"), (*list)[0].title);
        EXPECT_FALSE((*list)[0].done);
    }
}

TEST(C99ReaderDownEngin, ChapterTextFromTheContentBlock) {
    const std::string text = "&nbsp;&nbsp;" + gbk("天色渐暗。") + "<br />" + gbk("他说：") +
                             "&quot;" + gbk("走") + "&quot;";
    EXPECT_EQ("  " + gbk("天色渐暗。") + "\r\n" + gbk("他说：") + "\"" + gbk("走") + "\"",
              C99ReaderDownEngin::readChapterText("<div id=\"title\">1</div><div id=\"content\" "
                                                  "class='chaptercontent'>" +
                                                  text + "</div><div>next</div>"));
    EXPECT_EQ("", C99ReaderDownEngin::readChapterText("<div id=\"content\" class=''></div>"));
    const char* const withoutBlock[] = {
        "",
        "<div id=\"content\">text</div>",              // no class
        "<div id=\"content\" class='a b'>text</div>",  // a class with a space
        "<div id=\"content\" class=\"c\">text</div>",  // double quotes
        "<div id=\"content\" class='c'>text",          // never closed
    };
    for (const char* p : withoutBlock) {
        EXPECT_EQ("NETWORKERROR", thrownText([&] { C99ReaderDownEngin::readChapterText(p); })) << p;
    }
}

// ---- The engine against the simulated 99reader site ----

class C99ReaderSite : public SimSiteSession {
protected:
    CEngin& engin() { return *CEngin::findEngin(Site); }
    std::unique_ptr<CDownEngin> downEngin() {
        return std::unique_ptr<CDownEngin>(CEngin::createDownEngin(Site));
    }
    wxString bookUrl(int id) { return wxString::FromUTF8(sites.bookUrl("99reader", id)); }
    std::string chapterUrl(int id, int n) { return sites.chapterUrl("99reader", id, n); }
    int addBook(const char* title, const char* author, std::vector<SimChapter> chapters = {}) {
        return sites.catalogue().addBook(
            {title, author, std::string("4321"), chapters, chapters.empty() ? 3 : 0, {}});
    }
};

TEST_F(C99ReaderSite, SearchPostsTheFormAndReadsEveryRow) {
    const int first = addBook("甲乙丙之书", "丁戊己");
    const int second = addBook("又一本甲乙丙", "丁戊己");
    struct Case {
        int searchType;
        const char *keyword, *searchtype;
    } cases[] = {{0, "甲乙丙", "articlename"}, {1, "丁戊己", "author"}, {5, "丁戊己", "author"}};
    for (const Case& c : cases) {
        sites.requests().clear();
        std::vector<SearchResult> hits = search(engin(), wide(c.keyword), c.searchType);

        std::vector<SimLoggedRequest> log = sites.requests().entries();
        ASSERT_EQ(1u, log.size()) << c.keyword;
        EXPECT_EQ("POST", log[0].method);
        EXPECT_EQ("http://www.99reader.com/modules/article/search.php", log[0].target);
        EXPECT_EQ("http://www.99reader.com/", log[0].referer);
        EXPECT_EQ(CEngin::UserAgent, log[0].userAgent);
        SimFormFields fields = {{"searchtype", c.searchtype},
                                {"searchkey", gbk(c.keyword)},
                                {"Submit", "\x20\xCB\xD1\x20\xCB\xF7\x20"}};
        EXPECT_EQ(fields, log[0].fields);

        ASSERT_EQ(2u, hits.size()) << c.keyword;
        const int ids[] = {first, second};
        for (size_t i = 0; i < 2; ++i) {
            SimBook book = *sites.catalogue().book(ids[i]);
            EXPECT_EQ(wxString::FromUTF8(book.title), hits[i].title);
            EXPECT_EQ(bookUrl(book.id), hits[i].bookUrl);
            EXPECT_EQ(wxString::FromUTF8(book.author), hits[i].author);
            EXPECT_EQ(wide("4321字"), hits[i].size);
            EXPECT_EQ(Site, hits[i].site);
        }
    }
}

TEST_F(C99ReaderSite, ASingleMatchLeadsToTheBookPageAndGivesOneHit) {
    const int id = addBook("孤本奇书", "独行客");
    std::vector<SearchResult> hits = search(engin(), wide("孤本奇书"), 0);
    ASSERT_EQ(1u, hits.size());
    EXPECT_EQ(wide("孤本奇书"), hits[0].title);
    EXPECT_EQ(bookUrl(id), hits[0].bookUrl);
    EXPECT_EQ(wide("独行客"), hits[0].author);
    EXPECT_EQ(wide("4321字"), hits[0].size);
    std::vector<SimLoggedRequest> log = sites.requests().entries();
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ("GET", log[1].method);
    EXPECT_EQ("http://www.99reader.com/book/" + std::to_string(id) + ".html", log[1].target);
}

TEST_F(C99ReaderSite, NoMatchOrAnEmptyBodyGivesNoHitAndNoError) {
    EXPECT_TRUE(search(engin(), wide("没有这本书"), 0).empty());
    sites.catalogue().setPage("www.99reader.com", "/modules/article/search.php", "");
    EXPECT_TRUE(search(engin(), wide("甲乙丙"), 0).empty());
}

TEST_F(C99ReaderSite, EveryIndexLayoutListsEachChapterOnce) {
    std::vector<SimArticleSite::IndexLayout> layouts;
    for (int id : {10001, 10002, 10003}) {
        layouts.push_back(SimArticleSite::indexLayout(id));
        std::unique_ptr<ChapterList> list(downEngin()->getChapterList(handle, bookUrl(id)));
        ASSERT_TRUE(list) << id;
        ASSERT_EQ(12u, list->size()) << id;
        for (int n = 1; n <= 12; ++n) {
            const ChapterEntry& entry = (*list)[static_cast<size_t>(n - 1)];
            EXPECT_EQ(gbk(sites.catalogue().chapter(id, n).title.c_str()), entry.title);
            EXPECT_EQ(chapterUrl(id, n), entry.url);
            EXPECT_FALSE(entry.done);
        }
    }
    std::sort(layouts.begin(), layouts.end());
    EXPECT_EQ(std::unique(layouts.begin(), layouts.end()), layouts.end()) << "all three layouts";
}

TEST_F(C99ReaderSite, APaidChapterEndsTheIndex) {
    const int id = addBook(
        "收费之书", "某人",
        {{"第1章 免费", "正文", false}, {"第2章 收费", "", true}, {"第3章 又免费", "正文", false}});
    std::unique_ptr<ChapterList> list(downEngin()->getChapterList(handle, bookUrl(id)));
    EXPECT_EQ(gbkAll({"第1章 免费"}), titlesOf(list.get()));
}

TEST_F(C99ReaderSite, ChapterPagesGiveTheCleanedTextOrAnError) {
    const int id = addBook("章节之书", "某人",
                           {{"第1章", "&nbsp;&nbsp;一<br />二&quot;三&quot;", false},
                            {"第2章", "", false},
                            {"第3章", "", true}});
    auto text = [&](int n) {
        return downEngin()->getChapterText(handle, wxString::FromUTF8(chapterUrl(id, n)));
    };
    EXPECT_EQ("  " + gbk("一") + "\r\n" + gbk("二") + "\"" + gbk("三") + "\"", text(1));
    EXPECT_EQ("", text(2));
    EXPECT_EQ("NETWORKERROR", thrownText([&] { text(3); })) << "a paid chapter has no text block";
    // A generated chapter holds every kind of markup.
    SimChapter generated = sites.catalogue().chapter(10001, 1);
    EXPECT_EQ(CEngin::cleanText(CEngin::utf8ToGbk(generated.html)),
              downEngin()->getChapterText(handle, wxString::FromUTF8(chapterUrl(10001, 1))));
}

TEST_F(C99ReaderSite, AFailedFetchLeavesAsTheIntegerOne) {
    sites.faults().set(SimScope::site("www.99reader.com"), SimFault::reset());
    EXPECT_EQ(1, thrownInteger([&] { search(engin(), wide("甲乙丙"), 0); }));
    EXPECT_EQ(
        1, thrownInteger([&] {
            std::unique_ptr<ChapterList> list(downEngin()->getChapterList(handle, bookUrl(10001)));
        }));
    EXPECT_EQ(1, thrownInteger([&] {
                  downEngin()->getChapterText(handle, wxString::FromUTF8(chapterUrl(10001, 1)));
              }));
}
