#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "net/cthread.h"
#include "net/cthreadtarget.h"
#include "support/eventsink.h"
#include "tasks/cdownevent.h"

namespace {

std::atomic<int> ClonesDestroyed{0};
std::atomic<bool> ReleaseWorker{false};

void post(int taskId, int kind, int value) {
    CDownEvent event(MainWindow, taskId, kind, value, nullptr);
    if (MainEventHandler) MainEventHandler->AddPendingEvent(event);
}

bool askedToStop() { return wxThread::This() && wxThread::This()->TestDestroy(); }

// Work that posts kinds 1 and 2, then either returns, waits for a stop
// request (and posts 6 as a stopped task does), or waits to be released.
class Work : public CThreadTarget {
public:
    enum Mode { Finish, UntilStopped, UntilReleased };
    Work(int id, Mode mode) : m_id(id), m_mode(mode) {}
    ~Work() override { ++ClonesDestroyed; }
    int run() override {
        post(m_id, 1, 3);
        post(m_id, 2, 0);
        while (m_mode == UntilStopped && !askedToStop())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (m_mode == UntilStopped) post(m_id, 6, 0);
        while (m_mode == UntilReleased && !ReleaseWorker)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    }
    CThreadTarget* clone() const override { return new Work(*this); }
    int targetId() const override { return m_id; }
    void announceEnded() override { post(m_id, 6, 0); }

private:
    int m_id;
    Mode m_mode;
};

class FailingThread : public CThread {
public:
    using CThread::CThread;

protected:
    wxThreadError createThread() override { return wxTHREAD_NO_RESOURCE; }
};

class CThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        sink.install();
        ClonesDestroyed = 0;
        ReleaseWorker = false;
    }
    void waitForClones(int n) {
        ASSERT_TRUE(sink.pumpUntil([n] { return ClonesDestroyed == n; }));
    }
    std::vector<int> kindsOf(int taskId) {
        std::vector<int> kinds;
        for (const auto& p : sink.progress)
            if (p.taskId == taskId) kinds.push_back(p.kind);
        return kinds;
    }
    EventSink sink;
};

}  // namespace

TEST_F(CThreadTest, AFinishedWorkerPostsExactlyOneEndedEventLast) {
    Work work(7, Work::Finish);
    ASSERT_TRUE((new CThread(work))->start());
    waitForClones(1);
    EventSink::pump();
    EXPECT_EQ((std::vector<int>{1, 2, 6}), kindsOf(7));
    EXPECT_FALSE(CThread::isRunning(7));
}

TEST_F(CThreadTest, AStopRequestReturnsOnlyAfterTheWorkerEnded) {
    Work work(8, Work::UntilStopped);
    ASSERT_TRUE((new CThread(work))->start());
    EXPECT_TRUE(CThread::isRunning(8));
    CThread::stopAndWait(8);
    EXPECT_EQ(1, ClonesDestroyed.load()) << "the worker's copy is gone when stop returns";
    EXPECT_FALSE(CThread::isRunning(8));
    EventSink::pump();
    EXPECT_EQ((std::vector<int>{1, 2, 6, 6}), kindsOf(8));
}

TEST_F(CThreadTest, StopRequestsReachOnlyTheirOwnTask) {
    Work a(9, Work::UntilStopped), b(10, Work::UntilStopped);
    ASSERT_TRUE((new CThread(a))->start());
    ASSERT_TRUE((new CThread(b))->start());
    CThread::requestStop(9);
    CThread::requestStop(10);
    CThread::waitUntilEnded(9);
    CThread::waitUntilEnded(10);
    EXPECT_EQ(2, ClonesDestroyed.load());
    CThread::stopAndWait(11);  // no worker: returns at once
}

TEST_F(CThreadTest, WorkersEndingAfterTheListWasEmptiedPostNoEndedEvent) {
    Work work(12, Work::UntilReleased);
    ASSERT_TRUE((new CThread(work))->start());
    CThread::clearThreadList();
    ReleaseWorker = true;
    waitForClones(1);
    EventSink::pump();
    EXPECT_EQ((std::vector<int>{1, 2}), kindsOf(12));
}

TEST_F(CThreadTest, AThreadThatCannotBeMadeLeavesNothingListed) {
    Work work(13, Work::Finish);
    EXPECT_FALSE((new FailingThread(work))->start());
    EXPECT_FALSE(CThread::isRunning(13));
    EXPECT_EQ(1, ClonesDestroyed.load());
    EventSink::pump();
    EXPECT_TRUE(kindsOf(13).empty()) << "nothing ran, so nothing ended";
}

TEST(CDownEvent, AClonedEventOwnsAnIndependentList) {
    ChapterList list(3);
    list[1].title = "t";
    list[2].done = true;
    std::unique_ptr<CDownEvent> first(new CDownEvent(nullptr, 4, 1, 3, &list));
    list[1].title = "changed";
    std::unique_ptr<wxEvent> clone(first->Clone());
    first.reset();
    CDownEvent* copy = dynamic_cast<CDownEvent*>(clone.get());
    ASSERT_NE(nullptr, copy);
    ASSERT_NE(nullptr, copy->chapters);
    ASSERT_EQ(3u, copy->chapters->size());
    EXPECT_EQ("t", (*copy->chapters)[1].title);
    EXPECT_TRUE((*copy->chapters)[2].done);
    EXPECT_EQ(4, copy->taskId);
    EXPECT_EQ(1, copy->kind);
    EXPECT_EQ(3, copy->value);
    EXPECT_EQ(EVT_DOWN_PROGRESS, copy->GetEventType());
    CDownEvent none(nullptr, 1, 2, 0, nullptr);
    EXPECT_EQ(nullptr, std::unique_ptr<CDownEvent>(static_cast<CDownEvent*>(none.Clone()))->chapters);
}
