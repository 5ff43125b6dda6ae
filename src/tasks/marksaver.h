#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <wx/string.h>

class CTask;

// Saves the done marks of a task's chapter loop now and then, and whatever
// is still unsaved when the loop ends, however it ends (finished, stopped,
// failed).
//
// A mark must never reach the disk before its chapter does, or a power cut
// could leave a task that says it holds a chapter it lost. Chapter files are
// renamed into place unsynced as they arrive; each save syncs the chapter
// files marked since the last one, then their folder, then writes the task
// file. A sync can take milliseconds per file, so the saves run on a thread
// of the saver's own while the loop goes on fetching: a transfer never waits
// for the disk. A chapter that cannot be synced is saved as not done, and
// the loop learns of it at its next chapter (the attempt fails; the chapter
// is fetched again); the window, told of the chapter when it was written,
// is told it is lost (KIND_CHAPTER_LOST).
//
// Used by the worker thread that owns the task; the task itself is only
// touched on that thread.
class MarkSaver {
public:
    // How often marks are saved at most while chapters arrive. The task file
    // is rewritten whole, hundreds of KiB for a book of thousands of
    // chapters. Marks not saved yet only make a restart fetch those chapters
    // again.
    static constexpr std::chrono::milliseconds Interval{250};

    explicit MarkSaver(CTask& task);
    // Saves what is unsaved and waits for it; never throws.
    ~MarkSaver();
    MarkSaver(const MarkSaver&) = delete;
    MarkSaver& operator=(const MarkSaver&) = delete;

    // The chapter at `position` is written and marked done in the task.
    // Throws 1 when a chapter of an earlier save could not be synced (its
    // mark is taken back first).
    void chapterDone(size_t position);
    // The loop got every chapter: the last marks are saved and waited for.
    // Throws 1, with the marks taken back, when a chapter could not be
    // synced, instead of letting the task pass for downloaded.
    void finish();

private:
    using Clock = std::chrono::steady_clock;

    // What one save writes: taken on the worker, done on the saver's thread.
    struct Save {
        std::vector<size_t> positions;          // the chapters marked since the last save
        std::vector<std::string> chapterFiles;  // theirs
        std::string folder;
        wxString taskFile;
        std::string bytes;  // the task file
        std::vector<size_t> markAt;
    };

    Save takeSave();
    void hand(Save save);
    void waitForSaves();
    // Unmarks in the task the chapters a save could not sync; true if any.
    bool takeBackFailedMarks();
    // The same, failing the attempt (throws 1) if there were any.
    void takeBackFailures();
    void run();
    void sync(Save& save);

    CTask& m_task;
    Clock::time_point m_lastSave;
    std::vector<size_t> m_unsaved;  // worker

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<Save> m_waiting;
    bool m_busy = false;
    bool m_closing = false;
    std::vector<size_t> m_failed;  // not yet taken back by the worker
    std::set<size_t> m_unsynced;   // every chapter that failed: saved as not done ever after
    std::thread m_saver;
};
