// Test main of the window tests: the toolkit started on a real (virtual)
// display, no main window of its own — each test opens and closes the
// windows it needs — and a scratch HOME.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include "gui/firstapp.h"
#include "net/sitegate.h"
#include "net/threadexit.h"
#include "script/scriptruntime.h"
#include "support/guitest.h"
#include "support/sandbox.h"

namespace {

// Gates remember how a site behaved; one test's site is not the next one's.
class FreshSiteGates : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { SiteGates::reset(); }
};

// The program's application class, minus the main window that its start-up
// opens: tests open their windows themselves.
class GuiTestApp : public firstApp {
public:
    bool OnInit() override { return true; }
};

// The toolkit's assertions (and a wxTEST_DIALOG expectation that is not
// met) fail the test instead of opening a modal box that nobody answers.
void failOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
    const std::string what = (file + ":" + wxString::Format("%d", line) + " " + func + ": " +
                              cond + " " + msg)
                                 .utf8_string();
    ADD_FAILURE() << "toolkit assertion: " << what;
    throw std::runtime_error(what);
}

}  // namespace

int main(int argc, char** argv) {
    // As the program's main does: a termination signal goes to the
    // application's own waiting thread, never to another.
    firstApp::HoldTerminationSignals();
    ::testing::InitGoogleTest(&argc, argv);
    // Back-off waits in milliseconds instead of seconds, here and in the
    // programs tests start; every test begins with the sites' gates fresh.
    setenv("TOMEFERRY_BACKOFF_UNIT_MS", "1", 1);
    setBackOffUnit(std::chrono::milliseconds(1));
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshSiteGates);
    // No test reaches a real site: transfers go to a closed loopback port
    // unless a test starts the simulated sites.
    setenv("http_proxy", GuiTest::NowhereProxy, 1);
    // GTK's own settings (the folder chooser writes some) stay in memory:
    // no session bus is needed, and the user's are not touched.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    const std::string home = Sandbox::makeScratchFolder("gui-home");
    setenv("HOME", home.c_str(), 1);
    // GLib reads where its data (recently used files) goes only once: a
    // folder that outlives every test's own HOME.
    const std::string data = home + "/.local/share";
    std::filesystem::create_directories(data);
    setenv("XDG_DATA_HOME", data.c_str(), 1);

    ScriptRuntime scripts;
    wxApp::SetInstance(new GuiTestApp);
    if (!wxEntryStart(argc, argv)) return 2;
    wxSetAssertHandler(failOnAssert);
    if (!wxTheApp->CallOnInit()) return 2;
    ModalDialogs modalDialogs;
    modalDialogs.Register();
    int rc = RUN_ALL_TESTS();
    waitForWorkersToExit();
    modalDialogs.Unregister();
    wxEntryCleanup();
    Sandbox::removeTree(home);
    return rc;
}
