// The program's entry point: the toolkit's main, running firstApp.
#include <wx/init.h>

#include "gui/firstapp.h"

wxIMPLEMENT_APP_NO_MAIN(firstApp);

int main(int argc, char** argv) {
    firstApp::HoldTerminationSignals();
    return wxEntry(argc, argv);
}
