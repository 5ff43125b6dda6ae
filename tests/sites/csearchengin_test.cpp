// The search worker without reachable sites: every site fails at once.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "simsites/simsites.h"
#include "sites/csearchengin.h"
#include "sites/csearchevent.h"
#include "support/eventsink.h"

namespace {

class FailingSearch : public CSearchEngin {
protected:
    wxThreadError createThread() override { return wxTHREAD_NO_RESOURCE; }
};

class SearchWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        sink.install();
        // A loopback port nothing listens on: every fetch fails quickly.
        setenv("http_proxy", "http://127.0.0.1:9", 1);
    }
    void TearDown() override { unsetenv("http_proxy"); }
    EventSink sink;
};

}  // namespace

TEST_F(SearchWorkerTest, EverySiteFailingStillEndsWithOneEndMarker) {
    (new CSearchEngin)->doSearch(wxString::FromUTF8("中文关键字"), 0);
    ASSERT_TRUE(sink.pumpUntil([this] { return sink.searchEnded(); }));
    EventSink::pump();
    ASSERT_EQ(1u, sink.hits.size());
    EXPECT_EQ("OVER", sink.hits[0].site);
    EXPECT_EQ("", sink.hits[0].title);
}

TEST_F(SearchWorkerTest, AWorkerThatCannotStartStillDeliversTheEndMarker) {
    (new FailingSearch)->doSearch("abcd", 1);
    EventSink::pump();
    ASSERT_EQ(1u, sink.hits.size());
    EXPECT_EQ("OVER", sink.hits[0].site);
}

TEST(SearchEvent, PostedHitsAreIndependentOfTheSendersCopy) {
    EventSink sink;
    sink.install();
    SearchResult hit{"title", "http://x/1", "author", "12", "17k.com"};
    postSearchResult(hit);
    hit.title = "changed";
    hit.site.clear();
    EventSink::pump();
    ASSERT_EQ(1u, sink.hits.size());
    EXPECT_EQ("title", sink.hits[0].title);
    EXPECT_EQ("17k.com", sink.hits[0].site);
}

TEST(SearchEvent, WithoutAHandlerHitsAreDropped) {
    MainEventHandler = nullptr;
    postSearchResult(SearchResult{"t", "u", "a", "s", "x"});
    EventSink::pump();  // nothing to deliver, nothing crashes
}

// One search over every site, against the simulated sites.
namespace {

class SearchAllSitesTest : public ::testing::Test {
protected:
    void SetUp() override {
        SimNewBook book;
        book.title = "共同的书";
        book.author = "甲乙";
        book.generatedChapters = 2;
        sites.catalogue().addBook(book);
        sites.start();
        setenv("http_proxy", sites.proxyUrl().c_str(), 1);
        sink.install();
    }
    void TearDown() override { unsetenv("http_proxy"); }

    std::vector<std::string> siteOrder() {
        (new CSearchEngin)->doSearch(wxString::FromUTF8("共同"), 0);
        EXPECT_TRUE(sink.pumpUntil([this] { return sink.searchEnded(); }));
        std::vector<std::string> order;
        for (const SearchResult& hit : sink.hits) {
            order.push_back(hit.site.ToStdString());
            if (hit.site != EndMarkerSite) {
                EXPECT_EQ(wxString::FromUTF8("共同的书"), hit.title) << hit.site;
            }
        }
        return order;
    }

    SimSites sites{SimCatalogueOptions{3, 2, 3}};
    EventSink sink;
};

}  // namespace

TEST_F(SearchAllSitesTest, HitsArriveInRegistryOrderAndTheEndMarkerLast) {
    EXPECT_EQ((std::vector<std::string>{"yisou.com", "qidian.com", "baishuku.com", "99Reader",
                                        "17k.com", "OVER"}),
              siteOrder());
}

TEST_F(SearchAllSitesTest, AFailingSiteEndsOnlyItsOwnShare) {
    struct Case {
        const char* host;
        SimFault fault;
        const char* missing;
    } cases[] = {
        {"www.yisou.com", SimFault::reset(), "yisou.com"},
        {"free.qidian.com", SimFault::stall(1500), "qidian.com"},
        {"baishuku.com", SimFault::wrongLayout(), "baishuku.com"},
        {"search.17k.com", SimFault::httpStatus(500), "17k.com"},
    };
    for (const Case& c : cases) {
        sites.faults().clear();
        sites.faults().set(SimScope::site(c.host), c.fault);
        sink.hits.clear();
        std::vector<std::string> expected = {"yisou.com", "qidian.com", "baishuku.com", "99Reader",
                                             "17k.com", "OVER"};
        expected.erase(std::find(expected.begin(), expected.end(), c.missing));
        EXPECT_EQ(expected, siteOrder()) << c.host;
    }
}

TEST_F(SearchAllSitesTest, AStopEndsAStalledSearchAtOnceWithItsEndMarker) {
    sites.faults().set(SimScope::everywhere(), SimFault::stall(60000));
    (new CSearchEngin)->doSearch(wxString::FromUTF8("共同"), 0);
    // The first site's answer stalls.
    ASSERT_TRUE(sink.pumpUntil([this] { return !sites.requests().entries().empty(); }));

    const auto asked = std::chrono::steady_clock::now();
    CSearchEngin::stopRunningSearches();
    ASSERT_TRUE(sink.pumpUntil([this] { return sink.searchEnded(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
    ASSERT_EQ(1u, sink.hits.size());
    // The sites after the stalled one were not asked.
    EXPECT_EQ(1u, sites.requests().entries().size());

    // A stop asked for earlier does not touch a later search.
    sites.faults().clear();
    sink.hits.clear();
    EXPECT_EQ((std::vector<std::string>{"yisou.com", "qidian.com", "baishuku.com", "99Reader",
                                        "17k.com", "OVER"}),
              siteOrder());
}
