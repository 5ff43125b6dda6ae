#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include <wx/app.h>

class DataFolderLock;

// The application: takes the data folder's lock (or says which program has
// it and ends), registers the image formats, opens the main window, and at
// the end waits until every worker thread has really finished.
class firstApp : public wxApp {
public:
    firstApp();
    ~firstApp() override;
    bool OnInit() override;
    int OnExit() override;

    // SIGTERM, SIGINT and SIGHUP (a session ending, `kill`, Ctrl+C in the
    // terminal) close the main window as its close box does, so the workers
    // stop and the tasks and history are saved instead of the process dying
    // mid-write. A thread of its own waits for them (every other thread
    // holds them back, see HoldTerminationSignals) and hands each to the
    // event loop. Once per process; OnExit ends the thread.
    void CloseOnTerminationSignals();

    // Called first thing in main, before any other thread exists: the
    // termination signals are held back in every thread, so none ends the
    // program with the signal's default action while it starts, and none
    // interrupts a thread of the toolkit or a worker.
    static void HoldTerminationSignals();

private:
    void StopWaitingForSignals();

    std::thread m_signalWaiter;
    std::atomic<bool> m_exiting{false};
    std::unique_ptr<DataFolderLock> m_lock;  // held until the process ends
};
