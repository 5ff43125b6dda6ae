// A source's discovery: its list of categories in every form readers write
// it, categories named on the command line, what keeps a discovery out,
// and the simulated 万卷书屋 paged to the end through ruleExplore and
// through the fallback to ruleSearch.
#include "sources/sourceexplorer.h"

#include <set>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "simsites/simsitewanjuan.h"
#include "simsites/simsourcetext.h"
#include "sources/booksource.h"
#include "sources/booksourcestore.h"
#include "store/textfile.h"
#include "text/mediatype.h"
#include "support/tasklistsession.h"

namespace {

const char* const SourceUrl = "http://www.explore.test/m/";

struct Entry {
    const char* heading;
    const char* title;
    const char* url;  // "" for a heading
};

struct ListCase {
    const char* name;
    const char* exploreUrl;
    std::vector<Entry> entries;
};

const std::vector<ListCase> ListCases = {
    {"lines by line feeds and &&",
     "玄幻::/sort/1_{{page}}.html&&都市::sort/2_{{page}}.html\n完本::http://other.test/end?p={{page}}",
     {{"", "玄幻", "http://www.explore.test/sort/1_{{page}}.html"},
      {"", "都市", "http://www.explore.test/m/sort/2_{{page}}.html"},
      {"", "完本", "http://other.test/end?p={{page}}"}}},
    {"headings as lines without an address",
     "分类::\n玄幻::/a/{{page}}\n排行::\r\n人气::/b/{{page}},{\"method\":\"POST\",\"body\":\"p={{page}}\"}",
     {{"", "分类", ""},
      {"分类", "玄幻", "http://www.explore.test/a/{{page}}"},
      {"", "排行", ""},
      {"排行", "人气", "http://www.explore.test/b/{{page}},{\"method\":\"POST\",\"body\":\"p={{page}}\"}"}}},
    {"a JSON array with styles and headings",
     R"([{"title":"分类","url":"","style":{"layout_flexBasisPercent":1}},
         {"title":"玄幻","url":"/x/{{page}}","style":{"layout_flexGrow":1}},
         {"title":"", "url":""},
         {"title":"无名","url":null}])",
     {{"", "分类", ""}, {"分类", "玄幻", "http://www.explore.test/x/{{page}}"}, {"", "无名", ""}}},
    {"lenient JSON as readers write it", "[{title:'武侠', url:'/w/{{page}}'},]",
     {{"", "武侠", "http://www.explore.test/w/{{page}}"}}},
    {"nothing", "  \n ", {}},
};

void expectEntries(const std::vector<Entry>& expected, const std::vector<ExploreEntry>& got,
                   const std::string& what) {
    ASSERT_EQ(expected.size(), got.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].heading, got[i].heading) << what << " #" << i;
        EXPECT_EQ(expected[i].title, got[i].title) << what << " #" << i;
        EXPECT_EQ(expected[i].url, got[i].url) << what << " #" << i;
        EXPECT_EQ(std::string(expected[i].url).empty(), got[i].isHeading()) << what << " #" << i;
    }
}

std::shared_ptr<BookSource> sourceWith(const nlohmann::json& fields) {
    nlohmann::json object = {{"bookSourceName", "发现测试"},
                             {"bookSourceUrl", SourceUrl},
                             {"searchUrl", "/s?q={{key}}"},
                             {"ruleSearch", {{"bookList", "tag.li"}, {"name", "tag.a@text"}}}};
    object.update(fields);
    return std::make_shared<BookSource>(object);
}

}  // namespace

TEST(SourceExplorerTest, ListsAreReadInEveryFormReadersWriteThem) {
    for (const ListCase& c : ListCases)
        expectEntries(c.entries, SourceExplorer::parse(c.exploreUrl, SourceUrl), c.name);
    // A source address with a fragment (two sources of one site) is no
    // folder of the site.
    expectEntries({{"", "玄幻", "http://site.test/sort/{{page}}"}},
                  SourceExplorer::parse("玄幻::/sort/{{page}}", "http://site.test#list"),
                  "fragment");
}

TEST(SourceExplorerTest, AScriptGivesEitherFormAndItsAddressesKeepTheirTemplates) {
    const struct {
        const char* exploreUrl;
        std::vector<Entry> entries;
    } cases[] = {
        {"@js:['玄幻::/x/{{page}}.html', '都市::/d/{{page}}.html'].join('\\n')",
         {{"", "玄幻", "http://www.explore.test/x/{{page}}.html"},
          {"", "都市", "http://www.explore.test/d/{{page}}.html"}}},
        {"<js>var l = [{title: '榜单', url: ''}]; l.push({title: '人气', url: '/top/' + 'r/{{page}}'});"
         " JSON.stringify(l)</js>",
         {{"", "榜单", ""}, {"榜单", "人气", "http://www.explore.test/top/r/{{page}}"}}},
        {"@js:[{title: '新书', url: '/n/{{page}}'}, {title: '完本', url: '/e/{{page}}'}]",
         {{"", "新书", "http://www.explore.test/n/{{page}}"},
          {"", "完本", "http://www.explore.test/e/{{page}}"}}},
    };
    for (const auto& c : cases) {
        auto source = sourceWith({{"exploreUrl", c.exploreUrl}});
        ASSERT_TRUE(SourceExplorer::explores(*source)) << c.exploreUrl << source->exploreReason();
        expectEntries(c.entries, SourceExplorer(source).entries(), c.exploreUrl);
    }
    auto failing = sourceWith({{"exploreUrl", "@js:throw new Error('站点维护')"}});
    EXPECT_THROW(SourceExplorer(failing).entries(), RuleError);
}

TEST(SourceExplorerTest, ACategoryIsNamedByNumberTitleOrHeadingAndTitle) {
    const std::vector<ExploreEntry> entries = SourceExplorer::parse(
        "男频::\n玄幻::/a\n都市::/b\n女频::\n都市::/c\n古言/宫斗::/d\n2024::/e", SourceUrl);
    const struct {
        const char* named;
        const char* url;  // nullptr: none
    } cases[] = {
        {"1", "http://www.explore.test/a"},         {"3", "http://www.explore.test/c"},
        {"都市", "http://www.explore.test/b"},      {"女频/都市", "http://www.explore.test/c"},
        {" 男频 / 都市 ", "http://www.explore.test/b"}, {"古言/宫斗", "http://www.explore.test/d"},
        {"女频/古言/宫斗", "http://www.explore.test/d"}, {"2024", "http://www.explore.test/e"},
        {"5", "http://www.explore.test/e"},         {"0", nullptr},
        {"6", nullptr},                             {"男频", nullptr},
        {"女频/玄幻", nullptr},                     {"", nullptr},
    };
    for (const auto& c : cases) {
        const ExploreEntry* found = SourceExplorer::findCategory(entries, c.named);
        if (c.url == nullptr) {
            EXPECT_EQ(nullptr, found) << c.named;
        } else {
            ASSERT_NE(nullptr, found) << c.named;
            EXPECT_EQ(c.url, found->url) << c.named;
        }
    }
}

TEST(SourceExplorerTest, WhatCannotRunKeepsOnlyTheDiscoveryOut) {
    const struct {
        nlohmann::json fields;
        const char* reason;  // the discovery's; the source stays usable
    } cases[] = {
        {{{"exploreUrl", "玄幻::/a"}}, ""},
        {{{"exploreUrl", "@js:java.webView('x')"}}, "需要网页视图"},
        {{{"exploreUrl", "@js:new java.io.File('/etc/passwd')"}}, "需要脚本: java.io.File"},
        {{{"exploreUrl", "@js:function ("}}, "规则无效: exploreUrl"},
        {{{"exploreUrl", "玄幻::/a"}, {"ruleExplore", {{"bookList", "@css:div["}}}},
         "规则无效: ruleExplore.bookList"},
        {{{"exploreUrl", "玄幻::/a"}, {"ruleExplore", {{"name", "@js:)"}}}},
         "规则无效: ruleExplore.name"},
    };
    for (const auto& c : cases) {
        auto source = sourceWith(c.fields);
        EXPECT_TRUE(source->usable()) << c.fields.dump() << ": " << source->reason();
        EXPECT_EQ(c.reason, source->exploreReason()) << c.fields.dump();
        EXPECT_EQ(std::string(c.reason).empty(), SourceExplorer::explores(*source)) << c.fields.dump();
    }
    EXPECT_FALSE(SourceExplorer::explores(
        *sourceWith({{"exploreUrl", "玄幻::/a"}, {"enabledExplore", false}})));
    EXPECT_FALSE(SourceExplorer::explores(*sourceWith(nlohmann::json::object())));
}

namespace {

// The two sources of 万卷书屋: one reads the list pages with ruleExplore,
// the other asks for them in the search layout and reads them with
// ruleSearch.
class WanjuanDiscovery : public TaskListSession {
protected:
    // Nine books: the rankings run to three pages.
    WanjuanDiscovery() : TaskListSession(SimCatalogueOptions{11, 9, 4}) {}

    void SetUp() override {
        TaskListSession::SetUp();
        for (const char* file : {"wanjuan", "wanjuan-list"}) {
            const SourceImportReport report = list->sources().importText(
                readFile(std::string(TOMEFERRY_TEST_DATA) + "/booksources/" + file + ".json"));
            ASSERT_EQ(1, report.usable) << file;
        }
        handle = curl_easy_init();
    }
    void TearDown() override {
        curl_easy_cleanup(handle);
        TaskListSession::TearDown();
    }

    std::shared_ptr<BookSource> source(const std::string& name) {
        const auto found = list->sources().findByName(name);
        return found.empty() ? nullptr : found.front();
    }

    // Every page of a category, as the window pages it: until a page
    // brings no new book.
    std::vector<std::vector<SourceHit>> allPages(const SourceExplorer& explorer,
                                                 const ExploreEntry& category) {
        std::vector<std::vector<SourceHit>> pages;
        std::set<std::string> seen;
        for (int page = 1; page < 50; ++page) {
            std::vector<SourceHit> books = explorer.books(handle, category, page);
            if (SourceExplorer::noteNewBooks(books, seen) == 0) break;
            pages.push_back(books);
        }
        return pages;
    }

    CURL* handle = nullptr;
};

}  // namespace

TEST_F(WanjuanDiscovery, EveryCategoryPagesToItsEndAlikeThroughRuleExploreAndRuleSearch) {
    const auto byExplore = source("万卷书屋");
    const auto bySearch = source("万卷书屋（列表版）");
    ASSERT_TRUE(byExplore && bySearch);
    const std::vector<ExploreEntry> lists = SourceExplorer(byExplore).entries();
    const std::vector<ExploreEntry> lines = SourceExplorer(bySearch).entries();
    ASSERT_EQ(SourceExplorer::categories(lists).size(), SimSiteWanjuan::lists().size());
    ASSERT_EQ(SourceExplorer::categories(lines).size(), SimSiteWanjuan::lists().size());
    EXPECT_EQ("分类", lists.front().title);
    EXPECT_TRUE(lists.front().isHeading());

    for (const SimSiteWanjuan::List& list : SimSiteWanjuan::lists()) {
        const ExploreEntry* a = SourceExplorer::findCategory(lists, list.title);
        const ExploreEntry* b = SourceExplorer::findCategory(lines, list.title);
        ASSERT_TRUE(a && b) << list.title;
        const auto pagesA = allPages(SourceExplorer(byExplore), *a);
        const auto pagesB = allPages(SourceExplorer(bySearch), *b);
        // What the list holds: a category its books, a ranking every book
        // (完本榜 the finished ones).
        size_t expected = 0;
        for (const SimBook& book : sites.catalogue().books()) {
            if (list.kind == SimSiteWanjuan::ListKind::Category)
                expected += simBookCategory(book) == list.title ? 1 : 0;
            else if (std::string(list.slug) == "wanben")
                expected += SimSiteWanjuan::finished(book.id) ? 1 : 0;
            else
                ++expected;
        }
        size_t books = 0;
        ASSERT_EQ(pagesA.size(), pagesB.size()) << list.title;
        for (size_t p = 0; p < pagesA.size(); ++p) {
            ASSERT_EQ(pagesA[p].size(), pagesB[p].size()) << list.title << " page " << p + 1;
            EXPECT_LE(pagesA[p].size(), static_cast<size_t>(SimSiteWanjuan::ListPageSize));
            for (size_t i = 0; i < pagesA[p].size(); ++i) {
                const SourceHit& x = pagesA[p][i];
                const SourceHit& y = pagesB[p][i];
                EXPECT_EQ(x.name, y.name) << list.title;
                EXPECT_EQ(x.bookUrl, y.bookUrl) << list.title;
                EXPECT_EQ(x.author, y.author) << list.title;
                EXPECT_EQ(x.kind, y.kind) << list.title;
                EXPECT_EQ(x.lastChapter, y.lastChapter) << list.title;
                EXPECT_EQ(x.wordCount, y.wordCount) << list.title;
                EXPECT_EQ(x.coverUrl, y.coverUrl) << list.title;
                EXPECT_NE("", x.lastChapter);
                EXPECT_NE(std::string::npos, x.kind.find(',')) << x.kind;
            }
            books += pagesA[p].size();
        }
        EXPECT_EQ(expected, books) << list.title;
    }
}

TEST_F(WanjuanDiscovery, APagePastTheLastBringsNoBookAndACoverIsFetchedOnce) {
    const auto explorer = SourceExplorer(source("万卷书屋"));
    const std::vector<ExploreEntry> entries = explorer.entries();
    const ExploreEntry* ranking = SourceExplorer::findCategory(entries, "排行榜/新书榜");
    ASSERT_NE(nullptr, ranking);
    const std::vector<SourceHit> first = explorer.books(handle, *ranking, 1);
    ASSERT_EQ(static_cast<size_t>(SimSiteWanjuan::ListPageSize), first.size());
    EXPECT_TRUE(explorer.books(handle, *ranking, 40).empty());

    const std::string coverUrl = first.front().coverUrl;
    ASSERT_NE("", coverUrl);
    const int before = static_cast<int>(sites.requests().entries().size());
    const std::string cover = explorer.cover(handle, coverUrl);
    EXPECT_NE(nullptr, pictureMediaType(cover)) << coverUrl;
    EXPECT_EQ(cover, explorer.cover(handle, coverUrl));
    EXPECT_EQ(before + 1, static_cast<int>(sites.requests().entries().size()));
}
