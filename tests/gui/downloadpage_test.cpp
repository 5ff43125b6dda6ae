// The download page against the simulated sites: hits becoming tasks and
// books, the context menu, pausing, continuing and deleting one task or all,
// auto-clean, late progress events, and closing while downloads run.
#include <filesystem>

#include <wx/listctrl.h>
#include <wx/statusbr.h>

#include "net/cthread.h"
#include "support/guitest.h"
#include "tasks/cdownevent.h"

namespace {

class DownloadPageTest : public SiteGuiTest {
protected:
    wxListCtrl& taskList() { return control<wxListCtrl>("ID_LISTCTRL3"); }
    wxListCtrl& resultList() { return control<wxListCtrl>("ID_LISTCTRL2"); }
    wxString statusField(int field) {
        return control<wxStatusBar>("ID_STATUSBAR1").GetStatusText(field);
    }

    // Searches the title and adds the hits in these result rows as tasks.
    void addHitsAsTasks(const wxString& title, const std::vector<long>& resultRows) {
        searchAndWait(title);
        ASSERT_EQ(static_cast<int>(registryOrder().size()), resultList().GetItemCount());
        selectRows(resultList(), resultRows);
        wxCommandEvent click;
        frame().OnDownload(click);
    }

    std::vector<long> rowTaskIds() {
        std::vector<long> ids;
        for (long row = 0; row < taskList().GetItemCount(); ++row)
            ids.push_back(static_cast<long>(taskList().GetItemData(row)));
        return ids;
    }

    wxString progressOfRow(long row) { return taskList().GetItemText(row, 2); }

    bool everyRowShows(const wxString& text) {
        for (long row = 0; row < taskList().GetItemCount(); ++row)
            if (progressOfRow(row) != text) return false;
        return true;
    }

    bool rowShowsChaptersDone(long row) {
        const wxString text = progressOfRow(row);
        return text.StartsWith(L"正在下载:") && !text.StartsWith(L"正在下载:0/");
    }

    void selectTaskRow(long row) { selectRows(taskList(), {row}); }

    // Runs a context-menu command on the selected row.
    void command(void (firstFrame::*handler)(wxCommandEvent&)) {
        wxCommandEvent event(wxEVT_MENU);
        (frame().*handler)(event);
    }

    struct MenuState {
        bool pause, resume, remove;
        bool operator==(const MenuState& o) const {
            return pause == o.pause && resume == o.resume && remove == o.remove;
        }
    };
    MenuState menuFor(int taskId) {
        frame().PrepareContextMenu(taskId);
        const wxMenuItemList& items = frame().ContextMenu().GetMenuItems();
        auto enabled = [&items](size_t i) { return items[i]->IsEnabled(); };
        return MenuState{enabled(0), enabled(1), enabled(3)};
    }

    std::string bookPath(const wxString& title, const wxString& site) {
        return (wxString::FromUTF8(m_home) + "/" + title + site + ".txt").utf8_string();
    }
    // The paused flag in the task's saved file.
    static int savedPaused(long id) { return CTask(static_cast<int>(id)).paused; }
    std::string taskFile(long id) {
        return dataFolder() + "/" + wxString::Format("%05ld.cfg", id).utf8_string();
    }

    static int liveWorkers() {
        wxMutexLocker lock(ThreadListLock);
        int live = 0;
        for (const CThread* worker : ThreadList)
            if (worker != nullptr) ++live;
        return live;
    }

    // A saved task on the simulated 17k site.
    SavedTask savedTask(int bookId, const wxString& title, int paused) {
        return SavedTask{"17k.com", title, wxString::FromUTF8(m_sites.bookUrl("17k", bookId)),
                         L"作者", "1", STAGE_NEW, paused, {}};
    }
};

}  // namespace

TEST_F(DownloadPageTest, SelectedHitsBecomeTasksInRowOrderAndDownloadToBooks) {
    addBook("三本之书", "三作者", 4);
    openFrame();
    addHitsAsTasks(L"三本之书", {4, 0, 2});  // selection order does not matter

    const std::vector<wxString> sites = {"yisou.com", "baishuku.com", "17k.com"};
    ASSERT_EQ(3, taskList().GetItemCount());
    EXPECT_EQ((std::vector<long>{1, 2, 3}), rowTaskIds());
    for (long row = 0; row < 3; ++row) {
        EXPECT_EQ(L"三本之书", taskList().GetItemText(row, 0));
        EXPECT_EQ(sites[row], taskList().GetItemText(row, 1));
        EXPECT_EQ(L"三作者", taskList().GetItemText(row, 3));
        EXPECT_EQ(frame().SearchResults()[row * 2].size, taskList().GetItemText(row, 4));
        EXPECT_TRUE(std::filesystem::exists(taskFile(row + 1)));
    }
    // The index lists the three tasks; the page and the selection stay.
    EXPECT_EQ("3\r\n3\r\n1\r\n2\r\n3\r\n", readFile(dataFolder() + "/TMF.cfg"));
    EXPECT_EQ(3, resultList().GetSelectedItemCount());

    ASSERT_TRUE(pumpUntil([this] { return everyRowShows(L"完成"); }));
    for (const wxString& site : sites)
        EXPECT_GT(std::filesystem::file_size(bookPath(L"三本之书", site)), 0u) << site;
    EXPECT_EQ(L"任务:3 已完成:3 下载中:0 错误:0", statusField(0));

    // The same selection again: three more tasks for the same books.
    wxCommandEvent click;
    frame().OnDownload(click);
    EXPECT_EQ((std::vector<long>{1, 2, 3, 4, 5, 6}), rowTaskIds());
    ASSERT_TRUE(pumpUntil([this] { return everyRowShows(L"完成"); }));

    // Nothing selected: nothing added.
    selectRows(resultList(), {});
    frame().OnDownload(click);
    EXPECT_EQ(6, taskList().GetItemCount());
}

TEST_F(DownloadPageTest, TheContextMenuOffersWhatTheTaskStateAllows) {
    // Paused and complete tasks: nothing starts, the states below are set
    // on the list's copies.
    prepareDataFolder({savedTask(SimCatalogue::FirstBookId, L"一", 1),
                       savedTask(SimCatalogue::FirstBookId, L"二", 1),
                       savedTask(SimCatalogue::FirstBookId, L"三", 1),
                       savedTask(SimCatalogue::FirstBookId, L"四", 1),
                       savedTask(SimCatalogue::FirstBookId, L"五", 1),
                       savedTask(SimCatalogue::FirstBookId, L"六", 1)});
    openFrame();
    const struct {
        const char* what;
        int stage, paused, runState;
        MenuState menu;
    } cases[] = {
        {"complete", STAGE_COMPLETE, 0, RUN_WAITING, {false, false, true}},
        {"complete, paused", STAGE_COMPLETE, 1, RUN_WAITING, {false, false, true}},
        {"running", STAGE_DOWNLOADING, 0, RUN_ACTIVE, {true, false, true}},
        {"paused", STAGE_DOWNLOADING, 1, RUN_WAITING, {false, true, true}},
        {"failed", STAGE_NEW, 0, RUN_ERROR, {false, true, true}},
        {"waiting for a slot", STAGE_INDEXED, 0, RUN_WAITING, {false, false, true}},
    };
    int id = 1;
    for (const auto& c : cases) {
        CTask* task = frame().Tasks().find(id);
        ASSERT_NE(nullptr, task);
        task->stage = c.stage;
        task->paused = c.paused;
        task->runState = c.runState;
        EXPECT_EQ(c.menu, menuFor(id)) << c.what;
        ++id;
    }
    // The all-task commands are never disabled.
    for (size_t i : {5u, 6u, 7u}) EXPECT_TRUE(frame().ContextMenu().GetMenuItems()[i]->IsEnabled());
}

TEST_F(DownloadPageTest, PauseStopsTheWorkerAndContinueFinishesTheBook) {
    addBook("暂停之书", "停作者", 30);
    m_sites.faults().setLatency(SimScope::everywhere(), 60);
    openFrame();
    addHitsAsTasks(L"暂停之书", {4});
    ASSERT_TRUE(pumpUntil([this] { return rowShowsChaptersDone(0); }));
    const int id = 1;
    EXPECT_EQ((MenuState{true, false, true}), menuFor(id));

    // Commands act on the selected row; with none selected they do nothing.
    selectRows(taskList(), {});
    command(&firstFrame::OnPauseTask);
    EXPECT_TRUE(CThread::isRunning(id));

    selectTaskRow(0);
    command(&firstFrame::OnPauseTask);
    EXPECT_FALSE(CThread::isRunning(id));  // the stop waited for the worker
    EXPECT_EQ(1, savedPaused(id));
    ASSERT_TRUE(pumpUntil([this] { return progressOfRow(0) == L"用户暂停"; }));
    EXPECT_EQ((MenuState{false, true, true}), menuFor(id));

    command(&firstFrame::OnContinueTask);
    EXPECT_TRUE(CThread::isRunning(id));
    EXPECT_EQ(0, frame().Tasks().find(id)->paused);
    ASSERT_TRUE(pumpUntil([this] { return progressOfRow(0) == L"完成"; }));
    EXPECT_TRUE(std::filesystem::exists(bookPath(L"暂停之书", "17k.com")));
}

TEST_F(DownloadPageTest, ContinuingATaskWhoseWorkerStillRunsStartsNoSecondWorker) {
    addBook("不重复之书", "作者", 30);
    m_sites.faults().setLatency(SimScope::everywhere(), 60);
    openFrame();
    addHitsAsTasks(L"不重复之书", {4});
    ASSERT_TRUE(pumpUntil([this] { return rowShowsChaptersDone(0); }));
    CTask* task = frame().Tasks().find(1);
    task->paused = 1;  // marked paused, its worker not yet stopped
    selectTaskRow(0);
    command(&firstFrame::OnContinueTask);
    EXPECT_EQ(0, task->paused);
    EXPECT_EQ(1, liveWorkers());
    ASSERT_TRUE(pumpUntil([this] { return progressOfRow(0) == L"完成"; }));
}

TEST_F(DownloadPageTest, DeleteRemovesTheRowTheTaskAndItsFilesAndLaterEventsAreIgnored) {
    addBook("删除之书", "删作者", 30);
    m_sites.faults().setLatency(SimScope::everywhere(), 60);
    openFrame();
    addHitsAsTasks(L"删除之书", {3, 4});
    ASSERT_TRUE(pumpUntil([this] { return rowShowsChaptersDone(1); }));
    selectTaskRow(1);
    command(&firstFrame::OnDeleteTask);

    EXPECT_EQ((std::vector<long>{1}), rowTaskIds());
    EXPECT_EQ(nullptr, frame().Tasks().find(2));
    EXPECT_FALSE(CThread::isRunning(2));
    EXPECT_FALSE(std::filesystem::exists(taskFile(2)));
    for (const std::string& name : filesIn(dataFolder()))
        EXPECT_NE(0u, name.rfind("00002", 0)) << name;  // no chapter file left
    EXPECT_EQ("2\r\n1\r\n1\r\n", readFile(dataFolder() + "/TMF.cfg"));

    // Quiet the other task, so that no event of its own refreshes the line.
    selectTaskRow(0);
    command(&firstFrame::OnPauseTask);
    ASSERT_TRUE(pumpUntil([this] { return progressOfRow(0) == L"用户暂停"; }));
    // The deleted task's last events, and any other, change nothing.
    frame().SetStatusText("unchanged", 0);
    for (int kind : {KIND_CHAPTER, KIND_COMPLETE, KIND_ENDED, KIND_REFRESH}) {
        CDownEvent late(&frame(), 2, kind, 0, nullptr);
        frame().GetEventHandler()->AddPendingEvent(late);
    }
    pump();
    EXPECT_EQ("unchanged", statusField(0));
    EXPECT_EQ((std::vector<long>{1}), rowTaskIds());
}

TEST_F(DownloadPageTest, PauseAllSkipsCompleteTasksAndDeleteAllEmptiesTheList) {
    addBook("全部之书", "全作者", 30);
    addBook("完成之书", "快作者", 2);
    openFrame();
    addHitsAsTasks(L"完成之书", {4});
    ASSERT_TRUE(pumpUntil([this] { return progressOfRow(0) == L"完成"; }));
    m_sites.faults().setLatency(SimScope::everywhere(), 60);
    addHitsAsTasks(L"全部之书", {1, 4});
    ASSERT_TRUE(pumpUntil([this] { return rowShowsChaptersDone(1) && rowShowsChaptersDone(2); }));

    command(&firstFrame::OnPauseAll);
    EXPECT_EQ(0, liveWorkers());
    EXPECT_EQ(L"完成", progressOfRow(0));
    EXPECT_EQ(0, frame().Tasks().find(1)->paused);
    for (long id : {2, 3}) {
        EXPECT_EQ(1, frame().Tasks().find(id)->paused);
        EXPECT_EQ(1, savedPaused(id)) << id;
    }
    ASSERT_TRUE(pumpUntil([this] {
        return progressOfRow(1) == L"用户暂停" && progressOfRow(2) == L"用户暂停";
    }));
    EXPECT_EQ(L"任务:3 已完成:1 下载中:0 错误:0", statusField(0));

    command(&firstFrame::OnDeleteAll);
    EXPECT_EQ(0, taskList().GetItemCount());
    EXPECT_TRUE(frame().Tasks().tasks.empty());
    EXPECT_EQ((std::vector<std::string>{"TMF.cfg"}), filesIn(dataFolder()));
    EXPECT_EQ(L"任务:0 已完成:0 下载中:0 错误:0", statusField(0));
    // The books stay where they were written.
    EXPECT_TRUE(std::filesystem::exists(bookPath(L"完成之书", "17k.com")));

    frame().SetStatusText("", 0);
    command(&firstFrame::OnDeleteAll);  // an empty list: only the status line
    EXPECT_EQ(L"任务:0 已完成:0 下载中:0 错误:0", statusField(0));
}

TEST_F(DownloadPageTest, ContinueAllWaitsAndTheTimerStartsOneTaskPerTick) {
    std::vector<SavedTask> saved;
    for (int i = 0; i < 10; ++i) saved.push_back(savedTask(SimCatalogue::FirstBookId, L"等", 1));
    prepareDataFolder(saved, {}, /*taskCount=*/4);
    // Slow answers keep every started task downloading for the whole test.
    m_sites.faults().setLatency(SimScope::everywhere(), 20000);
    openFrame();
    ASSERT_TRUE(everyRowShows(L"用户暂停"));

    command(&firstFrame::OnContinueAll);
    EXPECT_TRUE(everyRowShows(L"等待下载"));
    EXPECT_EQ(0, liveWorkers());
    for (long id = 1; id <= 10; ++id)
        EXPECT_EQ(0, savedPaused(id)) << id;

    const auto start = std::chrono::steady_clock::now();
    int most = 0;
    ASSERT_TRUE(pumpUntil([&most] {
        most = std::max(most, liveWorkers());
        return liveWorkers() == 4;
    }, std::chrono::seconds(20)));
    // Four ticks of the one-second timer, one task each.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    pumpFor(std::chrono::milliseconds(2500));
    EXPECT_EQ(4, liveWorkers());
    EXPECT_LE(most, 4);
    EXPECT_EQ(L"任务:10 已完成:0 下载中:4 错误:0", frame().Tasks().countsLine());
}

TEST_F(DownloadPageTest, ContinueAllRestartsFailedTasks) {
    addBook("出错之书", "错作者", 3);
    // Every 17k request fails: the task gives up after ten attempts.
    m_sites.faults().set(SimScope::site("www.17k.com"), SimFault::httpStatus(500));
    openFrame();
    addHitsAsTasks(L"出错之书", {4});
    ASSERT_TRUE(pumpUntil([this] { return progressOfRow(0) == L"网络错误"; }));
    EXPECT_EQ(L"任务:1 已完成:0 下载中:0 错误:1", statusField(0));
    EXPECT_EQ((MenuState{false, true, true}), menuFor(1));

    m_sites.faults().clear();
    command(&firstFrame::OnContinueAll);
    EXPECT_EQ(L"等待下载", progressOfRow(0));
    ASSERT_TRUE(pumpUntil([this] { return progressOfRow(0) == L"完成"; }));
}

TEST_F(DownloadPageTest, AutoCleanRemovesACompletedTaskButKeepsItsBook) {
    addBook("自动清理之书", "清作者", 3);
    openFrame();
    AutoClean = true;
    addHitsAsTasks(L"自动清理之书", {4});
    ASSERT_EQ(1, taskList().GetItemCount());
    ASSERT_TRUE(pumpUntil([this] { return taskList().GetItemCount() == 0; }));
    EXPECT_TRUE(frame().Tasks().tasks.empty());
    EXPECT_FALSE(std::filesystem::exists(taskFile(1)));
    EXPECT_TRUE(std::filesystem::exists(bookPath(L"自动清理之书", "17k.com")));
    EXPECT_EQ(L"任务:0 已完成:0 下载中:0 错误:0", statusField(0));
}

TEST_F(DownloadPageTest, ClosingWhileDownloadingStopsEveryWorkerAndIgnoresASecondRequest) {
    addBook("关闭之书", "关作者", 40);
    m_sites.faults().setLatency(SimScope::everywhere(), 100);
    openFrame();
    addHitsAsTasks(L"关闭之书", {0, 2, 4});
    ASSERT_TRUE(pumpUntil([this] {
        return rowShowsChaptersDone(0) && rowShowsChaptersDone(1) && rowShowsChaptersDone(2);
    }));
    ASSERT_EQ(3, liveWorkers());

    // Looked at while the first close request waits for the workers.
    bool sawClosing = false;
    bool secondCloseRefused = false;
    bool stillOpen = false;
    wxString closingText;
    frame().CallAfter([&, this] {
        sawClosing = true;
        closingText = statusField(1);
        secondCloseRefused = !frame().Close();
        stillOpen = !wxPendingDelete.Member(&frame());
    });
    firstFrame* closing = &frame();
    closing->Close(true);

    EXPECT_TRUE(sawClosing);
    EXPECT_EQ(L"稍候，停止正在下载的任务...", closingText);
    EXPECT_TRUE(secondCloseRefused);
    EXPECT_TRUE(stillOpen);
    EXPECT_TRUE(wxPendingDelete.Member(closing));
    EXPECT_EQ(0, liveWorkers());
    EXPECT_TRUE(ThreadList.empty());
    ASSERT_TRUE(pumpUntil([this] { return !m_frame; }));
    EXPECT_NE(std::string::npos,
              settingsFileText().find(wxString(L"word1=关闭之书").utf8_string()));

    // Nothing is lost: the next start resumes the three books.
    m_sites.faults().clear();
    openFrame();
    EXPECT_EQ((std::vector<long>{1, 2, 3}), rowTaskIds());
    ASSERT_TRUE(pumpUntil([this] { return everyRowShows(L"完成"); }));
}

TEST_F(DownloadPageTest, ClosingDuringAStalledSearchStopsItAndWaitsForItsEnd) {
    addBook("搜索中关闭", "作者", 2);
    m_sites.faults().set(SimScope::everywhere(), SimFault::stall(60000));
    openFrame();
    control<wxComboBox>("ID_COMBOBOX1").ChangeValue(L"搜索中关闭");
    frame().StartSearch(0);
    ASSERT_TRUE(pumpUntil([this] { return !m_sites.requests().entries().empty(); }));
    // The search is asked to stop; its end marker, posted to this window,
    // still arrives before the window goes.
    const auto start = std::chrono::steady_clock::now();
    closeFrame();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(m_frame);
}
