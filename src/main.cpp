// The program's entry point: the toolkit's main, running firstApp.
#include "firstapp.h"

wxIMPLEMENT_APP(firstApp);
