#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class CDownEngin;
class SiteGate;

// The chapters of one download attempt fetched on as many connections at
// once as the site allows (one fetcher where it allows one): each fetcher a
// thread with a handle and a down-engine of its own, every request behind
// the site's gate (which decides how many really run).
// The worker that owns them takes the texts as they come and keeps the
// chapter files and marks itself, so the task is touched by one thread only.
class ChapterFetchers {
public:
    struct Job {
        size_t position = 0;
        std::string url, nextUrl;  // GBK bytes, as the chapter list holds them
        std::string title;         // GBK, as the chapter list holds it
    };
    struct Result {
        enum Kind {
            Text,     // text: the chapter's text
            Refused,  // the site answered with a throttle or challenge page
            Failed,   // error: what the fetch threw
            Stopped,  // given up on a stop
        };
        size_t position = 0;
        Kind kind = Text;
        std::string text;
        std::exception_ptr error;
    };
    using DownEnginFactory = std::function<CDownEngin*()>;

    // Starts `fetchers` threads over the jobs, in order. Each gets a
    // down-engine from makeDown (called here, on the calling thread).
    ChapterFetchers(std::vector<Job> jobs, int fetchers, const DownEnginFactory& makeDown,
                    std::shared_ptr<SiteGate> gate);
    // Stops and joins every fetcher.
    ~ChapterFetchers();
    ChapterFetchers(const ChapterFetchers&) = delete;
    ChapterFetchers& operator=(const ChapterFetchers&) = delete;

    // Texts that wake the worker at once; fewer wait for its next look.
    static constexpr size_t WakeBatch = 16;

    // The next result, waiting at most `wait` (fewer than WakeBatch texts
    // wake no one: they are taken when the wait ends).
    std::optional<Result> next(std::chrono::milliseconds wait);
    // True once every fetcher has ended and every result has been taken.
    bool finished();
    // No more jobs are taken; transfers under way end within about 50 ms.
    void stop();


private:
    void fetch(std::unique_ptr<CDownEngin> down);
    std::optional<Job> take();
    void put(Result result);

    std::shared_ptr<SiteGate> m_gate;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Job> m_jobs;
    std::deque<Result> m_results;
    int m_running = 0;
    std::vector<std::thread> m_threads;
};
