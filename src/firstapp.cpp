#include "firstapp.h"

#include <csignal>

#include <wx/image.h>

#include "firstframe.h"
#include "threadexit.h"

namespace {

void closeMainWindow(int) {
    if (wxTheApp == nullptr) return;
    if (wxWindow* top = wxTheApp->GetTopWindow()) top->Close();
}

}  // namespace

bool firstApp::OnInit() {
    wxInitAllImageHandlers();
    CloseOnTerminationSignals();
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
    return true;
}

void firstApp::CloseOnTerminationSignals() {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) SetSignalHandler(signal, closeMainWindow);
}

int firstApp::OnExit() {
    // Detached workers still run library code after their objects are gone;
    // the process must not unload it under them.
    waitForWorkersToExit();
    return wxApp::OnExit();
}
