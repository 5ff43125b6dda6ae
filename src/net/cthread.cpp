#include "net/cthread.h"

#include <cstdint>

#include "net/cthreadtarget.h"
#include "net/threadexit.h"

std::vector<CThread*> ThreadList;
wxMutex ThreadListLock;

namespace {

// Signalled (with ThreadListLock) whenever a worker leaves ThreadList.
wxCondition& threadEnded() {
    static wxCondition condition(ThreadListLock);
    return condition;
}

// Call with ThreadListLock held.
CThread* findLiveWorker(int taskId) {
    for (CThread* thread : ThreadList)
        if (thread != nullptr && thread->targetId() == taskId) return thread;
    return nullptr;
}

// Call with ThreadListLock held.
bool isListed(const CThread* thread) {
    for (const CThread* slot : ThreadList)
        if (slot == thread) return true;
    return false;
}

// Call with ThreadListLock held. Returns whether the thread was listed.
bool unlist(CThread* thread) {
    for (CThread*& slot : ThreadList) {
        if (slot == thread) {
            slot = nullptr;
            threadEnded().Broadcast();
            return true;
        }
    }
    return false;
}

}  // namespace

CThread::CThread(const CThreadTarget& work)
    : wxThread(wxTHREAD_DETACHED), target(work.clone()), m_targetId(target->targetId()) {
    threadEnded();  // made on the main thread, before any worker can need it
    wxMutexLocker lock(ThreadListLock);
    ThreadList.push_back(this);
}

CThread::~CThread() {
    {
        wxMutexLocker lock(ThreadListLock);
        if (isListed(this)) target->announceEnded();
    }
    // The copy goes before the slot is cleared, so that a caller waiting for
    // this worker finds nothing of it left when the wait returns.
    delete target;
    target = nullptr;
    wxMutexLocker lock(ThreadListLock);
    unlist(this);
}

wxThreadError CThread::createThread() { return Create(); }

bool CThread::start() {
    workerWillStart();
    if (createThread() == wxTHREAD_NO_ERROR && Run() == wxTHREAD_NO_ERROR) return true;
    workerStartFailed();
    {
        wxMutexLocker lock(ThreadListLock);
        unlist(this);
    }
    delete this;  // never ran, so the library will not delete it
    return false;
}

bool CThread::TestDestroy() { return m_stopRequested.load() || wxThread::TestDestroy(); }

int CThread::targetId() const { return m_targetId; }

wxThread::ExitCode CThread::Entry() {
    workerRunning();
    int rc = target ? target->run() : 0;
    return reinterpret_cast<ExitCode>(static_cast<intptr_t>(rc));
}

void CThread::requestStop(int taskId) {
    wxMutexLocker lock(ThreadListLock);
    for (CThread* thread : ThreadList)
        if (thread != nullptr && thread->targetId() == taskId) thread->m_stopRequested = true;
}

void CThread::waitUntilEnded(int taskId) {
    wxMutexLocker lock(ThreadListLock);
    // Wait releases the lock while it sleeps, so the ending worker can take
    // it to leave the list.
    while (findLiveWorker(taskId) != nullptr) threadEnded().Wait();
}

void CThread::stopAndWait(int taskId) {
    requestStop(taskId);
    waitUntilEnded(taskId);
}

bool CThread::isRunning(int taskId) {
    wxMutexLocker lock(ThreadListLock);
    return findLiveWorker(taskId) != nullptr;
}

void CThread::clearThreadList() {
    wxMutexLocker lock(ThreadListLock);
    ThreadList.clear();
    threadEnded().Broadcast();
}

namespace {

thread_local const std::atomic<bool>* BoundStopFlag = nullptr;

}  // namespace

bool currentThreadAskedToStop() {
    if (BoundStopFlag != nullptr) return BoundStopFlag->load();
    wxThread* self = wxThread::This();
    return self != nullptr && self->TestDestroy();
}

StopFlagBinding::StopFlagBinding(const std::atomic<bool>* flag) : m_previous(BoundStopFlag) {
    BoundStopFlag = flag;
}

StopFlagBinding::~StopFlagBinding() { BoundStopFlag = m_previous; }
