// The Yisou engine: request building and page reading without a network,
// then whole searches and downloads against the simulated site. Its pages
// are GBK, and so are the fixtures.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sites/cengin.h"
#include "sites/cyisoureaderdownengin.h"
#include "sites/cyisoureaderengin.h"
#include "support/sandbox.h"
#include "support/sitetest.h"
#include "text/gbk.h"

namespace {

std::string page(const char* name) {
    return Sandbox::readFile(std::string(TOMEFERRY_TEST_DATA) + "/yisou/" + name);
}

const std::string SearchPrefix = "http://www.yisou.com/modules/article/search.php?searchkey=";

}  // namespace

TEST(CyisouReaderEngin, KeywordTravelsAsRawGbkWithUrlSyntaxEscaped) {
    struct Case {
        const char* keyword;
        std::string query;  // the bytes fetchPage sends after the prefix
    } cases[] = {
        {"中文", "\xD6\xD0\xCE\xC4"},
        {"abc-1.2_x~", "abc-1.2_x~"},
        // A space would make the address unusable; '&', '#', '%' and '+'
        // would end or change the keyword.
        {"斗破 苍穹&#%+", gbk("斗破") + "%20" + gbk("苍穹") + "%26%23%25%2B"},
        {"中€文", "\xD6\xD0\xCE\xC4"},  // no GBK code: dropped
    };
    for (const Case& c : cases)
        EXPECT_EQ(SearchPrefix + c.query, wideToPlainGbk(CyisouReaderEngin::searchUrl(wide(c.keyword))))
            << c.keyword;
}

TEST(CyisouReaderEngin, ReadsResultRowsInPageOrder) {
    auto hits = CyisouReaderEngin::readHits(page("search.html"), "yisou.com");
    ASSERT_EQ(2u, hits.size()) << "the header row and a row without _blank do not match";
    EXPECT_EQ(wide("星河 长歌"), hits[0].title);
    EXPECT_EQ("http://www.yisou.com/du/101.html", hits[0].bookUrl) << "the second cell's link";
    EXPECT_EQ(wide("云中客"), hits[0].author);
    EXPECT_EQ("123456", hits[0].size);
    EXPECT_EQ("yisou.com", hits[0].site);
    EXPECT_EQ(wide("剑&nbsp;来"), hits[1].title) << "taken as the page has it";
    EXPECT_EQ("http://www.yisou.com/du/202.html", hits[1].bookUrl);
    EXPECT_EQ(wide("无名"), hits[1].author);
    EXPECT_EQ("789K", hits[1].size);
}

TEST(CyisouReaderEngin, ASingleBookPageGivesOneHitWhenAllMarkersAreThere) {
    const std::string book = page("book.html");
    auto hits = CyisouReaderEngin::readHits(book, "yisou.com");
    ASSERT_EQ(1u, hits.size());
    EXPECT_EQ(wide("星河 长歌"), hits[0].title);
    EXPECT_EQ(wide("云中客"), hits[0].author);
    EXPECT_EQ("123456", hits[0].size);
    EXPECT_EQ("http://www.yisou.com/du/101.html", hits[0].bookUrl);
    EXPECT_EQ("yisou.com", hits[0].site);

    struct Case {
        const char* what;
        std::string from, to;
    } missing[] = {
        {"index link", "id=\"bookindex\"", "id=\"index\""},
        {"index link outside the site", "www.yisou.com/du/", "www.sou.com/du/"},
        {"title(author) link", "<div class=\"state\">", "<div class=\"status\">"},
        {"link text without parentheses", gbk("长歌(云中客)"), gbk("长歌 云中客")},
        {"word count", gbk("总字数：123456 "), gbk("总字数：十万 ")},
    };
    for (const Case& c : missing)
        EXPECT_TRUE(CyisouReaderEngin::readHits(replaced(book, c.from, c.to), "").empty())
            << c.what;
}

TEST(CyisouReaderEngin, PagesWithoutHitsGiveNone) {
    EXPECT_TRUE(CyisouReaderEngin::readHits("", "yisou.com").empty());
    EXPECT_TRUE(CyisouReaderEngin::readHits(gbk("<p>没有找到相关的小说</p>"), "").empty());
}

TEST(CyisouReaderDownEngin, IndexReadsTheFirstListUpToTheSiteLink) {
    std::unique_ptr<ChapterList> list(CyisouReaderDownEngin::readChapterList(page("index.html")));
    ASSERT_TRUE(list);
    ASSERT_EQ(3u, list->size());
    EXPECT_EQ(gbk("第一章 开端"), (*list)[0].title);
    EXPECT_EQ("http://www.yisou.com/du/101/1.html", (*list)[0].url);
    EXPECT_EQ(gbk("第二章 风起&amp;云涌"), (*list)[1].title) << "titles are not cleaned";
    EXPECT_EQ("2.html", (*list)[1].url) << "a relative link stays relative";
    EXPECT_EQ(gbk("第三章 宜搜小说网"), (*list)[2].title)
        << "the site name only stops at the start";
    for (const ChapterEntry& e : *list) EXPECT_FALSE(e.done);
}

TEST(CyisouReaderDownEngin, IndexEdges) {
    const std::string item = "<li><a href=\"1.html\">" + gbk("第一章") + "</a></li>";
    const std::string siteItem = "<li><a href=\"/\">" + gbk("宜搜小说网") + "</a></li>";
    struct Case {
        const char* what;
        std::string page;
        size_t entries;  // 0: no list at all, never an empty one
    } cases[] = {
        {"no list block", "<ul>" + item + "</ul>", 0},
        {"the site link first", "<div class=\"chapterlist\">" + siteItem + item + "</div>", 0},
        {"items after the block's first </div>",
         "<div class=\"chapterlist\"><div>" + gbk("正文") + "</div>" + item + "</div>", 0},
        {"a second block",
         "<div class=\"chapterlist\">" + item + "</div><div class=\"chapterlist\">" + item + item +
             "</div>",
         1},
        {"a title shorter than the site name",
         "<div class=\"chapterlist\">" + replaced(item, gbk("第一章"), gbk("宜搜")) + "</div>", 1},
    };
    for (const Case& c : cases) {
        std::unique_ptr<ChapterList> list(CyisouReaderDownEngin::readChapterList(c.page));
        EXPECT_EQ(c.entries == 0, list == nullptr) << c.what;
        if (list) {
            EXPECT_EQ(c.entries, list->size()) << c.what;
        }
    }
}

TEST(CyisouReaderDownEngin, ChapterTextFromTheContentBlockElseError) {
    const std::string block = "<div id=\"content\" >\n<div style=\"padding-top:60px;\">";
    EXPECT_EQ(gbk("  天色渐暗。\r\n他说：\"走吧。\""),
              CyisouReaderDownEngin::readChapterText(
                  block + gbk("&nbsp;&nbsp;天色渐暗。<br /><br />他说：&quot;走吧。&quot;</div>") +
                  "</div>"));
    EXPECT_EQ("", CyisouReaderDownEngin::readChapterText(block + "</div></div>"));
    const std::string noSpace = "<div id=\"content\"><div style=\"padding-top:60px;\">x</div>";
    for (const std::string& bad : {noSpace, gbk("<p>本章为VIP章节</p>"), std::string()})
        EXPECT_EQ("NETWORKERROR", thrownText([&] { CyisouReaderDownEngin::readChapterText(bad); }));
}

namespace {

// Three generated books of five chapters, and the books a test adds.
class YisouSiteTest : public SimSiteSession {
protected:
    YisouSiteTest() : SimSiteSession(SimCatalogueOptions{5, 3, 5}) {}

    std::vector<SearchResult> search(const wxString& keyword, int type) {
        return SimSiteSession::search(m_engin, keyword, type);
    }

    CyisouReaderEngin& m_engin = *dynamic_cast<CyisouReaderEngin*>(CEngin::findEngin("yisou.com"));
    CyisouReaderDownEngin m_down;
};

void expectHitOf(const SimBook& book, const std::string& bookUrl, const SearchResult& hit) {
    EXPECT_EQ(wxString::FromUTF8(book.title.c_str()), hit.title);
    EXPECT_EQ(wxString::FromUTF8(book.author.c_str()), hit.author);
    EXPECT_EQ(wxString(book.size.empty() ? "0" : book.size), hit.size);
    EXPECT_EQ(wxString(bookUrl), hit.bookUrl);
    EXPECT_EQ("yisou.com", hit.site);
}

}  // namespace

TEST_F(YisouSiteTest, TitleAndAuthorSearchesSendTheSameRawGbkRequest) {
    SimCatalogue& books = sites.catalogue();
    int first = books.addBook({"中文之书", "张三", std::string("4321"), {}, 2, {}});
    int second = books.addBook({"另一本书", "中文作者", std::string(""), {}, 3, {}});
    books.addBook({"还没有章节的中文书", "王五", std::nullopt, {}, 0, {}});

    for (int type : {0, 1}) {
        std::vector<SearchResult> hits = search(wide("中文"), type);
        ASSERT_EQ(2u, hits.size()) << "the book without chapters has no _blank link";
        expectHitOf(*books.book(first), sites.bookUrl("yisou", first), hits[0]);
        expectHitOf(*books.book(second), sites.bookUrl("yisou", second), hits[1]);
    }
    const std::string url = SearchPrefix + "\xD6\xD0\xCE\xC4";
    EXPECT_EQ((std::vector<std::string>{url, url}), requestedUrls());
}

TEST_F(YisouSiteTest, OneMatchingBookAnswersWithItsPageAndDownloads) {
    SimCatalogue& books = sites.catalogue();
    int id = books.addBook({"独一无二", "赵六", std::nullopt, {}, 4, {}});

    std::vector<SearchResult> hits = search(wide("赵六"), 1);
    ASSERT_EQ(1u, hits.size());
    expectHitOf(*books.book(id), sites.bookUrl("yisou", id), hits[0]);

    std::unique_ptr<ChapterList> list(m_down.getChapterList(handle, hits[0].bookUrl));
    ASSERT_TRUE(list);
    ASSERT_EQ(4u, list->size()) << "the site's own links and the recent list are left out";
    for (int n = 1; n <= 4; ++n) {
        SimChapter chapter = books.chapter(id, n);
        const ChapterEntry& entry = (*list)[static_cast<size_t>(n - 1)];
        EXPECT_EQ(CEngin::utf8ToGbk(chapter.title), entry.title);
        EXPECT_EQ(sites.chapterUrl("yisou", id, n), entry.url);
        EXPECT_EQ(CEngin::cleanText(CEngin::utf8ToGbk(chapter.html)),
                  m_down.getChapterText(handle, gbkToWide(entry.url)))
            << n;
    }
}

TEST_F(YisouSiteTest, ChapterPagesWithEmptyTextOrWithoutTheBlock) {
    SimChapter empty, paid;
    empty.title = "空章";
    paid.title = "收费章";
    paid.html = "看不到";
    paid.vip = true;
    int id = sites.catalogue().addBook({"书", "人", std::nullopt, {empty, paid}, 0, {"yisou"}});
    EXPECT_EQ("", m_down.getChapterText(handle, sites.chapterUrl("yisou", id, 1)));
    EXPECT_EQ("NETWORKERROR", thrownText([&] {
                  m_down.getChapterText(handle, sites.chapterUrl("yisou", id, 2));
              }));
}

TEST_F(YisouSiteTest, EmptyAndForeignPagesGiveNothing) {
    sites.catalogue().setPage("www.yisou.com", "/modules/article/search.php", "");
    EXPECT_TRUE(search(wide("中文"), 0).empty());
    sites.catalogue().clearPages();
    EXPECT_TRUE(search(wide("没有这本书"), 0).empty()) << "an empty result table";

    sites.faults().set(SimScope::site("www.yisou.com"), SimFault::wrongLayout());
    EXPECT_TRUE(search(wide("中文"), 0).empty());
    EXPECT_EQ(nullptr, m_down.getChapterList(handle, sites.bookUrl("yisou", 10001)));
    EXPECT_EQ("NETWORKERROR", thrownText([&] {
                  m_down.getChapterText(handle, sites.chapterUrl("yisou", 10001, 1));
              }));
}

TEST_F(YisouSiteTest, FailedTransfersThrowOne) {
    // libcurl retries a reset on a reused connection once, so the fault
    // stays until cleared.
    sites.faults().set(SimScope::site("www.yisou.com"), SimFault::reset());
    const wxString bookUrl = sites.bookUrl("yisou", 10001);
    const wxString chapterUrl = sites.chapterUrl("yisou", 10001, 1);
    const std::function<void()> operations[] = {
        [&] { m_engin.search(handle, wide("中文"), 0); },
        [&] { m_down.getChapterList(handle, bookUrl); },
        [&] { m_down.getChapterText(handle, chapterUrl); },
    };
    for (const auto& operation : operations) EXPECT_EQ(1, thrownInteger(operation));
}
