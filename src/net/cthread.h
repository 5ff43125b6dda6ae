#pragma once

#include <atomic>
#include <vector>

#include <wx/thread.h>

class CThreadTarget;

// A detached worker thread running its own copy of a target (a download
// task). Every live worker is listed in ThreadList; its slot is set to null
// when it ends, so positions stay stable.
class CThread : public wxThread {
public:
    // Copies the target and lists the new thread. The OS thread is made by
    // start. Call on the main thread.
    explicit CThread(const CThreadTarget& target);
    ~CThread() override;

    // Makes the OS thread and runs it. On failure the object unlists and
    // deletes itself and false is returned: nothing is left that looks as if
    // it were running.
    bool start();

    // The stop query of the worker: true once a stop was requested.
    bool TestDestroy() override;

    // The task number of the work this thread runs (-1 for other work).
    int targetId() const;

    // Asks the live worker of the task to stop; returns at once. Main thread.
    static void requestStop(int taskId);
    // Waits until no listed worker runs the task. Must not be called while
    // holding ThreadListLock. Main thread.
    static void waitUntilEnded(int taskId);
    // requestStop then waitUntilEnded.
    static void stopAndWait(int taskId);
    // Whether a listed, live worker runs the task.
    static bool isRunning(int taskId);
    // Empties ThreadList; workers that end afterwards post no ended event.
    static void clearThreadList();

    CThreadTarget* target;  // owned

protected:
    ExitCode Entry() override;
    // Makes the OS thread; a seam so that a test can make it fail.
    virtual wxThreadError createThread();

private:
    std::atomic<bool> m_stopRequested{false};
    const int m_targetId;
};

// The cooperative stop query for the calling thread: true when it is a
// worker thread that has been asked to stop, or a helper thread whose stop
// flag is set.
bool currentThreadAskedToStop();

// Makes `flag` the stop flag of the calling helper thread (a task's chapter
// fetcher) for as long as it lives: currentThreadAskedToStop() there reads
// it, so the fetch operations end their transfers when it is set.
class StopFlagBinding {
public:
    explicit StopFlagBinding(const std::atomic<bool>* flag);
    ~StopFlagBinding();
    StopFlagBinding(const StopFlagBinding&) = delete;
    StopFlagBinding& operator=(const StopFlagBinding&) = delete;

private:
    const std::atomic<bool>* m_previous;
};

// Every worker ever started and not yet ended (ended ones are null slots).
extern std::vector<CThread*> ThreadList;
// Guards ThreadList. Held only for short reads and changes, never while
// waiting for a worker.
extern wxMutex ThreadListLock;
