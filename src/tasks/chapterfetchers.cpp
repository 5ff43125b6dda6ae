#include "tasks/chapterfetchers.h"

#include <curl/curl.h>
#include <wx/string.h>

#include "net/cthread.h"
#include "net/sitegate.h"
#include "sites/cdownengin.h"
#include "sites/cengin.h"
#include "text/gbk.h"

ChapterFetchers::ChapterFetchers(std::vector<Job> jobs, int fetchers,
                                 const DownEnginFactory& makeDown, std::shared_ptr<SiteGate> gate)
    : m_gate(std::move(gate)), m_jobs(jobs.begin(), jobs.end()) {
    for (int i = 0; i < fetchers; ++i) {
        std::unique_ptr<CDownEngin> down(makeDown());
        if (!down) break;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_running;
        }
        m_threads.emplace_back(&ChapterFetchers::fetch, this, std::move(down));
    }
}

ChapterFetchers::~ChapterFetchers() {
    stop();
    for (std::thread& t : m_threads) t.join();
}

void ChapterFetchers::stop() {
    m_stop = true;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_jobs.clear();
}

std::optional<ChapterFetchers::Job> ChapterFetchers::take() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_stop || m_jobs.empty()) return std::nullopt;
    Job job = m_jobs.front();
    m_jobs.pop_front();
    return job;
}

// The worker is woken for a batch of texts, not for each: woken per chapter
// it took the fetcher's core just when the next request should leave (on
// two cores about 0.13 ms a chapter). It looks at least every time its
// wait ends anyway; anything but a text wakes it at once.
void ChapterFetchers::put(Result result) {
    bool wake = result.kind != Result::Text;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_results.push_back(std::move(result));
        wake = wake || m_results.size() >= WakeBatch;
    }
    if (wake) m_ready.notify_all();
}

void ChapterFetchers::fetch(std::unique_ptr<CDownEngin> down) {
    StopFlagBinding stopWith(&m_stop);
    GateScope passing(m_gate);
    CURL* handle = curl_easy_init();
    while (handle != nullptr) {
        std::optional<Job> job = take();
        if (!job) break;
        Result result;
        result.position = job->position;
        try {
            result.text = down->getChapterText(
                handle, gbkToWide(job->url), gbkToWide(job->nextUrl),
                CDownEngin::ChapterInfo{job->title, static_cast<int>(job->position)});
            if (CEngin::isThrottleText(result.text)) {
                result.kind = Result::Refused;
                if (m_gate) m_gate->penalize();
            }
        } catch (const PageRefused&) {
            result.kind = Result::Refused;
        } catch (int code) {
            result.kind = code == 2 ? Result::Stopped : Result::Failed;
            result.error = std::current_exception();
        } catch (...) {
            result.kind = Result::Failed;
            result.error = std::current_exception();
        }
        const bool failed = result.kind == Result::Failed;
        put(std::move(result));
        // One failure ends the attempt: the others stop taking chapters.
        if (failed) stop();
    }
    if (handle != nullptr) curl_easy_cleanup(handle);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_running;
    }
    m_ready.notify_all();
}

std::optional<ChapterFetchers::Result> ChapterFetchers::next(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_ready.wait_for(lock, wait, [this] { return !m_results.empty() || m_running == 0; });
    if (m_results.empty()) return std::nullopt;
    Result result = std::move(m_results.front());
    m_results.pop_front();
    return result;
}

bool ChapterFetchers::finished() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_running == 0 && m_results.empty();
}
