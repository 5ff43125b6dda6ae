#pragma once

#include <memory>
#include <set>
#include <vector>

#include <wx/string.h>

class BookSourceStore;
class CTask;

// The task index file: DataFolder + "TMF.cfg". Set by the task list.
extern wxString IndexFile;

// The one owner of all download tasks, in list order, and their scheduler.
// Every operation runs on the main thread; workers never touch it.
class TaskList {
public:
    // Prepares the data folder, loads the index, every task and the settings,
    // and removes what a crash left: temporary files of cut-off writes in the
    // data folder and the books folder, chapter files of complete tasks.
    TaskList();
    ~TaskList();
    TaskList(const TaskList&) = delete;
    TaskList& operator=(const TaskList&) = delete;

    // Takes ownership and appends; the caller saves the index.
    void append(CTask* task);
    CTask* find(int id) const;

    // Starts the task on a new worker unless it is paused, complete or
    // failed, a worker still runs it, or TaskCount tasks already download.
    // A task that cannot run
    // (its site is not registered, or no thread can be made) goes to the
    // error state.
    void start(int id);
    // Ends the task's worker, if it has one, waits for it and saves the task.
    void stop(int id);
    // Asks the task's worker to stop without waiting (closing asks every
    // worker before it waits for the first).
    void requestStop(int id);
    // Takes the task out, deletes its files and the task, saves the index.
    void remove(int id);

    void recount();
    wxString countsLine();  // "任务:%d 已完成:%d 下载中:%d 错误:%d"
    // One step of the one-second timer: stops one surplus or starts one
    // waiting task.
    void schedule();

    void saveIndex() const;
    void loadIndex();

    // The imported book sources (loaded with the tasks).
    BookSourceStore& sources() { return *m_sources; }
    // After the sources changed (imported, switched, removed): registers
    // the engines of the usable, enabled ones, stops the tasks of sources
    // that went (as a pause does) and shows them failed, and lets those of
    // sources that came back wait for their turn again.
    void sourcesChanged();
    // Posts a completion event for every complete task, last first.
    void announceCompleted();

    std::vector<CTask*> tasks;
    int total = 0;
    int downloading = 0;
    int errors = 0;
    int completed = 0;

private:
    void registerSources();

    std::unique_ptr<BookSourceStore> m_sources;
    // Tasks put in the error state because their source went.
    std::set<int> m_withoutSource;
};
