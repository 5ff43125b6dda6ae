// The task list driven the way the main window drives it — tasks appended
// for search hits, started, the scheduler stepped, every progress event
// applied to the list's copy — against the simulated sites.
#include "tasks/tasklist.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/cthread.h"
#include "simsites/simsites.h"
#include "sites/cengin.h"
#include "store/settings.h"
#include "store/textfile.h"
#include "support/eventsink.h"
#include "support/tasklistsession.h"
#include "support/zipreading.h"
#include "tasks/cdownevent.h"
#include "tasks/ctask.h"
#include "text/gbk.h"

namespace {

using namespace std::chrono_literals;

using TaskListTest = TaskListSession;

}  // namespace

TEST_F(TaskListTest, ABookFromEverySiteDownloadsIntoATxtBookByteForByte) {
    for (const auto& [key, name] : SimName) {
        CTask* task = addTask(key, SimCatalogue::FirstBookId);
        int id = task->id;
        list->start(id);
        ASSERT_TRUE(tickUntil([&] { return list->find(id)->stage == STAGE_COMPLETE && idle(id); }))
            << key << ": " << statusText(*list->find(id));
        EventSink::pump();
        EXPECT_EQ(wxString::FromUTF8("完成"), statusText(*list->find(id))) << key;
        EXPECT_EQ(expectedTxtBook(key, SimCatalogue::FirstBookId),
                  readFile(bookPath(*list->find(id), ".txt")))
            << key;
    }
    EXPECT_TRUE(chapterFilesLeft().empty());
    // The saved state reads back complete.
    TaskList again;
    ASSERT_EQ(SimName.size(), again.tasks.size());
    for (CTask* t : again.tasks) EXPECT_EQ(STAGE_COMPLETE, t->stage) << t->site;
}

TEST_F(TaskListTest, ABookFromEverySiteDownloadsIntoAnEpubBook) {
    SaveFormat = 1;
    for (const auto& [key, name] : SimName) {
        CTask* task = addTask(key, SimCatalogue::FirstBookId + 1);
        int id = task->id;
        list->start(id);
        ASSERT_TRUE(tickUntil([&] { return list->find(id)->stage == STAGE_COMPLETE && idle(id); }))
            << key;
        std::vector<ZipItem> items = readZip(bookPath(*list->find(id), ".epub"));
        SimBook book = *sites.catalogue().book(SimCatalogue::FirstBookId + 1);
        ASSERT_EQ(static_cast<size_t>(7 + book.chapterCount), items.size()) << key;
        EXPECT_EQ("mimetype", items[0].name);
        for (int n = 1; n <= book.chapterCount; ++n) {
            const ZipItem& page = items[static_cast<size_t>(4 + n)];
            EXPECT_EQ(wxString::Format("%04d.html", n - 1).ToStdString(), page.name) << key;
            // Every line of the chapter is a paragraph of the page.
            std::string text = fromCrLf(expectedText(key, book.id, n));
            size_t from = 0;
            while (from < text.size()) {
                size_t end = text.find('\n', from);
                if (end == std::string::npos) end = text.size();
                std::string line = text.substr(from, end - from);
                if (line.find_first_of("&<>") == std::string::npos) {
                    EXPECT_NE(std::string::npos,
                              page.data.find("<p class=\"calibre1\">" + gbkToUtf8(line) + "</p>"))
                        << key << " chapter " << n;
                }
                from = end + 1;
            }
        }
    }
    EXPECT_TRUE(chapterFilesLeft().empty());
}

TEST_F(TaskListTest, ASiteFailingEveryRequestGivesUpAfterTenAttempts) {
    sites.faults().set(SimScope::site("www.17k.com"), SimFault::httpStatus(500));
    CTask* task = addTask("17k.com", SimCatalogue::FirstBookId);
    int id = task->id;
    list->start(id);
    settle(id);
    EXPECT_EQ(10, requestsFor(sites.bookUrl("17k", SimCatalogue::FirstBookId)));
    std::vector<int> kinds = kindsOf(id);
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(KIND_GAVE_UP, kinds[kinds.size() - 2]);
    EXPECT_EQ(KIND_ENDED, kinds.back());
    for (const auto& p : sink.progress) {
        if (p.kind == KIND_GAVE_UP) {
            EXPECT_EQ(STAGE_NEW, p.value);
        }
    }
    EXPECT_EQ(RUN_ERROR, list->find(id)->runState);
    EXPECT_EQ(wxString::FromUTF8("网络错误"), statusText(*list->find(id)));
    EXPECT_EQ(wxString::FromUTF8("任务:1 已完成:0 下载中:0 错误:1"), list->countsLine());

    // A failed task is refused by start and passed over by the scheduler
    // until it is continued.
    sites.faults().clear();
    list->start(id);
    for (int i = 0; i < 3; ++i) tick();
    EXPECT_FALSE(CThread::isRunning(id));
    EXPECT_EQ(RUN_ERROR, list->find(id)->runState);
    list->find(id)->runState = RUN_WAITING;
    list->start(id);
    EXPECT_TRUE(tickUntil([&] { return list->find(id)->stage == STAGE_COMPLETE; }));
}

TEST_F(TaskListTest, TenFailedChaptersGiveUpAtStageTwo) {
    sites.faults().set(SimScope::path("www.17k.com", "/chapter/"), SimFault::wrongLayout());
    CTask* task = addTask("17k.com", SimCatalogue::FirstBookId);
    list->start(task->id);
    settle(task->id);
    for (const auto& p : sink.progress) {
        if (p.kind == KIND_GAVE_UP) {
            EXPECT_EQ(STAGE_DOWNLOADING, p.value);
        }
    }
    EXPECT_EQ(STAGE_DOWNLOADING, list->find(task->id)->stage);
    EXPECT_EQ(wxString::FromUTF8("网络错误"), statusText(*list->find(task->id)));
}

TEST_F(TaskListTest, AChapterFailingTwiceThenRecoveringCompletes) {
    MaxConnections = 1;  // one chapter after another, as the counts below say
    std::string third = sites.chapterUrl("17k", SimCatalogue::FirstBookId, 3);
    sites.faults().failNext(SimScope::path("www.17k.com", third.substr(18)), 2, SimFault::reset());
    CTask* task = addTask("17k.com", SimCatalogue::FirstBookId);
    list->start(task->id);
    ASSERT_TRUE(tickUntil([&] { return list->find(task->id)->stage == STAGE_COMPLETE; }));
    EXPECT_EQ(3, requestsFor(third));
    EXPECT_EQ(1, requestsFor(sites.chapterUrl("17k", SimCatalogue::FirstBookId, 2)));
    EXPECT_EQ(expectedTxtBook("17k.com", SimCatalogue::FirstBookId),
              readFile(bookPath(*list->find(task->id), ".txt")));
}

TEST_F(TaskListTest, AStopDuringAChapterTransferLeavesItToBeFetchedAgain) {
    MaxConnections = 1;  // one chapter after another, as the counts below say
    std::string third = sites.chapterUrl("17k", SimCatalogue::FirstBookId, 3);
    int id = 0;
    ASSERT_TRUE(startCaughtInStalledChapter(3, id));
    auto asked = std::chrono::steady_clock::now();
    list->stop(id);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s) << "a stall does not hold up a stop";
    EventSink::pump();
    CTask* copy = list->find(id);
    EXPECT_TRUE((*copy->chapters)[1].done);
    EXPECT_FALSE((*copy->chapters)[2].done) << "the chapter being fetched is not done";
    EXPECT_EQ(RUN_WAITING, copy->runState);
    EXPECT_EQ(wxString::FromUTF8("等待下载"), statusText(*copy));
    // The stop saved the task: its file agrees.
    CTask stored(id);
    EXPECT_FALSE((*stored.chapters)[2].done);
    EXPECT_TRUE((*stored.chapters)[1].done);

    sites.faults().clear();
    sites.requests().clear();
    ASSERT_TRUE(tickUntil([&] { return list->find(id)->stage == STAGE_COMPLETE; }));
    EXPECT_EQ(1, requestsFor(third));
    EXPECT_EQ(0, requestsFor(sites.chapterUrl("17k", SimCatalogue::FirstBookId, 2)));
}

TEST_F(TaskListTest, ARestartResumesWithOnlyTheMissingChapters) {
    MaxConnections = 1;  // one chapter after another, as the counts below say
    std::string fourth = sites.chapterUrl("17k", SimCatalogue::FirstBookId, 4);
    int id = 0;
    ASSERT_TRUE(startCaughtInStalledChapter(4, id));
    stopAll();
    list.reset();  // the program closes

    sites.faults().clear();
    sites.requests().clear();
    sink.progress.clear();
    list = std::make_unique<TaskList>();  // and starts again over the same data folder
    // No settings file: loading chose the home folder and the default
    // number of connections.
    SaveTo = wxString::FromUTF8(booksFolder());
    MaxConnections = 1;
    ASSERT_EQ(1u, list->tasks.size());
    EXPECT_EQ(STAGE_DOWNLOADING, list->tasks[0]->stage);
    EXPECT_EQ(wxString::FromUTF8("等待下载"), statusText(*list->tasks[0]));
    list->start(id);
    ASSERT_TRUE(tickUntil([&] { return list->find(id)->stage == STAGE_COMPLETE; }));
    auto log = sites.requests().entries();
    ASSERT_EQ(3u, log.size()) << "chapters 4 to 6 only";
    EXPECT_EQ(fourth, log[0].target);
    std::vector<int> chapterEvents;
    for (const auto& p : sink.progress)
        if (p.taskId == id && p.kind == KIND_CHAPTER) chapterEvents.push_back(p.value);
    EXPECT_EQ((std::vector<int>{3, 4, 5}), chapterEvents);
    EXPECT_EQ(expectedTxtBook("17k.com", SimCatalogue::FirstBookId),
              readFile(bookPath(*list->find(id), ".txt")));
}

TEST_F(TaskListTest, LoweringTheLimitStopsTheNewestRunningTaskEachStep) {
    sites.faults().set(SimScope::path("www.17k.com", "/chapter/"), SimFault::stall());
    std::vector<int> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(addTask("17k.com", SimCatalogue::FirstBookId + i)->id);
    for (int id : ids) list->start(id);
    list->recount();
    EXPECT_EQ(4, list->downloading);
    TaskCount = 1;
    for (int step = 0; step < 3; ++step) {
        tick();
        EventSink::pump();
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(i < 3 - step, CThread::isRunning(ids[static_cast<size_t>(i)]))
                << "step " << step << " task " << i;
    }
    tick();
    EXPECT_TRUE(CThread::isRunning(ids[0]));
    EventSink::pump();
    EXPECT_EQ(wxString::FromUTF8("等待下载"), statusText(*list->find(ids[3])));
}

TEST_F(TaskListTest, TheSchedulerFillsFreeRoomOneTaskPerStepAndSkipsPausedTasks) {
    sites.faults().set(SimScope::path("www.17k.com", "/chapter/"), SimFault::stall());
    TaskCount = 2;
    std::vector<int> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(addTask("17k.com", SimCatalogue::FirstBookId + i)->id);
    list->find(ids[0])->paused = 1;
    tick();
    EXPECT_FALSE(CThread::isRunning(ids[0])) << "paused";
    EXPECT_TRUE(CThread::isRunning(ids[1]));
    EXPECT_FALSE(CThread::isRunning(ids[2])) << "one start per step";
    tick();
    EXPECT_TRUE(CThread::isRunning(ids[2]));
    tick();
    EXPECT_FALSE(CThread::isRunning(ids[3])) << "the limit is reached";
    EventSink::pump();
    bool refreshed = false;
    for (const auto& p : sink.progress) refreshed |= p.taskId == ids[1] && p.kind == KIND_REFRESH;
    EXPECT_TRUE(refreshed) << "a started task's row is redrawn";
    list->start(ids[0]);
    EXPECT_FALSE(CThread::isRunning(ids[0])) << "start refuses a paused task";
}

TEST_F(TaskListTest, ATaskOfAnUnregisteredSiteEndsInTheErrorState) {
    CTask* task = new CTask("gone.example", "t", "http://gone.example/1", "a", "1");
    list->append(task);
    list->start(task->id);
    EXPECT_FALSE(CThread::isRunning(task->id));
    EXPECT_EQ(RUN_ERROR, task->runState);
    EXPECT_EQ(wxString::FromUTF8("网络错误"), statusText(*task));
}

TEST_F(TaskListTest, RemoveDeletesTheFilesAndKeepsTheTaskNumbers) {
    CTask* a = addTask("17k.com", SimCatalogue::FirstBookId);
    CTask* b = addTask("17k.com", SimCatalogue::FirstBookId + 1);
    int aId = a->id, bId = b->id;
    a->chapters->resize(2);
    a->writeChapterFile(0, "x");
    a->saveFile();
    list->remove(aId);
    list->remove(999);  // nothing
    EXPECT_EQ(nullptr, list->find(aId));
    EXPECT_EQ((std::vector<std::string>{"00002.cfg", "TMF.cfg"}), filesIn(dataFolder()));
    EXPECT_EQ("2\r\n1\r\n" + std::to_string(bId) + "\r\n", readFile(inData("TMF.cfg")));
    EXPECT_EQ(2, lastTaskId);
    CTask* c = addTask("17k.com", SimCatalogue::FirstBookId);
    EXPECT_EQ(3, c->id) << "numbers are never reused";
}

TEST_F(TaskListTest, StopOfAWaitingTaskSavesNothing) {
    CTask* task = addTask("17k.com", SimCatalogue::FirstBookId);
    task->paused = 1;  // in memory only
    list->stop(task->id);
    EXPECT_EQ(0, CTask(task->id).paused);
}

TEST_F(TaskListTest, AnnounceCompletedPostsForEveryCompleteTaskLastFirst) {
    std::vector<int> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(addTask("17k.com", SimCatalogue::FirstBookId)->id);
    list->find(ids[0])->stage = STAGE_COMPLETE;
    list->find(ids[2])->stage = STAGE_COMPLETE;
    list->announceCompleted();
    EventSink::pump();
    ASSERT_EQ(2u, sink.progress.size());
    EXPECT_EQ(ids[2], sink.progress[0].taskId);
    EXPECT_EQ(ids[0], sink.progress[1].taskId);
    EXPECT_EQ(KIND_COMPLETE, sink.progress[0].kind);
}

// The task index file.
class TaskIndexTest : public TaskSandbox {};

TEST_F(TaskIndexTest, LoadRules) {
    struct Case {
        const char* what;
        std::string index;
        long lastId;
        std::vector<int> ids;
    } cases[] = {
        {"ordinary", "7\r\n2\r\n3\r\n5\r\n", 7, {3, 5}},
        {"lone LF", "7\n2\n3\n5\n", 7, {3, 5}},
        {"fewer ids than counted", "9\r\n3\r\n4\r\n", 9, {4}},
        {"negative count", "9\r\n-2\r\n4\r\n", 9, {}},
        {"hostile count", "9\r\n2000000000\r\n4\r\n6\r\n", 9, {4, 6}},
        {"stops at a line that is no number", "9\r\n3\r\n4\r\nx\r\n6\r\n", 9, {4}},
        {"empty", "", 0, {}},
    };
    for (const Case& c : cases) {
        lastTaskId = 0;
        writeFile(inData("TMF.cfg"), c.index);
        TaskList list;
        EXPECT_EQ(c.lastId, lastTaskId) << c.what;
        std::vector<int> ids;
        for (CTask* t : list.tasks) ids.push_back(t->id);
        EXPECT_EQ(c.ids, ids) << c.what;
    }
}

TEST_F(TaskIndexTest, NoIndexGivesAnEmptyListAndTheFirstTaskIsOne) {
    TaskList list;
    EXPECT_TRUE(list.tasks.empty());
    EXPECT_EQ(wxString::FromUTF8("任务:0 已完成:0 下载中:0 错误:0"), list.countsLine());
    list.append(new CTask("17k.com", "t", "u", "a", "s"));
    EXPECT_EQ(1, list.tasks[0]->id);
    list.saveIndex();
    EXPECT_EQ("1\r\n1\r\n1\r\n", readFile(inData("TMF.cfg")));
}

TEST_F(TaskIndexTest, LoadingRemovesWhatKilledWritesLeftInTheDataAndBooksFolders) {
    {
        TaskList first;
        SaveTo = wxString::FromUTF8(booksFolder());
        saveSettings();
    }
    std::filesystem::create_directories(booksFolder());
    const std::string leftover = ".tomeferry-" + std::to_string(endedProcessId()) + "-4.tmp";
    writeFile(inData(leftover), "half a task file");
    writeFile(booksFolder() + "/" + leftover, "half a book");
    writeFile(booksFolder() + "/kept.txt", "a book");

    TaskList list;
    EXPECT_EQ(std::vector<std::string>{"TMF.ini"}, filesIn(dataFolder()));
    EXPECT_EQ(std::vector<std::string>{"kept.txt"}, filesIn(booksFolder()));
}

TEST_F(TaskIndexTest, LoadingRemovesTheChapterFilesThatACrashLeftToACompleteTask) {
    CTask* complete = new CTask("17k.com", "done", "u", "a", "s");
    CTask* downloading = new CTask("17k.com", "busy", "u", "a", "s");
    for (CTask* t : {complete, downloading}) {
        t->chapters->resize(2);
        for (ChapterEntry& e : *t->chapters) e.done = true;
        t->writeChapterFile(0, "one");
        t->writeChapterFile(1, "two");
    }
    complete->stage = STAGE_COMPLETE;
    complete->saveFile();
    downloading->stage = STAGE_DOWNLOADING;
    downloading->saveFile();
    {
        TaskList list;
        list.append(complete);
        list.append(downloading);
        list.saveIndex();
    }
    // Names that only resemble a chapter file of the complete task.
    writeFile(inData("00001-0000.txt.bak"), "x");
    writeFile(inData("1-0.txt"), "x");

    TaskList list;
    EXPECT_EQ((std::vector<std::string>{"00001-0000.txt.bak", "00001.cfg", "00002-0000.txt",
                                        "00002-0001.txt", "00002.cfg", "1-0.txt", "TMF.cfg"}),
              filesIn(dataFolder()));
}

TEST_F(TaskIndexTest, CountsLineCountsByState) {
    TaskList list;
    int states[][2] = {{STAGE_COMPLETE, RUN_WAITING}, {STAGE_COMPLETE, RUN_ERROR},
                       {STAGE_DOWNLOADING, RUN_ACTIVE}, {STAGE_NEW, RUN_ERROR},
                       {STAGE_NEW, RUN_WAITING}};
    for (auto& s : states) {
        CTask* t = new CTask("17k.com", "t", "u", "a", "s");
        t->stage = s[0];
        t->runState = s[1];
        list.append(t);
    }
    EXPECT_EQ(wxString::FromUTF8("任务:5 已完成:2 下载中:1 错误:1"), list.countsLine());
}

TEST_F(TaskListTest, AStaleEndedEventNeverLetsASecondWorkerRunTheTask) {
    std::string third = sites.chapterUrl("17k", SimCatalogue::FirstBookId, 3);
    int id = 0;
    ASSERT_TRUE(startCaughtInStalledChapter(3, id));
    // Pause and continue at once, before the first worker's last events are
    // delivered, as a quick user does.
    list->stop(id);
    list->find(id)->runState = RUN_WAITING;
    list->start(id);
    ASSERT_TRUE(sink.pumpUntil([&] { return requestsFor(third) == 2; }));
    EventSink::pump();  // the first worker's ended event arrives now
    for (int i = 0; i < 3; ++i) tick();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(2, requestsFor(third)) << "one worker at a time per task";
    EXPECT_EQ(RUN_ACTIVE, list->find(id)->runState);
}
