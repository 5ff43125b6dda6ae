#include "gui/aboutdialog.h"

#include <wx/button.h>
#include <wx/generic/statbmpg.h>
#include <wx/hyperlink.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

const long AboutDialog::ID_STATICBITMAP1 = wxNewId();
const long AboutDialog::ID_PANEL1 = wxNewId();
const long AboutDialog::ID_STATICTEXT1 = wxNewId();
const long AboutDialog::ID_HYPERLINKCTRL2 = wxNewId();
const long AboutDialog::ID_PANEL2 = wxNewId();

AboutDialog::AboutDialog(wxWindow* parent, wxWindowID id) {
    Create(parent, id, _(L"关于..."), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE,
           "wxID_ANY");
    SetClientSize(wxSize(393, 170));
    wxBoxSizer* columns = new wxBoxSizer(wxHORIZONTAL);
    BuildPicturePanel(columns);
    BuildTextPanel(columns);
    // Laid out within the fixed client size, not fitted to the sizer.
    SetSizer(columns);
    Layout();
}

void AboutDialog::BuildPicturePanel(wxSizer* columns) {
    m_picturePanel = new wxPanel(this, ID_PANEL1, wxDefaultPosition, wxDefaultSize,
                                 wxTAB_TRAVERSAL, "ID_PANEL1");
    wxBoxSizer* stack = new wxBoxSizer(wxVERTICAL);
    // The toolkit's own picture control here shows a larger picture cut to
    // the control's size; the generic one scales it to fit, so the whole
    // 128 × 128 picture shows in the 112 × 87 control.
    wxGenericStaticBitmap* picture = new wxGenericStaticBitmap(
        m_picturePanel, ID_STATICBITMAP1, wxNullBitmap, wxDefaultPosition, wxSize(112, 87),
        wxSIMPLE_BORDER, "ID_STATICBITMAP1");
    picture->SetScaleMode(wxStaticBitmapBase::Scale_AspectFit);
    m_picture = picture;
    stack->Add(m_picture, 1, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);
    m_okButton = new wxButton(m_picturePanel, wxID_OK, _("OK"), wxDefaultPosition,
                              wxDefaultSize, 0, wxDefaultValidator, "wxID_OK");
    stack->Add(m_okButton, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 5);
    m_picturePanel->SetSizer(stack);
    stack->Fit(m_picturePanel);
    stack->SetSizeHints(m_picturePanel);
    columns->Add(m_picturePanel, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
}

void AboutDialog::BuildTextPanel(wxSizer* columns) {
    m_textPanel = new wxPanel(this, ID_PANEL2, wxDefaultPosition, wxDefaultSize,
                              wxTAB_TRAVERSAL, "ID_PANEL2");
    wxFlexGridSizer* lines = new wxFlexGridSizer(0, 1, 0, 0);
    m_nameText = new wxStaticText(m_textPanel, ID_STATICTEXT1, "Tomeferry " TOMEFERRY_VERSION,
                                  wxDefaultPosition, wxDefaultSize, 0, "ID_STATICTEXT1");
    lines->Add(m_nameText, 1, wxALL | wxALIGN_CENTER, 5);
    m_homeLink = new wxHyperlinkCtrl(m_textPanel, ID_HYPERLINKCTRL2, _(L"访问主页了解最新消息"),
                                     HomePageAddress, wxDefaultPosition, wxDefaultSize,
                                     wxHL_CONTEXTMENU | wxHL_ALIGN_LEFT | wxNO_BORDER,
                                     "ID_HYPERLINKCTRL2");
    lines->Add(m_homeLink, 1, wxALL | wxALIGN_CENTER, 5);
    m_textPanel->SetSizer(lines);
    lines->Fit(m_textPanel);
    lines->SetSizeHints(m_textPanel);
    columns->Add(m_textPanel, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
}
