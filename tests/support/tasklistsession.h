#pragma once

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <wx/string.h>

#include "net/cthread.h"
#include "simsites/simexpected.h"
#include "simsites/simsites.h"
#include "sites/csearchevent.h"
#include "store/settings.h"
#include "support/eventsink.h"
#include "support/tasksandbox.h"
#include "tasks/cdownevent.h"
#include "tasks/ctask.h"
#include "tasks/tasklist.h"

// Registry key of each site and its name among the simulated sites.
inline const std::map<std::string, std::string> SimName = {
    {"yisou.com", "yisou"},   {"qidian.com", "qidian"}, {"baishuku.com", "baishuku"},
    {"99Reader", "99reader"}, {"17k.com", "17k"},
};

// The task list driven the way the main window drives it — tasks appended
// for search hits, started, the scheduler stepped, every progress event
// applied to the list's copy — against the simulated sites, in a scratch
// HOME.
class TaskListSession : public TaskSandbox {
protected:
    explicit TaskListSession(const SimCatalogueOptions& options = SimCatalogueOptions{7, 4, 6})
        : sites(options) {}

    void SetUp() override {
        TaskSandbox::SetUp();
        sites.start();
        setenv("http_proxy", sites.proxyUrl().c_str(), 1);
        sink.install();
        sink.onProgress = [this](CDownEvent& e) { deliver(e); };
        list = std::make_unique<TaskList>();
        SaveTo = wxString::FromUTF8(booksFolder());
    }
    void TearDown() override {
        stopAll();
        list.reset();
        unsetenv("http_proxy");
        TaskSandbox::TearDown();
    }

    // What the main window does with a progress event.
    void deliver(CDownEvent& e) {
        ++eventsSeen;
        CTask* task = list ? list->find(e.taskId) : nullptr;
        if (task != nullptr && e.kind != KIND_REFRESH)
            task->applyProgress(e.kind, e.value, e.chapters);
    }

    void stopAll() {
        if (!list) return;
        for (CTask* t : list->tasks) list->requestStop(t->id);
        for (CTask* t : list->tasks) list->stop(t->id);
        EventSink::pump();
    }

    // The download command for one search hit.
    CTask* addHit(const SearchResult& hit) {
        CTask* task = new CTask(hit.site, hit.title, hit.bookUrl, hit.author, hit.size);
        list->append(task);
        list->saveIndex();
        return task;
    }

    // The download command for the hit a site gives for a catalogue book.
    CTask* addTask(const std::string& key, int bookId) {
        SimBook book = *sites.catalogue().book(bookId);
        return addHit(SearchResult{wxString::FromUTF8(book.title),
                                   wxString::FromUTF8(sites.bookUrl(SimName.at(key), bookId)),
                                   wxString::FromUTF8(book.author), wxString::FromUTF8(book.size),
                                   wxString::FromUTF8(key)});
    }

    // One timer tick of the window, after delivering what has arrived.
    void tick() {
        EventSink::pump();
        list->recount();
        list->schedule();
    }

    // Ticks until the condition holds (true) or the time is up (false).
    bool tickUntil(const std::function<bool()>& done,
                   std::chrono::seconds limit = std::chrono::seconds(60)) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            tick();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    bool idle(int id) { return !CThread::isRunning(id); }
    bool complete(int id) { return list->find(id)->stage == STAGE_COMPLETE && idle(id); }

    // Checks the task for new chapters and waits until the check has ended;
    // the task's update state then.
    int checked(int id) {
        list->checkForUpdate(id);
        EXPECT_TRUE(tickUntil([&] {
            CTask* t = list->find(id);
            return (t->update == UPDATE_DONE || t->update == UPDATE_FAILED) && idle(id);
        }));
        return list->find(id)->update;
    }

    // Waits until the worker of the task has ended and its events are in.
    void settle(int id) {
        ASSERT_TRUE(sink.pumpUntil([&] { return idle(id); }));
        EventSink::pump();
    }

    int requestsFor(const std::string& url) {
        int n = 0;
        for (const auto& r : sites.requests().entries())
            if (r.target == url) ++n;
        return n;
    }

    // Adds and starts the 17k task of the first book with the transfer of
    // chapter `number` stalled; true once its worker is caught in it.
    bool startCaughtInStalledChapter(int number, int& id) {
        const std::string url = sites.chapterUrl("17k", SimCatalogue::FirstBookId, number);
        const std::string host = "http://www.17k.com";
        sites.faults().set(SimScope::path("www.17k.com", url.substr(host.size())),
                           SimFault::stall());
        id = addTask("17k.com", SimCatalogue::FirstBookId)->id;
        list->start(id);
        return sink.pumpUntil([&] { return requestsFor(url) == 1; });
    }

    std::string expectedText(const std::string& key, int bookId, int number) {
        return simExpectedChapterText(sites.catalogue(), key, bookId, number);
    }
    std::string expectedTxtBook(const std::string& key, int bookId) {
        return simExpectedTxtBook(sites.catalogue(), key, bookId);
    }

    std::string bookPath(const CTask& task, const char* ext) {
        return booksFolder() + "/" + std::string(task.bookFileName(ext).utf8_str());
    }

    std::vector<std::string> chapterFilesLeft() {
        std::vector<std::string> names;
        for (const std::string& n : filesIn(dataFolder()))
            if (n.size() > 4 && n.compare(n.size() - 4, 4, ".txt") == 0) names.push_back(n);
        return names;
    }

    // The kinds of the progress events of one task, in delivery order.
    std::vector<int> kindsOf(int id) const {
        std::vector<int> kinds;
        for (const auto& p : sink.progress)
            if (p.taskId == id) kinds.push_back(p.kind);
        return kinds;
    }

    SimSites sites;
    EventSink sink;
    std::unique_ptr<TaskList> list;
    int eventsSeen = 0;
};
