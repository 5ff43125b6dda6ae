// The download run of a task (on its worker's private clone) and how its
// progress events are applied to the task list's copy and shown.
#include "tasks/ctask.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "net/cthread.h"
#include "net/sitegate.h"
#include "sites/cdownengin.h"
#include "sites/cengin.h"
#include "sites/csearchevent.h"
#include "sources/csourceengin.h"
#include "store/settings.h"
#include "tasks/cdownevent.h"
#include "tasks/chapterfetchers.h"
#include "tasks/marksaver.h"
#include "text/gbk.h"

namespace {

const int MaxFailedAttempts = 10;

// Releases what one download attempt took, whatever way it ends.
struct AttemptResources {
    CURL* handle = nullptr;
    std::unique_ptr<CDownEngin> down;
    ~AttemptResources() {
        if (handle != nullptr) curl_easy_cleanup(handle);
    }
};

size_t doneAmong(const CTask& task, int count) {
    size_t done = 0;
    const ChapterList* list = task.chapters.get();
    for (int i = 0; i < count; ++i)
        if (list != nullptr && static_cast<size_t>(i) < list->size() && (*list)[i].done) ++done;
    return done;
}

}  // namespace

void CTask::postProgress(int kind, int value, const ChapterList* list) {
    wxEvtHandler* handler = MainEventHandler;
    if (handler == nullptr) return;
    CDownEvent event(MainWindow, id, kind, value, list);
    handler->AddPendingEvent(event);
}

void CTask::announceEnded() { postProgress(KIND_ENDED, 0, nullptr); }

CTask::AttemptEnd CTask::downloadChapters(CURL* handle, CDownEngin& down) {
    if (stage == STAGE_NEW) {
        if (currentThreadAskedToStop()) return AttemptEnd::Stopped;
        std::unique_ptr<ChapterList> list(down.getChapterList(handle, bookUrl));
        if (!list) throw 1;
        // What a source's rules stored for the book is kept before the index
        // that may need it.
        if (!sourceUrl.empty() && down.bookVariables() != sourceVariables) {
            sourceVariables = down.bookVariables();
            saveSourceFile();
        }
        chapters = std::move(list);
        chapterCount = static_cast<int>(chapters->size());
        stage = STAGE_INDEXED;
        saveFile();
        postProgress(KIND_INDEX, chapterCount, chapters.get());
    }
    stage = STAGE_DOWNLOADING;
    const int connections = SiteGates::limitsFor(siteRate()).connections;
    const AttemptEnd end = fetchChapters(connections);
    if (end == AttemptEnd::Stopped) return end;
    stage = STAGE_DOWNLOADED;
    runState = RUN_WAITING;
    saveFile();
    postProgress(KIND_DOWNLOADED, 0, nullptr);
    return AttemptEnd::Finished;
}

// A chapter the site refused (a throttle or challenge page) is not kept: it
// fails the attempt, and is fetched again after the wait. The third
// refusal of the same chapter in a run keeps what came, so a book always
// completes.
bool CTask::keepRefused(size_t position) { return ++m_refusals[position] >= MaxRefusals; }

void CTask::keepChapter(size_t position, const std::string& text, MarkSaver& marks) {
    writeChapterFile(static_cast<int>(position), text);
    (*chapters)[position].done = true;
    marks.chapterDone(position);
    postProgress(KIND_CHAPTER, static_cast<int>(position), nullptr);
}

// The chapters not done yet, fetched by fetchers of their own (as many at
// once as the site's gate lets through) while this thread keeps what came:
// writing a chapter and its mark never delays the next request. On one
// connection a single fetcher sends every request in the order it always
// went out.
CTask::AttemptEnd CTask::fetchChapters(int connections) {
    const int count = std::min(chapterCount, static_cast<int>(chapters->size()));
    std::vector<ChapterFetchers::Job> jobs;
    for (int p = 0; p < count; ++p) {
        const size_t k = static_cast<size_t>(p);
        if ((*chapters)[k].done) continue;
        jobs.push_back({k, (*chapters)[k].url,
                        k + 1 < chapters->size() ? (*chapters)[k + 1].url : std::string(),
                        (*chapters)[k].title});
    }
    if (jobs.empty()) return AttemptEnd::Finished;
    const int fetchers = std::min<int>(connections, static_cast<int>(jobs.size()));
    ChapterFetchers fetch(std::move(jobs), fetchers, [this] { return createDownEngin(); },
                          siteGate());
    MarkSaver marks(*this);
    std::exception_ptr failure;
    bool stopped = false;
    while (!fetch.finished()) {
        if (!stopped && currentThreadAskedToStop()) {
            stopped = true;
            fetch.stop();
        }
        std::optional<ChapterFetchers::Result> result = fetch.next(std::chrono::milliseconds(20));
        if (!result) continue;
        switch (result->kind) {
            case ChapterFetchers::Result::Text:
                keepChapter(result->position, result->text, marks);
                break;
            case ChapterFetchers::Result::Refused:
                if (keepRefused(result->position)) {
                    keepChapter(result->position, result->text, marks);
                } else if (!failure) {
                    failure = std::make_exception_ptr(1);
                    fetch.stop();
                }
                break;
            case ChapterFetchers::Result::Failed:
                if (!failure) failure = result->error;
                fetch.stop();
                break;
            case ChapterFetchers::Result::Stopped:
                break;
        }
    }
    if (stopped) return AttemptEnd::Stopped;
    if (failure) std::rethrow_exception(failure);
    marks.finish();
    return AttemptEnd::Finished;
}

// A failed attempt is not repeated at once: the task waits 1, 2, 4 … units
// (at most 60), and at least until its site's back-off is over, showing the
// time left. False when a stop came meanwhile.
bool CTask::waitBeforeRetry(int failures) {
    using Clock = std::chrono::steady_clock;
    const auto unit = backOffUnit();
    const int units = failures >= 7 ? LongestRetryWaitUnits
                                    : std::min(LongestRetryWaitUnits, 1 << (failures - 1));
    const Clock::time_point until =
        std::max(Clock::now() + unit * units, siteGate()->backingOffUntil());
    int shown = -1;
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= until) break;
        if (currentThreadAskedToStop()) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
        const int seconds = static_cast<int>((left.count() + 999) / 1000);
        if (seconds != shown) {
            shown = seconds;
            postProgress(KIND_BACKOFF, seconds, nullptr);
        }
        std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(20)));
    }
    if (shown >= 0) postProgress(KIND_BACKOFF, 0, nullptr);
    return !currentThreadAskedToStop();
}

std::string CTask::siteRate() const {
    return sourceUrl.empty() ? std::string() : CSourceEngin::concurrentRateOf(sourceUrl);
}

std::shared_ptr<SiteGate> CTask::siteGate() const {
    return SiteGates::of(sourceUrl.empty() ? "site:" + std::string(site.utf8_str())
                                           : "source:" + sourceUrl,
                         siteRate());
}

CTask::AttemptEnd CTask::attempt(int& failures) {
    GateScope passing(siteGate());
    AttemptResources res;
    res.handle = curl_easy_init();
    // A site that is no longer registered has no down-engine: the attempt
    // fails like a network failure, so the task ends in the error state.
    res.down.reset(createDownEngin());
    runState = RUN_ACTIVE;
    try {
        if (res.handle == nullptr || !res.down) throw 1;
        if (downloadChapters(res.handle, *res.down) == AttemptEnd::Stopped) {
            runState = RUN_STOPPED;
            return AttemptEnd::Stopped;
        }
    } catch (int code) {
        if (code == 1) {
            runState = RUN_ERROR;
            ++failures;
        } else if (code == 2) {
            runState = RUN_STOPPED;
            postProgress(KIND_ENDED, 0, nullptr);
        }
    } catch (...) {
        runState = RUN_ERROR;
        ++failures;
    }
    return AttemptEnd::Finished;
}

CDownEngin* CTask::createDownEngin() const {
    if (sourceUrl.empty()) return CEngin::createDownEngin(site);
    CDownEngin* down = CSourceEngin::createSourceDownEngin(sourceUrl);
    if (down != nullptr) {
        down->setBookVariables(sourceVariables);
        down->setBookFields({{"name", std::string(title.utf8_str())},
                             {"author", std::string(author.utf8_str())},
                             {"bookUrl", std::string(bookUrl.utf8_str())}});
    }
    return down;
}

void CTask::recordComplete() {
    stage = STAGE_COMPLETE;
    saveFile();
}

int CTask::run() {
    if (checkForUpdate) {
        if (paused == 0 && stage == STAGE_COMPLETE) runUpdate();
        return 0;
    }
    if (paused != 0 || stage == STAGE_COMPLETE) return 0;
    m_refusals.clear();
    int failures = 0;
    for (;;) {
        const int before = failures;
        if (stage <= STAGE_DOWNLOADING && attempt(failures) == AttemptEnd::Stopped) return 0;
        if (currentThreadAskedToStop()) {
            postProgress(KIND_ENDED, 0, nullptr);
            return 0;
        }
        if (stage > STAGE_DOWNLOADING) break;
        if (failures >= MaxFailedAttempts) {
            postProgress(KIND_GAVE_UP, stage, nullptr);
            break;
        }
        if (failures > before && !waitBeforeRetry(failures)) {
            postProgress(KIND_ENDED, 0, nullptr);
            return 0;
        }
    }
    if (stage != STAGE_DOWNLOADED) return 0;
    try {
        completeBook(SaveFormat);
        } catch (...) {
        // The book could not be written; the task stays downloaded and the
        // next start tries the book again.
        return 0;
    }
    postProgress(KIND_COMPLETE, 0, nullptr);
    removeChapterFiles(chapters->size());
    return 0;
}

void CTask::applyProgress(int kind, int value, const ChapterList* list) {
    switch (kind) {
        case KIND_INDEX:
            retryWait = 0;
            stage = STAGE_INDEXED;
            chapterCount = value;
            runState = RUN_ACTIVE;
            if (chapters->empty() && value > 0 && list != nullptr) {
                size_t n = std::min(static_cast<size_t>(value), list->size());
                chapters->assign(list->begin(), list->begin() + static_cast<long>(n));
            }
            break;
        case KIND_CHAPTER:
            stage = STAGE_DOWNLOADING;
            runState = RUN_ACTIVE;
            if (value >= 0 && static_cast<size_t>(value) < chapters->size())
                (*chapters)[static_cast<size_t>(value)].done = true;
            break;
        case KIND_CHAPTER_LOST:
            if (value >= 0 && static_cast<size_t>(value) < chapters->size())
                (*chapters)[static_cast<size_t>(value)].done = false;
            break;
        case KIND_DOWNLOADED:
            stage = STAGE_DOWNLOADED;
            break;
        case KIND_COMPLETE:
            stage = STAGE_COMPLETE;
            runState = RUN_WAITING;
            break;
        case KIND_GAVE_UP:
            retryWait = 0;
            runState = RUN_ERROR;
            stage = value;
            break;
        case KIND_ENDED:
            retryWait = 0;
            if (runState != RUN_ERROR) runState = RUN_WAITING;
            break;
        case KIND_UPDATE_CHECKING:
            update = UPDATE_CHECKING;
            updateDone = updateTotal = 0;
            break;
        case KIND_UPDATE_FETCHING:
            update = UPDATE_FETCHING;
            updateTotal = value;
            break;
        case KIND_UPDATE_CHAPTER:
            updateDone = value;
            break;
        case KIND_UPDATE_DONE:
            update = UPDATE_DONE;
            updateAdded = value;
            if (list != nullptr) {
                *chapters = *list;
                chapterCount = static_cast<int>(chapters->size());
            }
            break;
        case KIND_UPDATE_FAILED:
            update = UPDATE_FAILED;
            break;
        case KIND_UPDATE_STOPPED:
            update = UPDATE_NONE;
            break;
        case KIND_BACKOFF:
            retryWait = value;
            break;
        default:
            break;
    }
}

wxString statusText(const CTask& task) {
    if (task.stage == STAGE_COMPLETE) {
        switch (task.update) {
            case UPDATE_CHECKING:
                return wxString::FromUTF8("检查更新...");
            case UPDATE_FETCHING:
                return wxString::Format(wxString::FromUTF8("正在下载:%d/%d"), task.updateDone,
                                        task.updateTotal);
            case UPDATE_DONE:
                if (task.updateAdded > 0)
                    return wxString::Format(wxString::FromUTF8("完成 (新增%d章)"),
                                            task.updateAdded);
                break;
            case UPDATE_FAILED:
                return wxString::FromUTF8("更新失败");
        }
        return wxString::FromUTF8("完成");
    }
    if (task.paused != 0 && task.runState != RUN_ACTIVE)
        return wxString::FromUTF8("用户暂停");
    if (task.stage == STAGE_DOWNLOADED) return wxString::FromUTF8("下载完成，等待生成文件");
    if (task.retryWait > 0 && task.runState != RUN_ERROR)
        return wxString::Format(wxString::FromUTF8("等待重试 (%d:%02d)"), task.retryWait / 60,
                                task.retryWait % 60);
    if (task.stage == STAGE_INDEXED) return wxString::FromUTF8("目录已下载");
    switch (task.runState) {
        case RUN_WAITING:
            return wxString::FromUTF8("等待下载");
        case RUN_ACTIVE:
            return wxString::Format(wxString::FromUTF8("正在下载:%d/%d"),
                                    static_cast<int>(doneAmong(task, task.chapterCount)),
                                    task.chapterCount);
        case RUN_STOPPED:
            return wxString::FromUTF8("暂停");
        default:
            return wxString::FromUTF8("网络错误");
    }
}
