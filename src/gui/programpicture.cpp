#include "gui/programpicture.h"

#include "gui/tomeferry.xpm"

wxBitmap programPicture() { return wxBitmap(tomeferry_xpm); }

wxIcon programIcon() { return wxIcon(tomeferry_xpm); }
