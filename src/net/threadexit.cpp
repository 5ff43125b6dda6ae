#include "net/threadexit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex Lock;
std::condition_variable AllExited;
int LiveWorkers = 0;
// Kernel ids of counted threads that gave their notice and may still be
// on their way out (see waitForWorkersToExit).
std::vector<pid_t> Leaving;

// Whether the kernel has let the thread go: its entry under /proc leaves
// only after everything the thread ran on its way out has returned. Where
// /proc cannot be read, every thread counts as gone.
bool threadGone(pid_t tid) {
    struct stat info {};
    return stat(("/proc/self/task/" + std::to_string(tid)).c_str(), &info) != 0;
}

// Forgets the threads already gone, so that a long session's list stays
// as short as the number of threads leaving at once.
void forgetGoneThreads() {
    Leaving.erase(std::remove_if(Leaving.begin(), Leaving.end(), threadGone), Leaving.end());
}

void workerExited(pid_t tid) {
    std::lock_guard<std::mutex> lock(Lock);
    if (tid != 0) {
        if (Leaving.size() >= 64) forgetGoneThreads();
        Leaving.push_back(tid);
    }
    if (--LiveWorkers == 0) AllExited.notify_all();
}

// Destroyed when its thread finishes, after every library frame of the
// thread has returned.
struct ExitNotice {
    bool armed = false;
    ~ExitNotice() {
        if (armed) workerExited(gettid());
    }
};

thread_local ExitNotice ThisThreadsNotice;

}  // namespace

void workerWillStart() {
    std::lock_guard<std::mutex> lock(Lock);
    ++LiveWorkers;
}

void workerStartFailed() { workerExited(0); }

void workerRunning() { ThisThreadsNotice.armed = true; }

void waitForWorkersToExit() {
    std::vector<pid_t> leaving;
    {
        std::unique_lock<std::mutex> lock(Lock);
        AllExited.wait(lock, [] { return LiveWorkers == 0; });
        leaving.swap(Leaving);
    }
    // A thread's notice comes with its C++ thread-local destructors, which
    // run before the per-thread data of the libraries it used (wx's
    // among them) is freed; a process that ended in between would lose
    // that data mid-free (LeakSanitizer reports it). Wait, boundedly, until
    // the kernel has let each of them go.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (pid_t tid : leaving)
        while (!threadGone(tid) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
}
