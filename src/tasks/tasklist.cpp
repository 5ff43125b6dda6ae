#include "tasks/tasklist.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <wx/filefn.h>
#include <wx/filename.h>

#include "books/bookdetails.h"
#include "net/cthread.h"
#include "sites/cengin.h"
#include "sites/csearchevent.h"
#include "sources/booksourcestore.h"
#include "sources/csourceengin.h"
#include "store/disksync.h"
#include "store/settings.h"
#include "store/textfile.h"
#include "tasks/cdownevent.h"
#include "tasks/ctask.h"

wxString IndexFile;

namespace {

// The chapter files left in the data folder by complete tasks. A task is
// saved as complete before its chapter files are removed, so a crash in
// between leaves them behind.
std::vector<wxString> chapterFilesOfCompleteTasks(const TaskList& list) {
    std::vector<wxString> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(nativePath(DataFolder), ec)) {
        const std::string name = entry.path().filename().string();
        long id = 0;
        int position = 0;
        if (std::sscanf(name.c_str(), "%ld-%d.txt", &id, &position) != 2 || position < 0 ||
            id <= 0 || id > INT_MAX)
            continue;
        const CTask* task = list.find(static_cast<int>(id));
        if (task == nullptr || task->stage != STAGE_COMPLETE) continue;
        // Only the exact name the task gives that chapter.
        const wxString path = task->chapterFilePath(position);
        if (path == DataFolder + wxFILE_SEP_PATH + wxString::FromUTF8(name)) found.push_back(path);
    }
    return found;
}

// Whether the task's site engine, or its book source, is there to run it.
bool siteRegistered(const CTask& task) {
    if (!task.sourceUrl.empty()) return CSourceEngin::isRegistered(task.sourceUrl);
    return CEngin::findEngin(task.site) != nullptr;
}

}  // namespace

TaskList::TaskList(Access access) : m_access(access) {
    resetDataFolder();
    if (access == Access::Owner) DiskSync::makeFolders(nativePath(DataFolder));
    IndexFile = DataFolder + wxFILE_SEP_PATH + "TMF.cfg";
    loadIndex();
    SettingsFile = defaultSettingsFile();
    loadSettings();
    m_sources = std::make_unique<BookSourceStore>(BookSourceStore::defaultPath());
    m_sources->load();
    registerSources();
    if (access == Access::ReadOnly) return;
    // Writes cut off by a crash or a kill leave their temporary files; the
    // files they were replacing are whole, so the leftovers only take room.
    removeLeftoverTemporaryFiles(DataFolder);
    removeLeftoverTemporaryFiles(SaveTo);
    // A check for new chapters cut off after its new archive was written
    // is finished; its chapter files go with it.
    for (CTask* task : tasks) task->finishInterruptedUpdate();
    for (const wxString& path : chapterFilesOfCompleteTasks(*this))
        std::remove(nativePath(path).c_str());
}

TaskList::~TaskList() {
    if (m_access == Access::Owner) m_sources->saveState();
    for (CTask* task : tasks) delete task;
    // The engines of this list's sources go with it.
    CEngin::setSourceEngines({});
}

void TaskList::append(CTask* task) { tasks.push_back(task); }

CTask* TaskList::find(int id) const {
    for (CTask* task : tasks)
        if (task->id == id) return task;
    return nullptr;
}

void TaskList::start(int id) {
    CTask* t = find(id);
    if (t == nullptr || t->paused != 0 || t->stage == STAGE_COMPLETE ||
        t->runState == RUN_ERROR)
        return;
    // A worker of the task may still be ending while a stale event of it
    // made the task look idle: never run a second one beside it, which
    // would race it for the task's files.
    if (CThread::isRunning(id)) {
        t->runState = RUN_ACTIVE;
        return;
    }
    recount();
    if (downloading >= TaskCount) return;
    if (!siteRegistered(*t)) {
        t->runState = RUN_ERROR;
        return;
    }
    t->runState = RUN_ACTIVE;
    if (!(new CThread(*t))->start()) t->runState = RUN_ERROR;
}

void TaskList::requestStop(int id) { CThread::requestStop(id); }

void TaskList::stop(int id) {
    if (!CThread::isRunning(id)) return;
    CThread::stopAndWait(id);
    if (CTask* t = find(id)) {
        t->takeSavedDoneMarks();
        t->saveFile();
    }
}

void TaskList::remove(int id) {
    auto it = std::find_if(tasks.begin(), tasks.end(), [id](CTask* t) { return t->id == id; });
    if (it == tasks.end()) return;
    CTask* task = *it;
    tasks.erase(it);
    task->deleteFiles();
    delete task;
    saveIndex();
}

CTask* TaskList::addHit(const SearchResult& hit) {
    CTask* task = hit.sourceUrl.empty()
                      ? new CTask(hit.site, hit.title, hit.bookUrl, hit.author, hit.size)
                      : new CTask(hit.site, hit.title, hit.bookUrl, hit.author, hit.size,
                                  hit.sourceUrl);
    if (!hit.description.empty()) {
        BookDetails details;
        details.takeFromHit(hit.description);
        details.save(task->detailsPath());
    }
    append(task);
    saveIndex();
    return task;
}

void TaskList::pause(int id) {
    CTask* task = find(id);
    if (task == nullptr) return;
    task->paused = 1;
    // A task without a worker keeps its pause only if it is saved now.
    if (CThread::isRunning(id))
        stop(id);
    else
        task->saveFile();
}

void TaskList::resume(int id) {
    CTask* task = find(id);
    if (task == nullptr) return;
    task->paused = 0;
    task->runState = RUN_WAITING;
    // A worker that has not yet ended still owns the task's files; a second
    // one would download the same chapters.
    if (CThread::isRunning(id)) return;
    task->saveFile();
    start(id);
}

void TaskList::discard(int id) {
    stop(id);
    remove(id);
}

bool TaskList::applyProgress(const CDownEvent& event) {
    CTask* task = find(event.taskId);
    if (task == nullptr || event.kind == KIND_REFRESH) return false;
    task->applyProgress(event.kind, event.value, event.chapters);
    if (event.kind != KIND_COMPLETE || !AutoClean) return false;
    remove(event.taskId);
    return true;
}

void TaskList::recount() {
    total = static_cast<int>(tasks.size());
    downloading = errors = completed = 0;
    for (const CTask* t : tasks) {
        // A task checking for new chapters counts as running.
        if (t->stage == STAGE_COMPLETE &&
            (t->update == UPDATE_CHECKING || t->update == UPDATE_FETCHING))
            ++downloading;
        else if (t->stage == STAGE_COMPLETE)
            ++completed;
        else if (t->runState == RUN_ACTIVE)
            ++downloading;
        else if (t->runState == RUN_ERROR)
            ++errors;
    }
}

wxString TaskList::countsLine() {
    recount();
    return wxString::Format(wxString::FromUTF8("任务:%d 已完成:%d 下载中:%d 错误:%d"), total,
                            completed, downloading, errors);
}

void TaskList::schedule() {
    // What scripts kept (variables, logins, cookies) reaches the disk within
    // a tick.
    if (m_access == Access::Owner) m_sources->saveState();
    if (TaskCount < downloading) {
        for (auto it = tasks.rbegin(); it != tasks.rend(); ++it) {
            if ((*it)->runState == RUN_ACTIVE) {
                stop((*it)->id);
                return;
            }
        }
    } else if (downloading < TaskCount && total > 0) {
        for (CTask* t : tasks) {
            if (t->runState == RUN_WAITING && t->paused == 0 &&
                t->stage <= STAGE_DOWNLOADED) {
                start(t->id);
                t->postProgress(KIND_REFRESH, 0, nullptr);
                return;
            }
        }
        startQueuedChecks(1);
    }
}

bool TaskList::siteBeingChecked(const CTask& task) const {
    for (const CTask* t : tasks) {
        if (t == &task || !CThread::isRunning(t->id) || t->stage != STAGE_COMPLETE) continue;
        bool sameSite = task.sourceUrl.empty() ? t->sourceUrl.empty() && t->site == task.site
                                               : t->sourceUrl == task.sourceUrl;
        if (sameSite) return true;
    }
    return false;
}

void TaskList::startQueuedChecks(int limit) {
    for (auto it = m_checkQueue.begin(); it != m_checkQueue.end() && limit > 0;) {
        recount();
        if (downloading >= TaskCount) return;
        CTask* t = find(*it);
        if (t == nullptr || t->stage != STAGE_COMPLETE) {
            it = m_checkQueue.erase(it);
            continue;
        }
        if (CThread::isRunning(t->id) || siteBeingChecked(*t)) {
            ++it;
            continue;
        }
        it = m_checkQueue.erase(it);
        if (!siteRegistered(*t)) {
            t->update = UPDATE_FAILED;
            t->postProgress(KIND_REFRESH, 0, nullptr);
            continue;
        }
        CTask work(*t);
        work.checkForUpdate = true;
        t->update = UPDATE_CHECKING;
        t->runState = RUN_ACTIVE;
        if (!(new CThread(work))->start()) {
            t->update = UPDATE_FAILED;
            t->runState = RUN_WAITING;
        }
        t->postProgress(KIND_REFRESH, 0, nullptr);
        --limit;
    }
}

bool TaskList::canCheckForUpdate(const CTask& task) {
    if (task.stage != STAGE_COMPLETE) return false;
    const bool checking = task.update == UPDATE_CHECKING || task.update == UPDATE_FETCHING;
    return !(checking && CThread::isRunning(task.id));
}

void TaskList::checkForUpdate(int id) {
    CTask* t = find(id);
    if (t == nullptr || !canCheckForUpdate(*t)) return;
    if (!checkQueued(id)) m_checkQueue.push_back(id);
    startQueuedChecks(static_cast<int>(m_checkQueue.size()));
}

bool TaskList::checkQueued(int id) const {
    return std::find(m_checkQueue.begin(), m_checkQueue.end(), id) != m_checkQueue.end();
}

void TaskList::checkAllForUpdates() {
    for (CTask* t : tasks)
        if (canCheckForUpdate(*t) && !checkQueued(t->id)) m_checkQueue.push_back(t->id);
    startQueuedChecks(static_cast<int>(m_checkQueue.size()));
}

void TaskList::saveIndex() const {
    std::string text = std::to_string(lastTaskId) + "\n" + std::to_string(tasks.size()) + "\n";
    for (const CTask* t : tasks) text += std::to_string(t->id) + "\n";
    replaceFileAtomically(IndexFile, toCrLf(text));
}

void TaskList::loadIndex() {
    if (!wxFileName::FileExists(IndexFile)) return;
    LineFileReader reader(IndexFile);
    std::string line;
    int lastId = 0, count = 0;
    if (!reader.next(line) || !parseLeadingInt(line, lastId)) return;
    lastTaskId = lastId;
    if (!reader.next(line) || !parseLeadingInt(line, count)) return;
    // The count is only a limit: reading stops at the first line that is
    // not a number, so a damaged count cannot make up tasks.
    for (int i = 0; i < count; ++i) {
        int id = 0;
        if (!reader.next(line) || !parseLeadingInt(line, id)) break;
        tasks.push_back(new CTask(id));
    }
}

void TaskList::registerSources() {
    std::vector<std::shared_ptr<const BookSource>> sources;
    std::vector<std::string> names;
    for (const auto& source : m_sources->sources()) {
        sources.push_back(source);
        names.push_back(m_sources->displayName(*source));
    }
    CSourceEngin::registerSources(sources, names);
}

void TaskList::sourcesChanged() {
    registerSources();
    for (CTask* t : tasks) {
        if (t->sourceUrl.empty() || t->stage == STAGE_COMPLETE) continue;
        if (!siteRegistered(*t)) {
            if (CThread::isRunning(t->id)) stop(t->id);
            t->runState = RUN_ERROR;
            m_withoutSource.insert(t->id);
        } else if (m_withoutSource.erase(t->id) != 0 && t->runState == RUN_ERROR) {
            t->runState = RUN_WAITING;
        }
    }
}

void TaskList::announceCompleted() {
    for (auto it = tasks.rbegin(); it != tasks.rend(); ++it)
        if ((*it)->stage == STAGE_COMPLETE)
            (*it)->postProgress(KIND_COMPLETE, 0, nullptr);
}
