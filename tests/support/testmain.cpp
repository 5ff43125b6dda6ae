// Headless test main: wxBase initialised without a display, HOME pointed at a
// scratch folder so that no test touches the user's real data folder.
#include <chrono>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <wx/init.h>

#include "net/cookiejar.h"
#include "net/sitegate.h"
#include "net/threadexit.h"
#include "script/scriptruntime.h"
#include "script/sourcestate.h"
#include "sites/cengin.h"
#include "support/sandbox.h"

namespace {

// Gates remember how a site behaved, jars and states what a source kept;
// one test's site is not the next one's.
class FreshSiteGates : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        SiteGates::reset();
        CookieJar::reset();
        SourceState::reset();
    }
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Back-off waits in milliseconds instead of seconds, here and in the
    // programs tests start; every test begins with the sites' gates fresh.
    setenv("TOMEFERRY_BACKOFF_UNIT_MS", "1", 1);
    setBackOffUnit(std::chrono::milliseconds(1));
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshSiteGates);
    std::string home = Sandbox::makeScratchFolder("home");
    setenv("HOME", home.c_str(), 1);
    wxInitializer init;
    if (!init.IsOk()) return 2;
    ScriptRuntime scripts;
    CEngin::globalInit();
    int rc = RUN_ALL_TESTS();
    waitForWorkersToExit();
    CEngin::globalCleanup();
    Sandbox::removeTree(home);
    return rc;
}
