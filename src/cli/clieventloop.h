#pragma once

#include <chrono>
#include <functional>

#include <wx/event.h>

#include "sites/csearchevent.h"
#include "tasks/cdownevent.h"

// Stands in for the window's event loop in tomeferry-cli: while it lives it
// is where the workers post their search hits and progress events, and
// pump() hands each to the command's handler on the main thread, in the
// order posted.
class CliEventLoop : public wxEvtHandler {
public:
    CliEventLoop();
    ~CliEventLoop() override;
    CliEventLoop(const CliEventLoop&) = delete;
    CliEventLoop& operator=(const CliEventLoop&) = delete;

    std::function<void(const SearchResult&)> onHit;
    // A site the search could not ask, and why.
    std::function<void(const wxString& site, const wxString& why)> onUnasked;
    std::function<void(const CDownEvent&)> onProgress;

    // Delivers what the workers have posted so far.
    void pump();
    // Pumps until `done` holds, every few milliseconds, calling `tick` once
    // a second (the window's timer); `tick` may be empty.
    void runUntil(const std::function<bool()>& done, const std::function<void()>& tick);

    static constexpr std::chrono::milliseconds PumpPeriod{20};
    static constexpr std::chrono::milliseconds TickPeriod{1000};
};
