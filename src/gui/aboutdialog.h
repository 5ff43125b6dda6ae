#pragma once

#include <wx/dialog.h>

class wxButton;
class wxHyperlinkCtrl;
class wxPanel;
class wxStaticBitmapBase;
class wxSizer;
class wxStaticText;

// The maker's home page, behind the main window's link and the about
// dialog's link.
constexpr const char* HomePageAddress = "http://www.tomeferry.org/";

// The about dialog: the program's picture and an OK button on the left, the
// product name with its version and a link to the home page on the right.
// The opener sets the picture, shows the dialog modally and destroys it.
class AboutDialog : public wxDialog {
public:
    AboutDialog(wxWindow* parent, wxWindowID id = -1);

    // The picture control; empty until the opener sets the picture, which
    // it shows whole, scaled to fit the control.
    wxStaticBitmapBase* Picture() const { return m_picture; }

    static const long ID_STATICBITMAP1;
    static const long ID_PANEL1;
    static const long ID_STATICTEXT1;
    static const long ID_HYPERLINKCTRL2;
    static const long ID_PANEL2;

private:
    void BuildPicturePanel(wxSizer* columns);
    void BuildTextPanel(wxSizer* columns);

    wxPanel* m_picturePanel = nullptr;
    wxStaticBitmapBase* m_picture = nullptr;
    wxButton* m_okButton = nullptr;
    wxPanel* m_textPanel = nullptr;
    wxStaticText* m_nameText = nullptr;
    wxHyperlinkCtrl* m_homeLink = nullptr;
};
