// The 17k engine's request building and page reading, without a network.
#include <memory>
#include <string>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "simsites/simsites.h"
#include "sites/c17kdownengin.h"
#include "sites/c17kengin.h"
#include "support/eventsink.h"
#include "support/sandbox.h"
#include "text/gbk.h"

namespace {

std::string page(const char* name) {
    return Sandbox::readFile(std::string(TOMEFERRY_TEST_DATA) + "/17k/" + name);
}

std::string gbk(const char* utf8) { return utf8ToGbkString(utf8); }

}  // namespace

TEST(C17kEngin, SearchUrlEscapesTheUtf8KeywordAfterTheSearchType) {
    EXPECT_EQ("http://search.17k.com/search.xhtml?c.st=1&c.q=%E4%B8%AD%E6%96%87",
              C17kEngin::searchUrl(wxString::FromUTF8("中文"), 0));
    EXPECT_EQ("http://search.17k.com/search.xhtml?c.st=2&c.q=%E4%B8%AD%E6%96%87",
              C17kEngin::searchUrl(wxString::FromUTF8("中文"), 1));
    EXPECT_EQ("http://search.17k.com/search.xhtml?c.st=1&c.q=a-b.c_d~e%20%26%2F",
              C17kEngin::searchUrl("a-b.c_d~e &/", 0));
    // A character without a GBK code is dropped before the keyword is escaped.
    EXPECT_EQ("http://search.17k.com/search.xhtml?c.st=1&c.q=%E4%B8%AD",
              C17kEngin::searchUrl(wxString::FromUTF8("中€"), 0));
}

TEST(C17kEngin, ReadsEveryHitWithAllFields) {
    auto hits = C17kEngin::readHits(page("search.html"), "17k.com");
    ASSERT_EQ(2u, hits.size());
    EXPECT_EQ(wxString::FromUTF8("星河 长歌"), hits[0].title) << "entities cleaned";
    EXPECT_EQ("http://www.17k.com/list/101.html", hits[0].bookUrl);
    EXPECT_EQ(wxString::FromUTF8("云中\"客\""), hits[0].author);
    EXPECT_EQ("123456", hits[0].size);
    EXPECT_EQ("17k.com", hits[0].site);
    EXPECT_EQ(wxString::FromUTF8("剑\xF0\x9F\x91\x8D来\xE2\x82\xAC"), hits[1].title)
        << "characters without GBK code kept";
    EXPECT_EQ("", hits[1].size) << "a size cell without digits";
    EXPECT_EQ("http://www.17k.com/list/202.html", hits[1].bookUrl);
}

TEST(C17kEngin, PagesWithoutHitsGiveNone) {
    EXPECT_TRUE(C17kEngin::readHits("", "17k.com").empty());
    EXPECT_TRUE(C17kEngin::readHits(page("error.html"), "17k.com").empty());
}

// Unfinished hits and entries after the real ones: the patterns once tried
// every combination of later closing tags or quotes for every start, which
// took minutes for a few KiB (or ended in Boost.Regex's complexity error).
TEST(C17kEngin, UnfinishedHitsAfterTheHitsCostLittle) {
    std::string unfinished;
    for (int i = 0; i < 300; ++i)
        unfinished +=
            "<a href=\"http://www.17k.com/list/1.html\" target=\"_blank\" >TXT</a>\n</div>\n"
            "<div class=\"textmiddle\">\n<dl>\n<dt><a href=\"b\" target=\"_blank\">t</a></dt>\n";
    auto hits = C17kEngin::readHits(page("search.html") + unfinished, "17k.com");
    ASSERT_EQ(2u, hits.size());
    EXPECT_EQ("http://www.17k.com/list/202.html", hits[1].bookUrl);
}

TEST(C17kDownEngin, UnfinishedEntriesAfterTheIndexCostLittle) {
    std::string unfinished;
    for (int i = 0; i < 400; ++i) unfinished += "<a id=\"1\" tn=\"a\" tw=\"b\" td=\"c\" ";
    std::unique_ptr<ChapterList> list(
        C17kDownEngin::readChapterList(page("index.html") + unfinished));
    ASSERT_TRUE(list);
    EXPECT_EQ(3u, list->size());
}

TEST(C17kDownEngin, IndexEntriesJoinTheBaseUrl) {
    std::unique_ptr<ChapterList> list(C17kDownEngin::readChapterList(page("index.html")));
    ASSERT_TRUE(list);
    ASSERT_EQ(3u, list->size());
    EXPECT_EQ(gbk("第一章 开端"), (*list)[0].title);
    EXPECT_EQ("http://www.17k.com/chapter/101/1.html", (*list)[0].url);
    EXPECT_EQ(gbk("第二章 风起&amp;云涌"), (*list)[1].title) << "titles are not cleaned";
    EXPECT_EQ("http://www.17k.com/chapter/101/3.html", (*list)[2].url);
    for (const ChapterEntry& e : *list) EXPECT_FALSE(e.done);
}

TEST(C17kDownEngin, AnIndexWithoutLinksGivesNoList) {
    EXPECT_EQ(nullptr, C17kDownEngin::readChapterList(page("error.html")));
    EXPECT_EQ(nullptr, C17kDownEngin::readChapterList(""));
}

TEST(C17kDownEngin, ChapterTextPaidMarkerAndErrorPage) {
    EXPECT_EQ(gbk("  天色渐暗。\r\n他说：\"走吧€。\"\r\n小心"),
              C17kDownEngin::readChapterText(page("chapter.html")));
    EXPECT_EQ("VIP\xD5\xC2\xBD\xDA", C17kDownEngin::readChapterText(page("paid.html")));
    try {
        C17kDownEngin::readChapterText(page("error.html"));
        FAIL() << "an error page must throw";
    } catch (const char* text) {
        EXPECT_STREQ("NETWORKERROR", text);
    }
}

// Against the simulated 17k site, through the proxy route.
namespace {

struct Handle {
    CURL* curl = curl_easy_init();
    ~Handle() { curl_easy_cleanup(curl); }
};

class C17kSiteTest : public ::testing::Test {
protected:
    void SetUp() override {
        sites.start();
        setenv("http_proxy", sites.proxyUrl().c_str(), 1);
        sink.install();
    }
    void TearDown() override { unsetenv("http_proxy"); }
    SimSites sites;
    EventSink sink;
};

}  // namespace

TEST_F(C17kSiteTest, ATitleSearchFindsTheBookAndSendsTheEscapedKeyword) {
    SimNewBook book;
    book.title = "中文小说";
    book.author = "某人";
    book.generatedChapters = 3;
    sites.catalogue().addBook(book);
    Handle h;
    CEngin::findEngin("17k.com")->search(h.curl, wxString::FromUTF8("中文"), 0);
    EventSink::pump();
    auto log = sites.requests().entries();
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ("http://search.17k.com/search.xhtml?c.st=1&c.q=%E4%B8%AD%E6%96%87", log[0].target);
    ASSERT_EQ(1u, sink.hits.size());
    EXPECT_EQ(wxString::FromUTF8("中文小说"), sink.hits[0].title);
    EXPECT_EQ(wxString::FromUTF8("某人"), sink.hits[0].author);
    EXPECT_EQ("17k.com", sink.hits[0].site);
}

TEST_F(C17kSiteTest, ABookDownloadsAsTheSiteServedIt) {
    SimBook book = sites.catalogue().books().at(3);  // ends in paid chapters
    Handle h;
    std::unique_ptr<CDownEngin> down(CEngin::createDownEngin("17k.com"));
    std::unique_ptr<ChapterList> list(
        down->getChapterList(h.curl, wxString::FromUTF8(sites.bookUrl("17k", book.id))));
    ASSERT_TRUE(list);
    ASSERT_EQ(static_cast<size_t>(book.chapterCount), list->size());
    int paid = 0;
    for (int n = 1; n <= book.chapterCount; ++n) {
        SimChapter chapter = sites.catalogue().chapter(book.id, n);
        const ChapterEntry& entry = (*list)[static_cast<size_t>(n - 1)];
        EXPECT_EQ(CEngin::utf8ToGbk(chapter.title), entry.title) << n;
        std::string text = down->getChapterText(h.curl, gbkToWide(entry.url));
        if (chapter.vip) {
            ++paid;
            EXPECT_EQ("VIP\xD5\xC2\xBD\xDA", text) << n;
        } else {
            EXPECT_EQ(CEngin::cleanText(CEngin::utf8ToGbk(chapter.html)), text) << n;
        }
    }
    EXPECT_GT(paid, 0);
}

TEST_F(C17kSiteTest, AWrongLayoutChapterIsANetworkErrorAndAResetIsOne) {
    Handle h;
    std::unique_ptr<CDownEngin> down(CEngin::createDownEngin("17k.com"));
    wxString url = wxString::FromUTF8(sites.chapterUrl("17k", SimCatalogue::FirstBookId, 1));
    sites.faults().set(SimScope::site("www.17k.com"), SimFault::wrongLayout());
    EXPECT_THROW(down->getChapterText(h.curl, url), const char*);
    sites.faults().set(SimScope::site("www.17k.com"), SimFault::reset());
    EXPECT_THROW(down->getChapterText(h.curl, url), int);
}
