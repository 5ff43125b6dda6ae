// The Qidian engine: request building and page reading without a network,
// then whole searches and downloads against the simulated site.
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "simsites/simsiteqidian.h"
#include "sites/cengin.h"
#include "sites/cqidiandownengin.h"
#include "sites/cqidianengin.h"
#include "support/sandbox.h"
#include "support/sitetest.h"
#include "text/gbk.h"

namespace {

std::string page(const char* name) {
    return Sandbox::readFile(std::string(TOMEFERRY_TEST_DATA) + "/qidian/" + name);
}


const char* const PaidText = "VIP\xC4\xDA\xC8\xDD";  // VIP内容

}  // namespace

TEST(CqidianEngin, SearchUrlPutsTheTypeAfterTheEscapedKeyword) {
    const wxString zhongwen = wxString::FromUTF8("中文");
    EXPECT_EQ("http://free.qidian.com/Free/Search/SearchPage.aspx?key=%E4%B8%AD%E6%96%87&type=1",
              CqidianEngin::searchUrl(zhongwen, 0));
    EXPECT_EQ("http://free.qidian.com/Free/Search/SearchPage.aspx?key=%E4%B8%AD%E6%96%87&type=2",
              CqidianEngin::searchUrl(zhongwen, 1));
    EXPECT_EQ("http://free.qidian.com/Free/Search/SearchPage.aspx?key=a%20%26b&type=2",
              CqidianEngin::searchUrl("a &b", 7));
}

TEST(CqidianEngin, ALongKeywordTravelsWhole) {
    // 120 characters: 360 bytes of UTF-8, beyond any fixed-size buffer.
    wxString keyword;
    std::string escaped;
    for (int i = 0; i < 120; ++i) {
        keyword += wxString::FromUTF8("长");
        escaped += "%E9%95%BF";
    }
    EXPECT_EQ("http://free.qidian.com/Free/Search/SearchPage.aspx?key=" + escaped + "&type=1",
              CqidianEngin::searchUrl(keyword, 0));
}

TEST(CqidianEngin, ReadsEveryHitWithAllFields) {
    auto hits = CqidianEngin::readHits(page("search.html"), "qidian.com");
    ASSERT_EQ(2u, hits.size());
    EXPECT_EQ(wxString::FromUTF8("星河 长歌"), hits[0].title) << "from the button's title, cleaned";
    EXPECT_EQ(wxString::FromUTF8("云中\"客\""), hits[0].author);
    EXPECT_EQ("123456", hits[0].size);
    EXPECT_EQ("http://free.qidian.com/Free/ShowBook.aspx?bookId=101", hits[0].bookUrl)
        << "the base directly followed by the href";
    EXPECT_EQ("qidian.com", hits[0].site);
    EXPECT_EQ(wxString::FromUTF8("剑\xF0\x9F\x91\x8D来\xE2\x82\xAC"), hits[1].title)
        << "characters without GBK code kept";
    EXPECT_EQ(wxString::FromUTF8("无名"), hits[1].author);
    EXPECT_EQ("", hits[1].size);
    EXPECT_EQ("http://free.qidian.com/Free/ShowBook.aspx?bookId=202", hits[1].bookUrl);
}

TEST(CqidianEngin, LongTitlesAndAuthorsAreKeptWhole) {
    std::string title, author;
    for (int i = 0; i < 200; ++i) title += "书";  // 600 bytes of UTF-8, 400 of GBK
    for (int i = 0; i < 150; ++i) author += "名";
    const std::string row = "<li>作者：<a class=\"MarkAuthorName\">" + author +
                            "</a></li><li><em>类</em></li><li><em>9</em></li>"
                            "<a class=\"button2\"  href=\"/b\" title=\"" +
                            title + "\"  target=\"_BLANK\">";
    auto hits = CqidianEngin::readHits(row, "qidian.com");
    ASSERT_EQ(1u, hits.size());
    EXPECT_EQ(wxString::FromUTF8(title.c_str()), hits[0].title);
    EXPECT_EQ(wxString::FromUTF8(author.c_str()), hits[0].author);
}

// Unfinished hits after the real ones: the pattern once tried every
// combination of later tags for every start (forty of them, 4 KiB, ended in
// Boost.Regex's complexity error after seconds).
TEST(CqidianEngin, UnfinishedHitsAfterTheHitsCostLittle) {
    std::string unfinished;
    for (int i = 0; i < 60; ++i)
        unfinished += "<li>作者：<a class=\"MarkAuthorName\">a</a></li><li><em>x</em></li>"
                      "<li><em>1</em></li>\n";
    auto hits = CqidianEngin::readHits(page("search.html") + unfinished, "qidian.com");
    ASSERT_EQ(2u, hits.size());
    EXPECT_EQ("http://free.qidian.com/Free/ShowBook.aspx?bookId=202", hits[1].bookUrl);
}

TEST(CqidianEngin, PagesWithoutHitsGiveNone) {
    EXPECT_TRUE(CqidianEngin::readHits("", "qidian.com").empty());
    EXPECT_TRUE(CqidianEngin::readHits(page("error.html"), "qidian.com").empty());
}

TEST(CqidianDownEngin, IndexTakesOnlyChapterLinksAndJoinsTheBase) {
    std::unique_ptr<ChapterList> list(CqidianDownEngin::readChapterList(page("index.html")));
    ASSERT_TRUE(list);
    ASSERT_EQ(3u, list->size()) << "one space, a non-numeric id and a book link do not match";
    EXPECT_EQ(gbk("第一章 开端"), (*list)[0].title);
    EXPECT_EQ("http://free.qidian.com/Free/ReadChapter.aspx?bookId=101&chapterId=11",
              (*list)[0].url);
    EXPECT_EQ(gbk("第二章 风起&amp;云涌"), (*list)[1].title) << "titles are not cleaned";
    EXPECT_EQ(gbk("第三章 €终"), (*list)[2].title);
    EXPECT_EQ("http://free.qidian.com/Free/ReadChapter.aspx?bookId=101&chapterId=15",
              (*list)[2].url);
    for (const ChapterEntry& e : *list) EXPECT_FALSE(e.done);
    EXPECT_EQ(nullptr, CqidianDownEngin::readChapterList(page("error.html")));
    EXPECT_EQ(nullptr, CqidianDownEngin::readChapterList(""));
}

TEST(CqidianDownEngin, FindsTheScriptFileOnTheTextServerOnly) {
    auto script = CqidianDownEngin::findScriptFile(page("chapter-script.html"));
    ASSERT_TRUE(script);
    EXPECT_EQ("http://files.qidian.com/Free/101/11.txt", script->url);
    EXPECT_EQ("GBK", script->charset);
    // A script of another server inside the block is no chapter file.
    EXPECT_FALSE(CqidianDownEngin::findScriptFile(page("chapter-inline.html")));
    EXPECT_FALSE(CqidianDownEngin::findScriptFile(page("paid.html")));
}

TEST(CqidianDownEngin, ScriptTextIsConvertedOnlyWhenDeclaredUtf8) {
    const std::string utf8Script = "document.write('&nbsp;&nbsp;天色渐暗€。<p>');";
    const std::string gbkScript = gbk("document.write('&nbsp;&nbsp;天色渐暗。<p>');");
    struct Case {
        const char* what;
        std::string script;
        const char* charset;
        std::string text;
    } cases[] = {
        {"UTF-8 file", utf8Script, "UTF-8", gbk("  天色渐暗€。")},
        {"GBK file", gbkScript, "GBK", gbk("  天色渐暗。")},
        {"another set is GBK", gbkScript, "gb2312", gbk("  天色渐暗。")},
        {"only the exact name converts", utf8Script, "utf-8", "  " + std::string("天色渐暗€。")},
        {"up to the last <p>", gbk("document.write('甲<p>乙<br>丙<p>广告');"), "GBK",
         gbk("甲\r\n乙\r\n丙")},
        {"no write call", gbk("var text = '甲<p>';"), "GBK", ""},
        {"nothing before the only <p>", "document.write('<p>');", "UTF-8", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, CqidianDownEngin::readScriptText(c.script, c.charset)) << c.what;
}

TEST(CqidianDownEngin, PageTextInlineThenPaidMarkerElseError) {
    EXPECT_EQ(gbk("  天色渐暗。\r\n他说：\"走吧€。\"\r\n小心"),
              CqidianDownEngin::readPageText(page("chapter-inline.html")))
        << "inline text wins over a vipreader link";
    EXPECT_EQ(PaidText, CqidianDownEngin::readPageText(page("paid.html")));
    EXPECT_EQ(PaidText, CqidianDownEngin::readPageText("<a href=\"/x\">vipreader</a>"));
    EXPECT_EQ("NETWORKERROR",
              thrownText([] { CqidianDownEngin::readPageText(page("error.html")); }));
    EXPECT_EQ("NETWORKERROR", thrownText([] { CqidianDownEngin::readPageText(""); }));
}

namespace {

SimChapter chapterOf(const std::string& title, const std::string& html, bool vip = false) {
    SimChapter c;
    c.title = title;
    c.html = html;
    c.vip = vip;
    return c;
}

// Four generated books of six chapters; the fourth ends in a paid chapter.
class QidianSiteTest : public SimSiteSession {
protected:
    QidianSiteTest() : SimSiteSession(SimCatalogueOptions{3, 4, 6}) {}

    std::vector<SearchResult> search(const wxString& keyword, int type) {
        return SimSiteSession::search(m_engin, keyword, type);
    }

    CqidianEngin& m_engin = *dynamic_cast<CqidianEngin*>(CEngin::findEngin("qidian.com"));
    CqidianDownEngin m_down;
};

}  // namespace

TEST_F(QidianSiteTest, SearchSendsTheKeywordThenTheTypeAndPostsEveryHit) {
    SimCatalogue& books = sites.catalogue();
    int first = books.addBook({"中文之书", "张三", std::string("4321"), {}, 2, {}});
    int second = books.addBook({"中文 测试\"续\"", "李四", std::string(""), {}, 2, {}});
    books.addBook({"另一本书", "中文作者", std::nullopt, {}, 2, {}});

    std::vector<SearchResult> hits = search(wxString::FromUTF8("中文"), 0);
    ASSERT_EQ(2u, hits.size());
    const int ids[] = {first, second};
    for (size_t i = 0; i < hits.size(); ++i) {
        SimBook book = *books.book(ids[i]);
        EXPECT_EQ(wxString::FromUTF8(book.title.c_str()), hits[i].title);
        EXPECT_EQ(wxString::FromUTF8(book.author.c_str()), hits[i].author);
        EXPECT_EQ(wxString(book.size), hits[i].size);
        EXPECT_EQ(wxString(sites.bookUrl("qidian", book.id)), hits[i].bookUrl);
        EXPECT_EQ("qidian.com", hits[i].site);
    }
    ASSERT_EQ(1u, search(wxString::FromUTF8("中文"), 1).size());
    EXPECT_EQ(
        (std::vector<std::string>{
            "http://free.qidian.com/Free/Search/SearchPage.aspx?key=%E4%B8%AD%E6%96%87&type=1",
            "http://free.qidian.com/Free/Search/SearchPage.aspx?key=%E4%B8%AD%E6%96%87&type=2"}),
        requestedUrls());
}

TEST_F(QidianSiteTest, AnEmptyResultBodyPostsNothing) {
    sites.catalogue().setPage("free.qidian.com", "/Free/Search/SearchPage.aspx", "");
    EXPECT_TRUE(search(wxString::FromUTF8("中文"), 0).empty());
}

TEST_F(QidianSiteTest, DownloadsEveryFormOfChapter) {
    // The form follows the chapter number: 1, 4 and 7 a script file in
    // UTF-8, 2 and 5 one in GBK, 3 inline; 6 is paid, 7 writes nothing.
    const std::string html = "&nbsp;&nbsp;他说：&quot;走吧😀。&quot;<br />€下一段<p>再一段";
    const std::string text = gbk("  他说：\"走吧😀。\"\r\n€下一段\r\n再一段");
    struct Case {
        SimChapter chapter;
        std::string text;
    } cases[] = {
        {chapterOf("第1章", html), text},
        {chapterOf("第2章", html), text},
        {chapterOf("第3章", html), text},
        {chapterOf("第4章 甲", "甲"), gbk("甲")},
        {chapterOf("第5章", "乙<p>丙"), gbk("乙\r\n丙")},
        {chapterOf("第6章", "", true), PaidText},
        {chapterOf("第7章", ""), ""},
    };
    SimNewBook book{"书", "人", std::nullopt, {}, 0, {"qidian"}};
    for (const Case& c : cases) book.chapters.push_back(c.chapter);
    int id = sites.catalogue().addBook(book);

    std::unique_ptr<ChapterList> list(
        m_down.getChapterList(handle, sites.bookUrl("qidian", id)));
    ASSERT_TRUE(list);
    ASSERT_EQ(std::size(cases), list->size());
    std::vector<std::string> wanted = {sites.bookUrl("qidian", id)};
    for (int n = 1; n <= 7; ++n) {
        const Case& c = cases[n - 1];
        const ChapterEntry& entry = (*list)[static_cast<size_t>(n - 1)];
        EXPECT_EQ(gbk(c.chapter.title.c_str()), entry.title);
        EXPECT_EQ(sites.chapterUrl("qidian", id, n), entry.url);
        EXPECT_EQ(c.text, m_down.getChapterText(handle, gbkToWide(entry.url))) << n;
        wanted.push_back(entry.url);
        if (n != 3 && n != 6) wanted.push_back(SimSiteQidian::scriptUrl(id, n));
    }
    EXPECT_EQ(wanted, requestedUrls()) << "each script file right after its page";
}

TEST_F(QidianSiteTest, GeneratedBooksDownloadAsTheCatalogueHoldsThem) {
    // The fourth generated book ends in a paid chapter; every first chapter
    // carries every kind of markup and characters GBK lacks.
    for (int id : {10001, 10004}) {
        std::unique_ptr<ChapterList> list(
            m_down.getChapterList(handle, sites.bookUrl("qidian", id)));
        ASSERT_TRUE(list);
        ASSERT_EQ(6u, list->size());
        for (int n = 1; n <= 6; ++n) {
            SimChapter chapter = sites.catalogue().chapter(id, n);
            std::string want = chapter.vip ? std::string(PaidText)
                                           : CEngin::cleanText(CEngin::utf8ToGbk(chapter.html));
            EXPECT_EQ(want, m_down.getChapterText(
                                handle, gbkToWide((*list)[static_cast<size_t>(n - 1)].url)))
                << id << " " << n;
        }
    }
}

TEST_F(QidianSiteTest, BrokenPagesAndTransfers) {
    const wxString chapterUrl = sites.chapterUrl("qidian", 10001, 1);
    const wxString bookUrl = sites.bookUrl("qidian", 10001);

    // A page of another layout holds no text and no paid marker.
    sites.faults().set(SimScope::site("free.qidian.com"), SimFault::wrongLayout());
    EXPECT_EQ("NETWORKERROR", thrownText([&] { m_down.getChapterText(handle, chapterUrl); }));
    EXPECT_EQ(nullptr, m_down.getChapterList(handle, bookUrl));
    sites.faults().clear();

    // A failed transfer fails the operation, also when it is the script
    // file's. (libcurl retries a reset on a reused connection once, so the
    // fault stays until cleared.)
    struct Case {
        const char* what;
        const char* host;
        std::function<void()> operation;
    } cases[] = {
        {"chapter page", "free.qidian.com", [&] { m_down.getChapterText(handle, chapterUrl); }},
        {"script file", "files.qidian.com", [&] { m_down.getChapterText(handle, chapterUrl); }},
        {"index page", "free.qidian.com", [&] { m_down.getChapterList(handle, bookUrl); }},
        {"result page", "free.qidian.com", [&] { m_engin.search(handle, "abcd", 0); }},
    };
    for (const Case& c : cases) {
        sites.faults().set(SimScope::site(c.host), SimFault::reset());
        EXPECT_EQ(1, thrownInteger(c.operation)) << c.what;
        sites.faults().clear();
    }
}
