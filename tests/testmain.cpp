// Headless test main: wxBase initialised without a display, HOME pointed at a
// scratch folder so that no test touches the user's real data folder.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <wx/init.h>

#include "cengin.h"
#include "sandbox.h"
#include "threadexit.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string home = Sandbox::makeScratchFolder("home");
    setenv("HOME", home.c_str(), 1);
    wxInitializer init;
    if (!init.IsOk()) return 2;
    CEngin::globalInit();
    int rc = RUN_ALL_TESTS();
    waitForWorkersToExit();
    CEngin::globalCleanup();
    Sandbox::removeTree(home);
    return rc;
}
