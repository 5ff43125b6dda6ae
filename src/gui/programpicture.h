#pragma once

#include <wx/bitmap.h>
#include <wx/icon.h>

// The program's 128 × 128 picture (src/gui/tomeferry.xpm): the window icon and
// the picture of the about dialog.
wxBitmap programPicture();
wxIcon programIcon();
