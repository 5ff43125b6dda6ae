#pragma once

#include <wx/dialog.h>

class wxButton;
class wxCheckBox;
class wxChoice;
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
// how many connections a site gets at most, how plain-text books are
// encoded, whether books are converted between Simplified and Traditional
// characters, and the proxy requests go through. It shows the current
// settings when its modal show begins and writes the changed ones back (and
// saves them) when the user confirms; a proxy address it cannot use keeps
// the dialog open with the reason.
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
    static const long ID_PANEL8;
    static const long ID_STATICTEXT5;
    static const long ID_CHOICE1;
    static const long ID_PANEL9;
    static const long ID_STATICTEXT6;
    static const long ID_CHOICE2;
    static const long ID_PANEL10;
    static const long ID_STATICTEXT7;
    static const long ID_TEXTCTRL3;

private:
    wxPanel* AddRow(wxSizer* rows, long id, const char* name, int sizerFlags, int border);
    void BuildFolderRow(wxSizer* rows);
    void BuildFormatRow(wxSizer* rows);
    void BuildAutoCleanRow(wxSizer* rows);
    void BuildTaskCountRow(wxSizer* rows);
    void BuildCheckUpdatesRow(wxSizer* rows);
    void BuildConnectionsRow(wxSizer* rows);
    void BuildEncodingRow(wxSizer* rows);
    void BuildConversionRow(wxSizer* rows);
    void BuildProxyRow(wxSizer* rows);
    // A row of a label and a list of choices.
    wxChoice* BuildChoiceRow(wxSizer* rows, long rowId, const char* rowName, long labelId,
                             const char* labelName, const wchar_t* label, long choiceId,
                             const char* choiceName, const wxArrayString& choices);
    void BuildButtonRow(wxSizer* rows);
    void ShowTaskCount(int count);
    // Writes the controls' values into the settings; true when any changed.
    bool StoreChangedSettings();
    // The proxy the field asks for: the stored one while it shows that one
    // masked, else the field's text.
    wxString ProxyFromField() const;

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
    wxChoice* m_encodingChoice = nullptr;
    wxChoice* m_conversionChoice = nullptr;
    wxTextCtrl* m_proxyText = nullptr;
    wxPanel* m_buttonRow = nullptr;
    wxButton* m_okButton = nullptr;
    wxButton* m_cancelButton = nullptr;
    wxDirDialog* m_folderChooser = nullptr;
};
