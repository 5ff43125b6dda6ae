// The program's entry point: the toolkit's main, running firstApp.
#include <wx/init.h>

#include "gui/firstapp.h"
#include "script/scriptruntime.h"

wxIMPLEMENT_APP_NO_MAIN(firstApp);

int main(int argc, char** argv) {
    firstApp::HoldTerminationSignals();
    ScriptRuntime scripts;
    return wxEntry(argc, argv);
}
