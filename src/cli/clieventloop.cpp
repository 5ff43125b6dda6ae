#include "cli/clieventloop.h"

#include <thread>

#include <wx/app.h>

CliEventLoop::CliEventLoop() {
    Bind(EVT_SEARCH_RESULT, [this](CSearchEvent& event) {
        if (onHit) onHit(event.result);
    });
    Bind(EVT_SEARCH_FAILED, [this](CSearchEvent& event) {
        if (onUnasked) onUnasked(event.result.site, event.failure);
    });
    Bind(EVT_DOWN_PROGRESS, [this](CDownEvent& event) {
        if (onProgress) onProgress(event);
    });
    MainEventHandler = this;
    MainWindow = this;
}

CliEventLoop::~CliEventLoop() {
    if (MainEventHandler == this) MainEventHandler = nullptr;
    if (MainWindow == this) MainWindow = nullptr;
}

void CliEventLoop::pump() {
    if (wxAppConsole* app = wxAppConsole::GetInstance()) app->ProcessPendingEvents();
}

void CliEventLoop::runUntil(const std::function<bool()>& done, const std::function<void()>& tick) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point nextTick = Clock::now() + TickPeriod;
    for (;;) {
        pump();
        if (done()) return;
        if (tick && Clock::now() >= nextTick) {
            tick();
            nextTick += TickPeriod;
            // A tick that came late is not made up for with a burst.
            if (nextTick < Clock::now()) nextTick = Clock::now() + TickPeriod;
        }
        std::this_thread::sleep_for(PumpPeriod);
    }
}
