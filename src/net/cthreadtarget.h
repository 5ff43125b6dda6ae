#pragma once

// Work that a CThread runs on its own thread (a download task).
class CThreadTarget {
public:
    // Does the work on the calling worker thread.
    virtual int run() = 0;
    // A new heap copy, owned by the caller.
    virtual CThreadTarget* clone() const = 0;
    virtual ~CThreadTarget() = default;

    // The number of the task this work belongs to, so that the task list
    // can find the worker of a task; -1 for work that is no task.
    virtual int targetId() const { return -1; }
    // Tells the main window that the worker of this work has ended (a task
    // posts its kind-6 progress event). Called from the ending worker.
    virtual void announceEnded() {}
};
