// The program's entry point: the toolkit's main, running firstApp.
#include <cstdio>
#include <cstring>

#include <wx/init.h>

#include "gui/firstapp.h"
#include "script/scriptruntime.h"

wxIMPLEMENT_APP_NO_MAIN(firstApp);

int main(int argc, char** argv) {
    // Asked of the program by scripts and package tools, often without a
    // display: answered before the toolkit starts.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("tomeferry %s\n", TOMEFERRY_VERSION);
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("Usage: tomeferry [--version | --help]\n"
                    "Finds web novels on Chinese novel sites and downloads them into books.\n"
                    "Opens the window; tomeferry-cli does the same from a shell.\n");
        return 0;
    }
    firstApp::HoldTerminationSignals();
    ScriptRuntime scripts;
    return wxEntry(argc, argv);
}
