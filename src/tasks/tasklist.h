#pragma once

#include <memory>
#include <set>
#include <vector>

#include <wx/string.h>

class BookSourceStore;
class CDownEvent;
class CTask;
struct SearchResult;

// The task index file: DataFolder + "TMF.cfg". Set by the task list.
extern wxString IndexFile;

// The one owner of all download tasks, in list order, and their scheduler.
// Every operation runs on the main thread; workers never touch it.
class TaskList {
public:
    // Who uses the list: the program that holds the data folder's lock
    // (which alone may change the folder), or a reader that changes
    // nothing.
    enum class Access { Owner, ReadOnly };

    // Prepares the data folder, loads the index, every task, the settings
    // and the book sources. The owner also removes what a crash left:
    // temporary files of cut-off writes in the data folder and the books
    // folder, chapter files of complete tasks (a reader must not: another
    // program may be writing them).
    explicit TaskList(Access access = Access::Owner);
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

    // The commands the window's download page and tomeferry-cli share.

    // The download command for a search hit: a new task (tied to its book
    // source when it has one), appended, the index saved. The caller starts
    // it.
    CTask* addHit(const SearchResult& hit);
    // Pauses the task: its worker stopped, the pause saved.
    void pause(int id);
    // Continues a paused or failed task: the pause lifted and saved, the
    // task started when the limit allows (else the scheduler starts it).
    void resume(int id);
    // Deletes the task: its worker stopped, the task removed with its files.
    void discard(int id);
    // Applies a worker's progress event to the list's copy of its task, as
    // the window does; a task that completes while AutoClean is on is
    // removed (true then). Events of tasks gone meanwhile are ignored.
    bool applyProgress(const CDownEvent& event);

    // Checks a complete task for new chapters on a worker of its own: now,
    // when the limit of running tasks allows and no check of the same site
    // runs, else in turn (the scheduler starts it). Queued once. A task
    // whose download worker is still ending (it removes the chapter files
    // after the book is shown complete) is queued and checked once that
    // worker has gone; a task whose check runs is left as it is.
    void checkForUpdate(int id);
    // checkForUpdate for every complete task, in list order.
    void checkAllForUpdates();
    // Whether the task waits in turn for its check.
    bool checkQueued(int id) const;
    // Whether a check for new chapters can be asked for the task now: it is
    // complete and no check of it runs.
    static bool canCheckForUpdate(const CTask& task);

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
    // Starts queued checks while the limit allows; at most `limit`.
    void startQueuedChecks(int limit);
    bool siteBeingChecked(const CTask& task) const;

    Access m_access;
    std::unique_ptr<BookSourceStore> m_sources;
    // Tasks put in the error state because their source went.
    std::set<int> m_withoutSource;
    // Complete tasks waiting for their check for new chapters, in turn.
    std::vector<int> m_checkQueue;
};
