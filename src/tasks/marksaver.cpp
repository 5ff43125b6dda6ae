#include "tasks/marksaver.h"

#include <utility>

#include "store/disksync.h"
#include "store/textfile.h"
#include "tasks/cdownevent.h"
#include "tasks/ctask.h"

MarkSaver::MarkSaver(CTask& task) : m_task(task), m_lastSave(Clock::now()) {}

MarkSaver::~MarkSaver() {
    try {
        waitForSaves();
        if (!m_unsaved.empty()) {
            hand(takeSave());
            waitForSaves();
        }
    } catch (...) {
        // Unsaved marks only cost fetching those chapters again.
    }
    // The loop may have ended (failed, stopped) with chapters of the last
    // saves unsynced: the task, which the next attempt goes on with, must
    // not hold them as done either.
    takeBackFailedMarks();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
    }
    m_changed.notify_all();
    if (m_saver.joinable()) m_saver.join();
}

void MarkSaver::chapterDone(size_t position) {
    m_unsaved.push_back(position);
    takeBackFailures();
    if (Clock::now() - m_lastSave < Interval) return;
    {
        // The last save is still being synced: these marks go with the next.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_busy) return;
    }
    hand(takeSave());
    m_lastSave = Clock::now();
}

void MarkSaver::finish() {
    waitForSaves();
    if (!m_unsaved.empty()) {
        hand(takeSave());
        waitForSaves();
    }
    takeBackFailures();
}

MarkSaver::Save MarkSaver::takeSave() {
    Save save;
    const CTask::FileImage& image = m_task.doneMarksImage();
    save.bytes = image.bytes;
    save.markAt = image.markAt;
    save.taskFile = m_task.filePath;
    save.folder = nativePath(DataFolder);
    for (size_t position : m_unsaved)
        save.chapterFiles.push_back(nativePath(m_task.chapterFilePath(static_cast<int>(position))));
    save.positions = std::move(m_unsaved);
    m_unsaved.clear();
    return save;
}

void MarkSaver::hand(Save save) {
    // Started first: a thread that cannot be had hands nothing over.
    if (!m_saver.joinable()) m_saver = std::thread([this] { run(); });
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_waiting = std::move(save);
        m_busy = true;
    }
    m_changed.notify_all();
}

void MarkSaver::waitForSaves() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_busy; });
}

bool MarkSaver::takeBackFailedMarks() {
    std::vector<size_t> failed;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        failed.swap(m_failed);
    }
    for (size_t position : failed) {
        if (position >= m_task.chapters->size()) continue;
        (*m_task.chapters)[position].done = false;
        // The window heard of the chapter when it was written.
        m_task.postProgress(KIND_CHAPTER_LOST, static_cast<int>(position), nullptr);
    }
    return !failed.empty();
}

void MarkSaver::takeBackFailures() {
    if (takeBackFailedMarks()) throw 1;
}

void MarkSaver::run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_closing || m_waiting.has_value(); });
        if (!m_waiting) return;
        Save save = std::move(*m_waiting);
        m_waiting.reset();
        lock.unlock();
        sync(save);
        lock.lock();
        m_busy = false;
        m_changed.notify_all();
    }
}

// On the saver's thread.
void MarkSaver::sync(Save& save) {
    std::vector<size_t> failed;
    const std::vector<bool> synced = DiskSync::syncFiles(save.chapterFiles);
    for (size_t k = 0; k < save.positions.size(); ++k)
        if (!synced[k]) failed.push_back(save.positions[k]);
    // The folder makes their names durable: without it every one of them
    // may be gone after a power cut.
    if (!DiskSync::syncFolder(save.folder)) failed = save.positions;
    std::set<size_t> unsynced;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_unsynced.insert(failed.begin(), failed.end());
        unsynced = m_unsynced;
        m_failed.insert(m_failed.end(), failed.begin(), failed.end());
    }
    // Also those of earlier saves, which the worker may not have taken back
    // yet when it took these marks.
    for (size_t position : unsynced)
        if (position < save.markAt.size()) save.bytes[save.markAt[position]] = '0';
    replaceFileAtomically(save.taskFile, save.bytes);
}
