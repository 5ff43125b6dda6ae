// Downloads on several connections, driven as the main window drives them,
// against simulated sites that count how hard they are hit and push back
// like sites that ban downloaders.
#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/string.h>

#include "net/sitegate.h"
#include "sites/csearchengin.h"
#include "store/settings.h"
#include "support/tasklistsession.h"
#include "tasks/chapterfetchers.h"
#include "text/gbk.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long enough books that a download keeps every connection busy.
class ChapterFetchersTest : public TaskListSession {
protected:
    ChapterFetchersTest() : TaskListSession(SimCatalogueOptions{11, 12, 40}) {}

    void SetUp() override {
        TaskListSession::SetUp();
        MaxConnections = 4;
        TaskCount = 4;
    }
    void TearDown() override {
        TaskListSession::TearDown();
        setBackOffUnit(1ms);
    }

    // The 17k task of a catalogue book, started.
    int start17k(int bookId) {
        const int id = addTask("17k.com", bookId)->id;
        list->start(id);
        return id;
    }

    bool allComplete(const std::vector<int>& ids) {
        return std::all_of(ids.begin(), ids.end(), [&](int id) { return complete(id); });
    }

    // The scope of one chapter page of a 17k book.
    SimScope chapterScope(int bookId, int number) {
        const std::string url = sites.chapterUrl("17k", bookId, number);
        const std::string prefix = "http://www.17k.com";
        return SimScope::path("www.17k.com", url.substr(prefix.size()));
    }

    void expectBook(int id, int bookId) {
        EXPECT_EQ(expectedTxtBook("17k.com", bookId), readFile(bookPath(*list->find(id), ".txt")))
            << "book " << bookId;
    }

    // Every row text a task showed while the condition was awaited.
    bool tickCollectingRows(int id, std::set<std::string>& rows,
                            const std::function<bool()>& done) {
        return tickUntil([&] {
            rows.insert(std::string(statusText(*list->find(id)).utf8_str()));
            return done();
        });
    }
};

TEST_F(ChapterFetchersTest, ALoneBookUsesEveryConnectionAndFourBooksShareThem) {
    sites.faults().setLatency(SimScope::named("17k"), 30);
    const int lone = start17k(SimCatalogue::FirstBookId);
    ASSERT_TRUE(tickUntil([&] { return complete(lone); }));
    EXPECT_EQ(4, sites.traffic().peakInFlight("17k")) << "a lone book takes all connections";
    expectBook(lone, SimCatalogue::FirstBookId);

    sites.traffic().resetPeaks();
    std::vector<int> ids;
    for (int k = 1; k <= 4; ++k) ids.push_back(start17k(SimCatalogue::FirstBookId + k));
    ASSERT_TRUE(tickUntil([&] { return allComplete(ids); }));
    EXPECT_EQ(4, sites.traffic().peakInFlight("17k")) << "four books share the site's four";
    for (int k = 1; k <= 4; ++k) expectBook(ids[static_cast<size_t>(k - 1)], SimCatalogue::FirstBookId + k);
    EXPECT_TRUE(chapterFilesLeft().empty());
}

TEST_F(ChapterFetchersTest, TheGateHoldsAcrossTasksAndASearch) {
    const struct {
        int connections;
        int taskCount;
    } cases[] = {{1, 3}, {2, 4}, {3, 2}};
    int bookId = SimCatalogue::FirstBookId;
    for (const auto& c : cases) {
        SiteGates::reset();
        MaxConnections = c.connections;
        TaskCount = c.taskCount;
        sites.faults().setLatency(SimScope::named("17k"), 20);
        sites.traffic().resetPeaks();
        std::vector<int> ids;
        for (int k = 0; k < c.taskCount; ++k) ids.push_back(start17k(bookId++));
        // A search at the same time asks 17k too, through the same gate.
        (new CSearchEngin)->doSearch(wxString::FromUTF8("共同"), 0);
        ASSERT_TRUE(tickUntil([&] { return allComplete(ids) && sink.searchEnded(); }))
            << c.connections;
        EXPECT_LE(sites.traffic().peakInFlight("17k"), c.connections) << c.taskCount;
        EXPECT_GE(sites.traffic().peakInFlight("17k"), 1);
        for (size_t k = 0; k < ids.size(); ++k)
            expectBook(ids[k], bookId - c.taskCount + static_cast<int>(k));
        sink.hits.clear();
        for (int id : ids) list->remove(id);
    }
}

TEST_F(ChapterFetchersTest, RetryAfterSlowsTheSiteUntilItIsOverAndTheGateRecovers) {
    setBackOffUnit(10ms);
    // Three pages answer 429 "come back in 20 units" (200 ms here).
    sites.faults().setLatency(SimScope::named("17k"), 5);
    sites.faults().failNext(chapterScope(SimCatalogue::FirstBookId, 3), 1,
                            SimFault::retryLater(429, 20));
    sites.faults().failNext(chapterScope(SimCatalogue::FirstBookId, 9), 2,
                            SimFault::retryLater(503, 20, true));
    const int id = start17k(SimCatalogue::FirstBookId);
    std::set<std::string> rows;
    ASSERT_TRUE(tickCollectingRows(id, rows, [&] { return complete(id); }));
    expectBook(id, SimCatalogue::FirstBookId);
    EXPECT_EQ(3, requestsFor(sites.chapterUrl("17k", SimCatalogue::FirstBookId, 9)));

    // No request to the site started within the back-off asked for, after
    // the first refusal was answered.
    const auto starts = sites.traffic().starts("17k");
    size_t longestGapMs = 0;
    for (size_t k = 1; k < starts.size(); ++k)
        longestGapMs = std::max<size_t>(
            longestGapMs, std::chrono::duration_cast<std::chrono::milliseconds>(
                              starts[k] - starts[k - 1])
                              .count());
    EXPECT_GE(longestGapMs, 190u) << "the site was left alone while it asked";
    const bool waitShown = std::any_of(rows.begin(), rows.end(), [](const std::string& row) {
        return row.rfind("等待重试 (0:0", 0) == 0;
    });
    EXPECT_TRUE(waitShown) << "the row shows the back-off";
    // Answers since have brought the connections back.
    EXPECT_EQ(4, SiteGates::of("17k.com")->connections());
}

TEST_F(ChapterFetchersTest, ThrottleAndChallengePagesNeverReachAChapterFileOrABook) {
    // The site's window is counted in real time: the waits must be too.
    setBackOffUnit(20ms);
    sites.faults().failNext(chapterScope(SimCatalogue::FirstBookId, 2), 2, SimFault::throttlePage());
    sites.faults().failNext(chapterScope(SimCatalogue::FirstBookId, 5), 1, SimFault::challenge());
    sites.faults().limitRate(SimScope::named("17k"), 20, 200, SimFault::throttlePage());
    const int id = start17k(SimCatalogue::FirstBookId);
    ASSERT_TRUE(tickUntil([&] { return complete(id); })) << statusText(*list->find(id));
    expectBook(id, SimCatalogue::FirstBookId);
    EXPECT_GE(requestsFor(sites.chapterUrl("17k", SimCatalogue::FirstBookId, 2)), 3);
    EXPECT_GE(requestsFor(sites.chapterUrl("17k", SimCatalogue::FirstBookId, 5)), 2);
}

TEST_F(ChapterFetchersTest, AChapterRefusedThreeTimesIsKeptAsReadSoTheBookCompletes) {
    sites.faults().set(chapterScope(SimCatalogue::FirstBookId, 4), SimFault::throttlePage());
    const int id = start17k(SimCatalogue::FirstBookId);
    ASSERT_TRUE(tickUntil([&] { return complete(id); })) << statusText(*list->find(id));
    EXPECT_EQ(3, requestsFor(sites.chapterUrl("17k", SimCatalogue::FirstBookId, 4)));
    const std::string book = readFile(bookPath(*list->find(id), ".txt"));
    const std::string fifth = expectedText("17k.com", SimCatalogue::FirstBookId, 5);
    EXPECT_NE(std::string::npos, book.find(plainGbk(fifth)));
}

TEST_F(ChapterFetchersTest, AStopEndsTwentyTransfersAtOnceSomeOfThemStalled) {
    // Five books on five sites, four connections each: twenty transfers,
    // some sites stalling every answer, the others trickling it.
    MaxConnections = 4;
    TaskCount = 5;
    sites.faults().setLatency(SimScope::everywhere(), 300);
    std::vector<int> ids;
    for (const auto& [key, name] : SimName) {
        ids.push_back(addTask(key, SimCatalogue::FirstBookId)->id);
        list->start(ids.back());
    }
    ASSERT_TRUE(tickUntil([&] {
        return std::all_of(ids.begin(), ids.end(),
                           [&](int id) { return list->find(id)->stage >= STAGE_INDEXED; });
    }));
    int n = 0;
    for (const auto& [key, name] : SimName)
        sites.faults().set(SimScope::named(name),
                           n++ % 2 == 0 ? SimFault::stall() : SimFault::trickle(1, 200));
    auto inFlight = [&] {
        int all = 0;
        for (const auto& [key, name] : SimName) all += sites.traffic().inFlight(name);
        return all;
    };
    ASSERT_TRUE(tickUntil([&] { return inFlight() >= 20; })) << inFlight();

    const auto asked = Clock::now();
    for (int id : ids) list->requestStop(id);
    ASSERT_TRUE(sink.pumpUntil([&] {
        return std::all_of(ids.begin(), ids.end(), [&](int id) { return idle(id); });
    }));
    const auto took = Clock::now() - asked;
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer makes every thread switch many times slower.
    EXPECT_LT(took, 1000ms);
#else
    EXPECT_LT(took, 250ms);
#endif
}

TEST_F(ChapterFetchersTest, ARestartAfterChaptersDoneOutOfOrderFetchesOnlyTheMissingOnes) {
    // Chapter 2 hangs while the others arrive and are marked.
    sites.faults().set(chapterScope(SimCatalogue::FirstBookId, 2), SimFault::stall());
    const int id = start17k(SimCatalogue::FirstBookId);
    const int chapters = sites.catalogue().book(SimCatalogue::FirstBookId)->chapterCount;
    auto done = [&] {
        const CTask* task = list->find(id);
        int n = 0;
        if (task->chapters)
            for (const ChapterEntry& entry : *task->chapters) n += entry.done ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(tickUntil([&] { return done() == chapters - 1; })) << done();
    stopAll();
    list.reset();  // the program is gone, chapter 2 never came
    SiteGates::reset();

    sites.faults().clear();
    sites.requests().clear();
    list = std::make_unique<TaskList>();
    SaveTo = wxString::FromUTF8(booksFolder());
    MaxConnections = 4;
    list->start(id);
    ASSERT_TRUE(tickUntil([&] { return complete(id); })) << statusText(*list->find(id));
    std::vector<std::string> asked;
    for (const auto& r : sites.requests().entries()) asked.push_back(r.target);
    EXPECT_EQ((std::vector<std::string>{sites.chapterUrl("17k", SimCatalogue::FirstBookId, 2)}),
              asked);
    expectBook(id, SimCatalogue::FirstBookId);
}

}  // namespace
