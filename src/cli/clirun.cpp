#include "cli/clirun.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include <unistd.h>

#include <wx/filename.h>

#include "cli/clicontext.h"
#include "cli/clierror.h"
#include "cli/clieventloop.h"
#include "cli/clisignals.h"
#include "net/cthread.h"
#include "store/settings.h"
#include "tasks/cdownevent.h"
#include "tasks/ctask.h"
#include "tasks/tasklist.h"

namespace {

// Workers end within about a second of being asked; one that has not after
// this long is not waited for (the process ends, every chapter file
// written so far stays).
constexpr auto LongestStop = std::chrono::seconds(10);

CliProgress::Mode progressMode(const CliContext& context) {
    if (context.quiet) return CliProgress::Mode::Quiet;
    return context.errIsTerminal ? CliProgress::Mode::Terminal : CliProgress::Mode::Plain;
}

int doneChapters(const CTask& task) {
    int done = 0;
    for (const ChapterEntry& entry : *task.chapters)
        if (entry.done) ++done;
    return done;
}

bool anyWorkerListed() {
    wxMutexLocker lock(ThreadListLock);
    return std::any_of(ThreadList.begin(), ThreadList.end(),
                       [](const CThread* worker) { return worker != nullptr; });
}

std::string signalName(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal " + std::to_string(signal);
    }
}

}  // namespace

CliRun::CliRun(CliContext& context, TaskList& list)
    : m_context(context),
      m_list(list),
      m_progress(context.err, progressMode(context), context.terminalColumns) {}

int CliRun::run(const std::vector<int>& ids) {
    m_chosen = choose(ids);
    if (m_chosen.empty()) {
        m_context.out << "nothing to download\n" << std::flush;
        return CliExit::Done;
    }
    // A settings file may say 0; a run is asked to download.
    TaskCount = std::max(TaskCount, 1L);
    holdBackOthers();
    CliEventLoop loop;
    loop.onProgress = [this](const CDownEvent& event) { apply(event); };
    m_context.signals.setGraceful(true);
    for (int id : m_chosen) m_list.start(id);
    loop.runUntil(
        [this] {
            showProgress();
            return m_context.signals.received() != 0 || allEnded();
        },
        [this] {
            m_list.recount();
            m_list.schedule();
        });
    const int signal = m_context.signals.received();
    if (signal != 0) stopEveryWorker(loop);
    loop.pump();
    m_progress.close();
    return summarize(signal);
}

int CliRun::update(const std::vector<int>& ids) {
    for (CTask* task : m_list.tasks) {
        const bool named = std::find(ids.begin(), ids.end(), task->id) != ids.end();
        if ((ids.empty() || named) && task->stage == STAGE_COMPLETE) {
            m_chosen.push_back(task->id);
            m_names[task->id] = nameOf(*task);
        }
    }
    if (m_chosen.empty()) {
        m_context.out << "nothing to check\n" << std::flush;
        return CliExit::Done;
    }
    TaskCount = std::max(TaskCount, 1L);
    holdBackOthers();
    CliEventLoop loop;
    loop.onProgress = [this](const CDownEvent& event) { applyCheck(event); };
    m_context.signals.setGraceful(true);
    for (int id : m_chosen) m_list.checkForUpdate(id);
    loop.runUntil(
        [this] {
            showCheckProgress();
            return m_context.signals.received() != 0 || allChecked();
        },
        [this] {
            m_list.recount();
            m_list.schedule();
        });
    const int signal = m_context.signals.received();
    if (signal != 0) stopEveryWorker(loop);
    loop.pump();
    m_progress.close();
    return summarizeChecks(signal);
}

void CliRun::applyCheck(const CDownEvent& event) {
    m_list.applyProgress(event);
    const CTask* task = m_list.find(event.taskId);
    if (task == nullptr || m_names.count(event.taskId) == 0) return;
    const std::string& name = m_names[event.taskId];
    if (event.kind == KIND_UPDATE_DONE) {
        m_added += event.value;
        m_completed[event.taskId] = bookPathOf(*task);
        m_progress.finish(event.taskId, "checked: " + name + ": " +
                                            (event.value > 0 ? std::to_string(event.value) +
                                                                   " new chapters"
                                                             : std::string("nothing new")));
    } else if (event.kind == KIND_UPDATE_FAILED) {
        m_failed[event.taskId] = utf8(statusText(*task));
        m_progress.finish(event.taskId, "failed: " + name + ": " + m_failed[event.taskId]);
    }
}

void CliRun::showCheckProgress() {
    const auto now = CliProgress::Clock::now();
    for (int id : m_chosen) {
        const CTask* task = m_list.find(id);
        if (task == nullptr || task->update != UPDATE_FETCHING) continue;
        m_progress.update(id, utf8(task->title), utf8(task->site), task->updateDone,
                          task->updateTotal, now);
    }
    m_progress.draw(now);
}

bool CliRun::allChecked() const {
    for (int id : m_chosen) {
        const CTask* task = m_list.find(id);
        if (task == nullptr) continue;
        if (CThread::isRunning(id) || m_list.checkQueued(id)) return false;
        if (m_completed.count(id) == 0 && m_failed.count(id) == 0) return false;
    }
    return true;
}

int CliRun::summarizeChecks(int signal) {
    std::ostream& out = m_context.out;
    for (const auto& [id, book] : m_completed)
        out << "checked task " << id << ": " << m_names[id] << (book.empty() ? "" : " -> " + book)
            << '\n';
    for (const auto& [id, reason] : m_failed)
        out << "failed task " << id << ": " << m_names[id] << ": " << reason << '\n';
    if (signal != 0) {
        out << "stopped by " << signalName(signal)
            << ": the books not checked yet stay as they were\n"
            << std::flush;
        return CliExit::bySignal(signal);
    }
    out << m_completed.size() << " checked, " << m_failed.size() << " failed, " << m_added
        << " new chapters\n"
        << std::flush;
    return m_failed.empty() ? CliExit::Done : CliExit::Failed;
}

std::vector<int> CliRun::choose(const std::vector<int>& ids) {
    std::vector<int> chosen;
    for (CTask* task : m_list.tasks) {
        const bool named = std::find(ids.begin(), ids.end(), task->id) != ids.end();
        if (!ids.empty() && !named) continue;
        if (task->stage == STAGE_COMPLETE) continue;
        if (ids.empty() && task->paused != 0) continue;
        if (task->paused != 0) {
            // Named: continued, as the context menu's continue does.
            task->paused = 0;
            task->saveFile();
        }
        chosen.push_back(task->id);
        m_names[task->id] = nameOf(*task);
    }
    return chosen;
}

void CliRun::holdBackOthers() {
    // Only in memory, never saved: the scheduler starts waiting tasks, and
    // the others are not this run's.
    for (CTask* task : m_list.tasks)
        if (std::find(m_chosen.begin(), m_chosen.end(), task->id) == m_chosen.end())
            task->runState = RUN_STOPPED;
}

void CliRun::apply(const CDownEvent& event) {
    const bool chosen = std::find(m_chosen.begin(), m_chosen.end(), event.taskId) != m_chosen.end();
    CTask* task = m_list.find(event.taskId);
    if (!chosen || task == nullptr) {
        m_list.applyProgress(event);
        return;
    }
    const std::string name = nameOf(*task);
    const std::string book = bookPathOf(*task);
    m_list.applyProgress(event);  // may remove the task (AutoClean)
    task = m_list.find(event.taskId);
    if (event.kind == KIND_COMPLETE) {
        m_completed[event.taskId] = book;
        m_progress.finish(event.taskId, "completed: " + name + (book.empty() ? "" : " -> " + book));
    } else if (event.kind == KIND_GAVE_UP && task != nullptr) {
        m_failed[event.taskId] = utf8(statusText(*task));
        m_progress.finish(event.taskId, "failed: " + name + ": " + m_failed[event.taskId]);
    } else if (event.kind == KIND_ENDED && task != nullptr && task->stage == STAGE_DOWNLOADED &&
               task->runState != RUN_ERROR && m_context.signals.received() == 0) {
        // Every chapter is there but the book could not be written: the
        // window would try again every second; a run gives up and says so.
        task->runState = RUN_ERROR;
        m_failed[event.taskId] = "the book could not be written in " + utf8(SaveTo);
        m_progress.finish(event.taskId, "failed: " + name + ": " + m_failed[event.taskId]);
    }
}

void CliRun::showProgress() {
    const auto now = CliProgress::Clock::now();
    for (int id : m_chosen) {
        const CTask* task = m_list.find(id);
        if (task == nullptr || task->runState != RUN_ACTIVE || task->stage == STAGE_COMPLETE)
            continue;
        m_progress.update(id, utf8(task->title), utf8(task->site), doneChapters(*task),
                          task->chapterCount, now);
    }
    m_progress.draw(now);
}

bool CliRun::allEnded() const {
    for (int id : m_chosen) {
        const CTask* task = m_list.find(id);
        if (task == nullptr) continue;  // completed and cleaned away
        if (CThread::isRunning(id)) return false;
        // A task whose start found no site is failed without any event.
        if (task->stage != STAGE_COMPLETE && task->runState != RUN_ERROR) return false;
    }
    return true;
}

void CliRun::stopEveryWorker(CliEventLoop& loop) {
    m_progress.close();
    for (const CTask* task : m_list.tasks) m_list.requestStop(task->id);
    // As the closing window does: their events still arrive and are
    // applied while they wind down, then each task is saved.
    const auto giveUp = std::chrono::steady_clock::now() + LongestStop;
    while (anyWorkerListed()) {
        if (std::chrono::steady_clock::now() > giveUp) {
            m_context.err << "tomeferry-cli: the downloads did not stop; ending anyway\n"
                          << std::flush;
            _exit(CliExit::bySignal(m_context.signals.received()));
        }
        loop.pump();
        std::this_thread::sleep_for(CliEventLoop::PumpPeriod);
    }
    loop.pump();
    for (size_t i = 0; i < m_list.tasks.size(); ++i) m_list.stop(m_list.tasks[i]->id);
    CThread::clearThreadList();
}

int CliRun::summarize(int signal) {
    for (int id : m_chosen) {
        const CTask* task = m_list.find(id);
        if (task != nullptr && task->runState == RUN_ERROR && m_failed.count(id) == 0)
            m_failed[id] = utf8(statusText(*task));
    }
    std::ostream& out = m_context.out;
    for (const auto& [id, book] : m_completed)
        out << "completed task " << id << ": " << m_names[id] << (book.empty() ? "" : " -> " + book)
            << '\n';
    for (const auto& [id, reason] : m_failed)
        out << "failed task " << id << ": " << m_names[id] << ": " << reason << '\n';
    if (signal != 0) {
        int unfinished = 0, kept = 0;
        for (int id : m_chosen) {
            const CTask* task = m_list.find(id);
            if (task == nullptr || task->stage == STAGE_COMPLETE) continue;
            ++unfinished;
            kept += doneChapters(*task);
        }
        out << "stopped by " << signalName(signal) << ": " << unfinished << " unfinished, " << kept
            << " chapters kept; the next run goes on from there\n"
            << std::flush;
        return CliExit::bySignal(signal);
    }
    out << m_completed.size() << " completed, " << m_failed.size() << " failed\n" << std::flush;
    return m_failed.empty() ? CliExit::Done : CliExit::Failed;
}

std::string CliRun::nameOf(const CTask& task) const {
    return utf8(task.title) + " (" + utf8(task.site) + ")";
}

std::string CliRun::bookPathOf(const CTask& task) const {
    if (SaveFormat != 0 && SaveFormat != 1) return std::string();
    const wxString extension = SaveFormat == 0 ? ".txt" : ".epub";
    return utf8(SaveTo + wxFILE_SEP_PATH + task.bookFileName(extension));
}
