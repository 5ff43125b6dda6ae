#pragma once

#include <wx/dialog.h>

class wxButton;
class wxCheckBox;
class wxComboBox;
class wxDirDialog;
class wxInitDialogEvent;
class wxPanel;
class wxSizer;
class wxSpinButton;
class wxSpinCtrl;
class wxSpinEvent;
class wxStaticText;
class wxTextCtrl;

// The settings dialog: the folder books go to, the book format, whether
// completed tasks leave the list by themselves, how many tasks download at
// once, whether complete books are checked for new chapters at start, and
// how many connections a site gets at most. It shows the current settings when its modal show begins and
// writes the changed ones back (and saves them) when the user confirms.
class SysConfigDialog : public wxDialog {
public:
    explicit SysConfigDialog(wxWindow* parent);

    // Handlers, bound at run time by the constructor.
    void OnBrowse(wxCommandEvent& event);
    void OnSpin(wxSpinEvent& event);
    void OnOk(wxCommandEvent& event);
    void OnInit(wxInitDialogEvent& event);

    static const long ID_STATICTEXT1;
    static const long ID_TEXTCTRL1;
    static const long ID_BUTTON1;
    static const long ID_PANEL1;
    static const long ID_STATICTEXT2;
    static const long ID_COMBOBOX1;
    static const long ID_PANEL2;
    static const long ID_CHECKBOX1;
    static const long ID_PANEL3;
    static const long ID_STATICTEXT3;
    static const long ID_TEXTCTRL2;
    static const long ID_SPINBUTTON1;
    static const long ID_PANEL4;
    static const long ID_PANEL5;
    static const long ID_PANEL6;
    static const long ID_CHECKBOX2;
    static const long ID_PANEL7;
    static const long ID_STATICTEXT4;
    static const long ID_SPINCTRL1;

private:
    wxPanel* AddRow(wxSizer* rows, long id, const char* name, int sizerFlags, int border);
    void BuildFolderRow(wxSizer* rows);
    void BuildFormatRow(wxSizer* rows);
    void BuildAutoCleanRow(wxSizer* rows);
    void BuildTaskCountRow(wxSizer* rows);
    void BuildCheckUpdatesRow(wxSizer* rows);
    void BuildConnectionsRow(wxSizer* rows);
    void BuildButtonRow(wxSizer* rows);
    void ShowTaskCount(int count);
    // Writes the controls' values into the settings; true when any changed.
    bool StoreChangedSettings();

    wxPanel* m_folderRow = nullptr;
    wxStaticText* m_folderLabel = nullptr;
    wxTextCtrl* m_folderText = nullptr;
    wxButton* m_browseButton = nullptr;
    wxPanel* m_formatRow = nullptr;
    wxStaticText* m_formatLabel = nullptr;
    wxComboBox* m_formatBox = nullptr;
    wxPanel* m_autoCleanRow = nullptr;
    wxCheckBox* m_autoCleanBox = nullptr;
    wxPanel* m_taskCountRow = nullptr;
    wxStaticText* m_taskCountLabel = nullptr;
    wxTextCtrl* m_taskCountText = nullptr;
    wxSpinButton* m_taskCountSpin = nullptr;
    wxPanel* m_checkUpdatesRow = nullptr;
    wxCheckBox* m_checkUpdatesBox = nullptr;
    wxPanel* m_connectionsRow = nullptr;
    wxStaticText* m_connectionsLabel = nullptr;
    wxSpinCtrl* m_connectionsSpin = nullptr;
    wxPanel* m_buttonRow = nullptr;
    wxButton* m_okButton = nullptr;
    wxButton* m_cancelButton = nullptr;
    wxDirDialog* m_folderChooser = nullptr;
};
