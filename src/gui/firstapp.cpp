#include "gui/firstapp.h"

#include <pthread.h>

#include <csignal>

#include <cstdio>

#include <wx/image.h>
#include <wx/msgdlg.h>

#include "gui/firstframe.h"
#include "net/threadexit.h"
#include "store/datafolderlock.h"
#include "tasks/ctask.h"

namespace {

sigset_t terminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, signal);
    return set;
}

void closeMainWindow() {
    if (wxTheApp == nullptr) return;
    if (wxWindow* top = wxTheApp->GetTopWindow()) top->Close();
}

}  // namespace

firstApp::firstApp() = default;

firstApp::~firstApp() { StopWaitingForSignals(); }

bool firstApp::OnInit() {
    wxInitAllImageHandlers();
    // Another program on the same data folder would race this one for its
    // files: say who holds it and leave every file as it is.
    resetDataFolder();
    m_lock.reset();  // a lock of an earlier start of this object goes first
    m_lock = std::make_unique<DataFolderLock>(DataFolder);
    if (!m_lock->held()) {
        const wxString refusal = m_lock->refusal();
        std::fprintf(stderr, "tomeferry: %s\n", static_cast<const char*>(refusal.utf8_str()));
        wxMessageBox(refusal, "Tomeferry", wxOK | wxICON_ERROR);
        return false;
    }
    firstFrame* frame = nullptr;
    try {
        frame = new firstFrame(nullptr, -1);
    } catch (int) {
        // Only the network library's start-up throws here (the integer 1).
        wxSafeShowMessage("Tomeferry", L"网络库初始化失败，程序无法启动。");
        return false;
    }
    frame->Show();
    SetTopWindow(frame);
    CloseOnTerminationSignals();
    return true;
}

void firstApp::CloseOnTerminationSignals() {
    if (m_signalWaiter.joinable()) return;
    m_signalWaiter = std::thread([this] {
        const sigset_t awaited = terminationSignals();
        for (;;) {
            int signal = 0;
            if (sigwait(&awaited, &signal) != 0) continue;
            if (m_exiting) return;
            CallAfter([] { closeMainWindow(); });
        }
    });
}

void firstApp::StopWaitingForSignals() {
    if (!m_signalWaiter.joinable()) return;
    m_exiting = true;
    pthread_kill(m_signalWaiter.native_handle(), SIGHUP);
    m_signalWaiter.join();
}

void firstApp::HoldTerminationSignals() {
    const sigset_t held = terminationSignals();
    pthread_sigmask(SIG_BLOCK, &held, nullptr);
}

int firstApp::OnExit() {
    // Detached workers still run library code after their objects are gone;
    // the process must not unload it under them.
    waitForWorkersToExit();
    StopWaitingForSignals();
    return wxApp::OnExit();
}
