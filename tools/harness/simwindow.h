#pragma once

#include <wx/event.h>

#include "sites/csearchevent.h"
#include "tasks/cdownevent.h"
#include "tasks/ctask.h"
#include "tasks/tasklist.h"

// Stands in for the main window in headless drivers (the fault soak, the
// download benchmark): receives the workers' progress events and applies
// each to the task list's copy of its task, as the window does.
class SimWindow : public wxEvtHandler {
public:
    explicit SimWindow(TaskList& list) : m_list(list) {
        Bind(EVT_DOWN_PROGRESS, [this](CDownEvent& e) {
            CTask* t = m_list.find(e.taskId);
            if (t && e.kind != KIND_REFRESH) t->applyProgress(e.kind, e.value, e.chapters);
            // A wait before a retry ends with a count-down of 0.
            if (e.kind == KIND_BACKOFF && e.value == 0) ++m_retries;
        });
        MainEventHandler = this;
        MainWindow = this;
    }
    ~SimWindow() override {
        MainEventHandler = nullptr;
        MainWindow = nullptr;
    }
    SimWindow(const SimWindow&) = delete;
    SimWindow& operator=(const SimWindow&) = delete;

    // The waits before a retry the tasks have made so far.
    int retries() const { return m_retries; }

private:
    TaskList& m_list;
    int m_retries = 0;
};
