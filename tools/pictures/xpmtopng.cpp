// xpmtopng: writes the program's picture as a PNG file, for the desktop
// entry's icon, at its own size or scaled down to SIZE×SIZE (the sizes of
// the hicolor icon theme). The build runs it, so the installed icons are
// always the picture the program itself shows.
//
//   xpmtopng OUTPUT.png [SIZE]
#include <cstdlib>
#include <iostream>

#include <wx/image.h>
#include <wx/init.h>

#include "gui/tomeferry.xpm"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: xpmtopng OUTPUT.png [SIZE]\n";
        return 2;
    }
    const int size = argc == 3 ? std::atoi(argv[2]) : 0;
    wxInitializer init;
    if (!init.IsOk()) return 1;
    wxImage::AddHandler(new wxPNGHandler);
    wxImage picture(tomeferry_xpm);
    if (picture.IsOk() && size > 0 && size != picture.GetWidth())
        picture.Rescale(size, size, wxIMAGE_QUALITY_HIGH);
    if (!picture.IsOk() || !picture.SaveFile(wxString::FromUTF8(argv[1]), wxBITMAP_TYPE_PNG)) {
        std::cerr << "xpmtopng: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
