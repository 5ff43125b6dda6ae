#pragma once

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/event.h>

#include "sites/csearchevent.h"
#include "tasks/cdownevent.h"

// Stands in for the main window: records every worker event delivered to
// it, in delivery order. Install() makes it the process-wide target.
class EventSink : public wxEvtHandler {
public:
    struct Progress {
        int taskId, kind, value;
        size_t listSize;  // chapters carried, or 0
        bool hasList;
    };

    EventSink() {
        Bind(EVT_SEARCH_RESULT, [this](CSearchEvent& e) { hits.push_back(e.result); });
        Bind(EVT_DOWN_PROGRESS, [this](CDownEvent& e) {
            progress.push_back(Progress{e.taskId, e.kind, e.value,
                                        e.chapters ? e.chapters->size() : 0,
                                        e.chapters != nullptr});
            if (onProgress) onProgress(e);
        });
    }
    ~EventSink() override {
        if (MainEventHandler == this) {
            MainEventHandler = nullptr;
            MainWindow = nullptr;
        }
    }

    void install() {
        MainEventHandler = this;
        MainWindow = this;
    }

    // Delivers whatever workers have posted so far.
    static void pump() {
        if (wxAppConsole* app = wxAppConsole::GetInstance()) app->ProcessPendingEvents();
    }

    // Pumps until the condition holds or the time is up; returns the condition.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit =
                                                          std::chrono::seconds(30)) {
        auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            pump();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    bool searchEnded() const { return !hits.empty() && hits.back().site == EndMarkerSite; }

    std::vector<SearchResult> hits;
    std::vector<Progress> progress;
    std::function<void(CDownEvent&)> onProgress;
};
