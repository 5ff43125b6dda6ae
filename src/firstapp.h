#pragma once

#include <wx/app.h>

// The application: registers the image formats, opens the main window, and
// at the end waits until every worker thread has really finished.
class firstApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;

    // SIGTERM, SIGINT and SIGHUP (a session ending, `kill`, Ctrl+C in the
    // terminal) close the main window as its close box does, so the workers
    // stop and the tasks and history are saved instead of the process dying
    // mid-write. The toolkit runs the handler from the event loop.
    void CloseOnTerminationSignals();
};
