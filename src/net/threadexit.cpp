#include "net/threadexit.h"

#include <condition_variable>
#include <mutex>

namespace {

std::mutex Lock;
std::condition_variable AllExited;
int LiveWorkers = 0;

void workerExited() {
    std::lock_guard<std::mutex> lock(Lock);
    if (--LiveWorkers == 0) AllExited.notify_all();
}

// Destroyed when its thread finishes, after every library frame of the
// thread has returned.
struct ExitNotice {
    bool armed = false;
    ~ExitNotice() {
        if (armed) workerExited();
    }
};

thread_local ExitNotice ThisThreadsNotice;

}  // namespace

void workerWillStart() {
    std::lock_guard<std::mutex> lock(Lock);
    ++LiveWorkers;
}

void workerStartFailed() { workerExited(); }

void workerRunning() { ThisThreadsNotice.armed = true; }

void waitForWorkersToExit() {
    std::unique_lock<std::mutex> lock(Lock);
    AllExited.wait(lock, [] { return LiveWorkers == 0; });
}
