// xpmtopng: writes the program's picture as a PNG file, for the desktop
// entry's icon. The build runs it, so the installed icon is always the
// picture the program itself shows.
//
//   xpmtopng OUTPUT.png
#include <iostream>

#include <wx/image.h>
#include <wx/init.h>

#include "gui/tomeferry.xpm"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: xpmtopng OUTPUT.png\n";
        return 2;
    }
    wxInitializer init;
    if (!init.IsOk()) return 1;
    wxImage::AddHandler(new wxPNGHandler);
    wxImage picture(tomeferry_xpm);
    if (!picture.IsOk() || !picture.SaveFile(wxString::FromUTF8(argv[1]), wxBITMAP_TYPE_PNG)) {
        std::cerr << "xpmtopng: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
