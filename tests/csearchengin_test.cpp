// The search worker without reachable sites: every site fails at once.
#include <cstdlib>

#include <gtest/gtest.h>

#include "csearchengin.h"
#include "csearchevent.h"
#include "eventsink.h"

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
