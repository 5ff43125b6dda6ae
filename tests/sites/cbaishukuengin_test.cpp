// The Baishuku engine: its page reading without a network, and the whole
// engine against the simulated Baishuku site.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "simsites/simarticlesite.h"
#include "sites/cbaishukudownengin.h"
#include "sites/cbaishukuengin.h"
#include "support/sandbox.h"
#include "support/sitetest.h"

namespace {

const char* const Site = "baishuku.com";
const char* const BookUrl = "http://www.baishuku.com/html/3/3001/index.html";

std::string page(const char* name) {
    return Sandbox::readFile(std::string(TOMEFERRY_TEST_DATA) + "/baishuku/" + name);
}

const std::string VolumeRow =
    "<tr><td colspan=\"4\" class=\"vcss\">" + gbk("第一卷") + "</td></tr>\n";

// A chapter cell as the site writes it: a numeric page with a title attribute.
std::string cell(const std::string& href, const char* text, const char* titleAttribute = "t") {
    return "<td class=\"ccss\"><a href=\"" + href + "\" title=\"" + gbk(titleAttribute) + "\">" +
           gbk(text) + "</a></td>\n";
}

std::string readText(const std::string& page) { return CBaishukuDownEngin::readChapterText(page); }

}  // namespace

TEST(CBaishukuEngin, ReadsEveryRowInPageOrderWithEveryField) {
    std::vector<SearchResult> hits = CBaishukuEngin::readHits(page("search.html"), Site);
    ASSERT_EQ(2u, hits.size());
    EXPECT_EQ(wide("星河长歌"), hits[0].title);
    EXPECT_EQ(BookUrl, hits[0].bookUrl);
    EXPECT_EQ(wide("云中客"), hits[0].author);
    EXPECT_EQ(wide("123456字"), hits[0].size);
    EXPECT_EQ(wide("剑来"), hits[1].title);
    EXPECT_EQ("http://www.baishuku.com/html/3/3002/index.html", hits[1].bookUrl);
    EXPECT_EQ(wide("烽火"), hits[1].author);
    EXPECT_EQ(wide("88字"), hits[1].size);
    for (const SearchResult& hit : hits) EXPECT_EQ(Site, hit.site);
}

TEST(CBaishukuEngin, AYisouStyleBookPageGivesOneHit) {
    std::vector<SearchResult> hits = CBaishukuEngin::readHits(page("yisoubook.html"), Site);
    ASSERT_EQ(1u, hits.size());
    EXPECT_EQ(wide("星河长歌"), hits[0].title);
    EXPECT_EQ(wide("云中客"), hits[0].author);
    EXPECT_EQ("http://www.yisou.com/du/123.html", hits[0].bookUrl);
    EXPECT_EQ("654321", hits[0].size);
    EXPECT_EQ(Site, hits[0].site);
}

TEST(CBaishukuEngin, ABaishukuBookPageGivesOneHit) {
    std::vector<SearchResult> hits = CBaishukuEngin::readHits(page("book.html"), Site);
    ASSERT_EQ(1u, hits.size());
    EXPECT_EQ(wide("星河长歌"), hits[0].title);
    EXPECT_EQ(wide("云中客"), hits[0].author);
    EXPECT_EQ(BookUrl, hits[0].bookUrl);
    EXPECT_EQ(wide("123456字"), hits[0].size);
    EXPECT_EQ(Site, hits[0].site);
}

TEST(CBaishukuEngin, APageWithBothKindsOfMarkersStillGivesOneHitTheYisouOne) {
    std::vector<SearchResult> hits =
        CBaishukuEngin::readHits(page("book.html") + page("yisoubook.html"), Site);
    ASSERT_EQ(1u, hits.size());
    EXPECT_EQ("http://www.yisou.com/du/123.html", hits[0].bookUrl);
}

TEST(CBaishukuEngin, ABookPageMissingAnyMarkerGivesNoHit) {
    struct Case {
        const char *file, *what, *from, *to;
    } cases[] = {
        {"yisoubook.html", "index link text", ">目录<", ">目次<"},
        {"yisoubook.html", "index link to a non-numeric page", "du/123.html", "du/abc.html"},
        {"yisoubook.html", "book link without (author)", "星河长歌(云中客)", "星河长歌"},
        {"yisoubook.html", "book link to another host", "http://www.yisou.com/book/",
         "http://www.other.com/book/"},
        {"yisoubook.html", "size not followed by 总点击", "654321 总点击", "654321总点击"},
        {"book.html", "read_url on another host", "content=\"http://www.baishuku.com/html/",
         "content=\"http://www.yisou.com/html/"},
        {"book.html", "read_url not an index page", "3001/index.html\" />", "3001/\" />"},
        {"book.html", "no book name", "og:novel:book_name", "og:novel:name"},
        {"book.html", "no author", "og:novel:author", "og:novel:writer"},
        {"book.html", "size without 字", "123456字", "123456K"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(CBaishukuEngin::readHits(edited(page(c.file), c.from, c.to), Site).empty())
            << c.file << ": " << c.what;
}

TEST(CBaishukuEngin, PagesWithoutRowsOrMarkersGiveNoHit) {
    EXPECT_TRUE(CBaishukuEngin::readHits("", Site).empty());
    EXPECT_TRUE(CBaishukuEngin::readHits(gbk("<html><body>没有找到</body></html>"), Site).empty());
}

TEST(CBaishukuDownEngin, OnlyNumericLinksWithATitleAttributeAreChapters) {
    const std::string page = VolumeRow + cell("1.html", "第一章", "第一章 更新时间:2012") +
                             "<td class=\"ccss\"><a href=\"2.html\">" + gbk("无标题") +
                             "</a></td>\n" + cell("reviews.php?aid=1", "书评区") +
                             cell("/html/3/3001/4.html", "绝对地址") + cell("a5.html", "字母") +
                             cell("6.html", "第六章") + "<td class=\"ccss\">&nbsp;</td>\n";
    std::unique_ptr<ChapterList> list(CBaishukuDownEngin::readChapterList(page, BookUrl));
    EXPECT_EQ(gbkAll({"第一章", "第六章"}), titlesOf(list.get())) << "the link text, not the title";
    ASSERT_TRUE(list);
    EXPECT_EQ("http://www.baishuku.com/html/3/3001/1.html", (*list)[0].url);
    EXPECT_EQ("http://www.baishuku.com/html/3/3001/6.html", (*list)[1].url);
}

TEST(CBaishukuDownEngin, TheIndexWalkStartsAfterTheRightRowAndStopsAtASpanTitle) {
    const std::string acss = "<tr><td colspan=\"4\" class=\"acss\">" + gbk("正文") + "</td></tr>\n";
    const std::string latest = cell("9.html", "最新一章");
    const std::string a = cell("1.html", "第一章");
    const std::string b = cell("2.html", "第二章");
    struct Case {
        const char* what;
        std::string page;
        std::vector<std::string> titles;
    } cases[] = {
        {"one volume row", VolumeRow + a + b, gbkAll({"第一章", "第二章"})},
        {"one volume row and an acss cell", VolumeRow + latest + acss + a, gbkAll({"第一章"})},
        {"two volume rows", VolumeRow + latest + VolumeRow + a + VolumeRow + b,
         gbkAll({"第一章", "第二章"})},
        {"a span title ends the index",
         VolumeRow + a + cell("3.html", "<span class=\"vip\">收费</span>") + b, gbkAll({"第一章"})},
        {"no volume row", a, {}},
        {"no matching row after the start", a + VolumeRow + cell("x.html", "非章节"), {}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<ChapterList> list(CBaishukuDownEngin::readChapterList(c.page, BookUrl));
        EXPECT_EQ(c.titles, titlesOf(list.get())) << c.what;
        EXPECT_EQ(c.titles.empty(), list == nullptr) << c.what;
    }
}

TEST(CBaishukuDownEngin, ChapterTextFromTheAdvertBlockElseTheContentBlock) {
    const std::string advert =
        "<div id=\"adtop2\" align=\"center\"><script type=\"text/javascript\" "
        "src=\"http://www.baishuku.com/js/adtop2.js\"></script></div>";
    struct Case {
        const char* what;
        std::string page, text;
    } cases[] = {
        {"advert block inside content", "<div id=\"content\">" + advert + "A<br />B</div>",
         "A\r\nB"},
        {"advert block wins over a later content block",
         "<div>" + advert + "A</div><div id=\"content\"><div></div>B</div>", "A"},
        {"content block: between the first and second </div>",
         "<div id=\"content\"><div class=\"ad\"><b>ad</b></div>C&nbsp;D</div><div>E</div>", "C D"},
        {"empty content block", "<div id=\"content\"><div></div></div>", ""},
        {"advert with a spaced script address falls back to content",
         "<div id=\"content\"><div id=\"adtop2\" align=\"center\"><script type=\"text/javascript\" "
         "src=\"a b.js\"></script></div>F</div>",
         "F"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, readText(c.page)) << c.what;
    const char* const withoutBlock[] = {
        "",
        "<div id=\"content\">only one end</div>",
        "<div id=\"content\" class=\"c\"><div></div>x</div>",
        "<div id=\"adtop2\" align=\"center\"></div>x</div>",
    };
    for (const char* p : withoutBlock)
        EXPECT_EQ("NETWORKERROR", thrownText([&] { readText(p); })) << p;
}

// ---- The engine against the simulated Baishuku site ----

class CBaishukuSite : public SimSiteSession {
protected:
    CEngin& engin() { return *CEngin::findEngin(Site); }
    std::unique_ptr<CDownEngin> downEngin() {
        return std::unique_ptr<CDownEngin>(CEngin::createDownEngin(Site));
    }
    wxString bookUrl(int id) { return wxString::FromUTF8(sites.bookUrl("baishuku", id)); }
    wxString chapterUrl(int id, int n) {
        return wxString::FromUTF8(sites.chapterUrl("baishuku", id, n));
    }
    int addBook(const char* title, const char* author, std::vector<SimChapter> chapters = {}) {
        return sites.catalogue().addBook(
            {title, author, std::string("4321"), chapters, chapters.empty() ? 3 : 0, {}});
    }
};

TEST_F(CBaishukuSite, SearchGoesToTheBareDomainWithTheWwwReferer) {
    const int first = addBook("甲乙丙之书", "丁戊己");
    const int second = addBook("又一本甲乙丙", "丁戊己");
    struct Case {
        int searchType;
        const char *keyword, *searchtype;
    } cases[] = {{0, "甲乙丙", "articlename"}, {1, "丁戊己", "author"}};
    for (const Case& c : cases) {
        sites.requests().clear();
        std::vector<SearchResult> hits = search(engin(), wide(c.keyword), c.searchType);

        std::vector<SimLoggedRequest> log = sites.requests().entries();
        ASSERT_EQ(1u, log.size());
        EXPECT_EQ("POST", log[0].method);
        EXPECT_EQ("http://baishuku.com/modules/article/search.php", log[0].target);
        EXPECT_EQ("baishuku.com", log[0].host);
        EXPECT_EQ("http://www.baishuku.com/", log[0].referer);
        SimFormFields fields = {{"searchtype", c.searchtype},
                                {"searchkey", gbk(c.keyword)},
                                {"Submit", "\x20\xCB\xD1\x20\xCB\xF7\x20"}};
        EXPECT_EQ(fields, log[0].fields);

        ASSERT_EQ(2u, hits.size());
        EXPECT_EQ(bookUrl(first), hits[0].bookUrl);
        EXPECT_EQ(bookUrl(second), hits[1].bookUrl);
        EXPECT_EQ(wide("又一本甲乙丙"), hits[1].title);
        EXPECT_EQ(wide("丁戊己"), hits[1].author);
        EXPECT_EQ(wide("4321字"), hits[1].size);
        EXPECT_EQ(Site, hits[1].site);
    }
}

TEST_F(CBaishukuSite, ASingleMatchLeadsToTheBookPageAndGivesOneHit) {
    const int id = addBook("孤本 奇书", "独行客");
    std::vector<SearchResult> hits = search(engin(), wide("独行客"), 1);
    ASSERT_EQ(1u, hits.size());
    EXPECT_EQ(wide("孤本 奇书"), hits[0].title);
    EXPECT_EQ(bookUrl(id), hits[0].bookUrl);
    EXPECT_EQ(wide("独行客"), hits[0].author);
    EXPECT_EQ(wide("4321字"), hits[0].size);
    EXPECT_EQ(Site, hits[0].site);
}

TEST_F(CBaishukuSite, NoMatchOrAnEmptyBodyGivesNoHitAndNoError) {
    EXPECT_TRUE(search(engin(), wide("没有这本书"), 0).empty());
    sites.catalogue().setPage("baishuku.com", "/modules/article/search.php", "");
    EXPECT_TRUE(search(engin(), wide("甲乙丙"), 0).empty());
}

TEST_F(CBaishukuSite, EveryIndexLayoutListsEachChapterOnceAndSkipsOtherLinks) {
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
        }
    }
    std::sort(layouts.begin(), layouts.end());
    EXPECT_EQ(std::unique(layouts.begin(), layouts.end()), layouts.end()) << "all three layouts";
}

TEST_F(CBaishukuSite, APaidChapterEndsTheIndex) {
    const int id = addBook(
        "收费之书", "某人",
        {{"第1章 免费", "正文", false}, {"第2章 收费", "", true}, {"第3章 又免费", "正文", false}});
    std::unique_ptr<ChapterList> list(downEngin()->getChapterList(handle, bookUrl(id)));
    EXPECT_EQ(gbkAll({"第1章 免费"}), titlesOf(list.get()));
}

TEST_F(CBaishukuSite, ChapterPagesOfBothLayoutsGiveTheCleanedText) {
    const int id = addBook("章节之书", "某人",
                           {{"第1章", "一<br />二", false},
                            {"第2章", "&nbsp;三&quot;四&quot;", false},
                            {"第3章", "", false},
                            {"第4章", "", true}});
    auto text = [&](int n) { return downEngin()->getChapterText(handle, chapterUrl(id, n)); };
    EXPECT_EQ(gbk("一") + "\r\n" + gbk("二"), text(1)) << "after the advert block";
    EXPECT_EQ(" " + gbk("三") + "\"" + gbk("四") + "\"", text(2)) << "after content's first block";
    EXPECT_EQ("", text(3));
    EXPECT_EQ("NETWORKERROR", thrownText([&] { text(4); })) << "a paid chapter has no text block";
    for (int n : {1, 2}) {
        SimChapter generated = sites.catalogue().chapter(10002, n);
        EXPECT_EQ(CEngin::cleanText(CEngin::utf8ToGbk(generated.html)),
                  downEngin()->getChapterText(handle, chapterUrl(10002, n)));
    }
}

TEST_F(CBaishukuSite, AFailedFetchLeavesAsTheIntegerOne) {
    sites.faults().set(SimScope::site("baishuku.com"), SimFault::reset());
    EXPECT_EQ(1, thrownInteger([&] { search(engin(), wide("甲乙丙"), 0); }));
    sites.faults().set(SimScope::site("www.baishuku.com"), SimFault::reset());
    EXPECT_EQ(
        1, thrownInteger([&] {
            std::unique_ptr<ChapterList> list(downEngin()->getChapterList(handle, bookUrl(10001)));
        }));
    EXPECT_EQ(1, thrownInteger([&] { downEngin()->getChapterText(handle, chapterUrl(10001, 1)); }));
}
