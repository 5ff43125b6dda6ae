// tomeferry-cli: the core driven from the command line (see CliApp).
#include <cstdio>
#include <iostream>

#include <wx/init.h>

#include "cli/cliapp.h"
#include "cli/clierror.h"
#include "cli/clisignals.h"
#include "net/threadexit.h"
#include "script/scriptruntime.h"
#include "sites/cengin.h"

int main(int argc, char** argv) {
    // Before any thread exists, so that every thread holds them back.
    CliSignals::hold();
    wxInitializer wx;
    if (!wx.IsOk()) {
        std::fputs("tomeferry-cli: wxWidgets could not start\n", stderr);
        return CliExit::Failed;
    }
    try {
        CEngin::globalInit();
    } catch (int) {
        std::fputs("tomeferry-cli: the network library could not start\n", stderr);
        return CliExit::Failed;
    }
    ScriptRuntime scripts;
    int status;
    {
        CliSignals signals;
        status = CliApp(std::cout, std::cerr, signals).run(argc, argv);
        std::cout.flush();
    }
    // Detached workers still run library code after their objects are gone.
    waitForWorkersToExit();
    CEngin::globalCleanup();
    return status;
}
