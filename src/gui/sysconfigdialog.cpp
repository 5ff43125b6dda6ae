#include "gui/sysconfigdialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dirdlg.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/spinbutt.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "gui/firstframe.h"
#include "net/sitegate.h"
#include "store/settings.h"
#include "tasks/tasklist.h"

const long SysConfigDialog::ID_STATICTEXT1 = wxNewId();
const long SysConfigDialog::ID_TEXTCTRL1 = wxNewId();
const long SysConfigDialog::ID_BUTTON1 = wxNewId();
const long SysConfigDialog::ID_PANEL1 = wxNewId();
const long SysConfigDialog::ID_STATICTEXT2 = wxNewId();
const long SysConfigDialog::ID_COMBOBOX1 = wxNewId();
const long SysConfigDialog::ID_PANEL2 = wxNewId();
const long SysConfigDialog::ID_CHECKBOX1 = wxNewId();
const long SysConfigDialog::ID_PANEL3 = wxNewId();
const long SysConfigDialog::ID_STATICTEXT3 = wxNewId();
const long SysConfigDialog::ID_TEXTCTRL2 = wxNewId();
const long SysConfigDialog::ID_SPINBUTTON1 = wxNewId();
const long SysConfigDialog::ID_PANEL4 = wxNewId();
const long SysConfigDialog::ID_PANEL5 = wxNewId();
const long SysConfigDialog::ID_PANEL6 = wxNewId();
const long SysConfigDialog::ID_CHECKBOX2 = wxNewId();
const long SysConfigDialog::ID_PANEL7 = wxNewId();
const long SysConfigDialog::ID_STATICTEXT4 = wxNewId();
const long SysConfigDialog::ID_SPINCTRL1 = wxNewId();
const long SysConfigDialog::ID_PANEL8 = wxNewId();
const long SysConfigDialog::ID_STATICTEXT5 = wxNewId();
const long SysConfigDialog::ID_CHOICE1 = wxNewId();
const long SysConfigDialog::ID_PANEL9 = wxNewId();
const long SysConfigDialog::ID_STATICTEXT6 = wxNewId();
const long SysConfigDialog::ID_CHOICE2 = wxNewId();
const long SysConfigDialog::ID_PANEL10 = wxNewId();
const long SysConfigDialog::ID_STATICTEXT7 = wxNewId();
const long SysConfigDialog::ID_TEXTCTRL3 = wxNewId();

namespace {

// Flags of a control in a row: every side bordered, centred across the row.
// (A horizontal box sizer centres along its own direction by proportion
// alone, so only the vertical centring is given.)
constexpr int CentredInRow = wxALL | wxALIGN_CENTER_VERTICAL;

// Grows a control given a fixed size to at least what the toolkit needs to
// draw it: the browse button's 26 pixels cannot hold "..." with this
// toolkit's button padding, nor 14 pixels the check box's indicator.
void atLeastToolkitMinimum(wxWindow* control) {
    wxSize size = control->GetMinSize();
    size.IncTo(control->GetBestSize());
    control->SetMinSize(size);
    control->SetSize(size);
}

// The settings' words in the order of their choices in the dialog.
const char* const EncodingWords[] = {"gbk", "gb18030", "utf-8"};
const wchar_t* const EncodingNames[] = {L"GBK", L"GB18030", L"UTF-8"};
const char* const ConversionWords[] = {"none", "s", "t", "tw", "hk"};
const wchar_t* const ConversionNames[] = {L"不转换", L"繁体转简体", L"简体转繁体",
                                          L"简体转繁体（台湾）", L"简体转繁体（香港）"};

template <size_t N>
wxArrayString choiceNames(const wchar_t* const (&names)[N]) {
    wxArrayString list;
    for (const wchar_t* name : names) list.Add(name);
    return list;
}

template <size_t N>
int choiceOf(const wxString& word, const char* const (&words)[N]) {
    for (size_t i = 0; i < N; ++i)
        if (word == words[i]) return static_cast<int>(i);
    return 0;
}

template <size_t N>
wxString wordOf(int choice, const char* const (&words)[N]) {
    return choice >= 0 && choice < static_cast<int>(N) ? words[choice] : words[0];
}

}  // namespace

SysConfigDialog::SysConfigDialog(wxWindow* parent) {
    Create(parent, wxID_ANY, _(L" 设置"), wxDefaultPosition, wxDefaultSize,
           wxDEFAULT_DIALOG_STYLE, "wxID_ANY");
    wxBoxSizer* rows = new wxBoxSizer(wxVERTICAL);
    BuildFolderRow(rows);
    BuildFormatRow(rows);
    BuildAutoCleanRow(rows);
    BuildTaskCountRow(rows);
    BuildCheckUpdatesRow(rows);
    BuildConnectionsRow(rows);
    BuildEncodingRow(rows);
    BuildConversionRow(rows);
    BuildProxyRow(rows);
    BuildButtonRow(rows);
    m_folderChooser = new wxDirDialog(this, _(L"图书保存到文件夹"), wxEmptyString,
                                      wxCAPTION | wxSYSTEM_MENU | wxRESIZE_BORDER,
                                      wxDefaultPosition, wxDefaultSize, "wxDirDialog");
    SetSizer(rows);
    rows->Fit(this);
    rows->SetSizeHints(this);

    Bind(wxEVT_BUTTON, &SysConfigDialog::OnBrowse, this, ID_BUTTON1);
    Bind(wxEVT_SPIN, &SysConfigDialog::OnSpin, this, ID_SPINBUTTON1);
    Bind(wxEVT_BUTTON, &SysConfigDialog::OnOk, this, wxID_OK);
    Bind(wxEVT_INIT_DIALOG, &SysConfigDialog::OnInit, this);
}

// A row panel added to the dialog's column; its own sizer is set and fitted
// once its controls are in (finishRow).
wxPanel* SysConfigDialog::AddRow(wxSizer* rows, long id, const char* name, int sizerFlags,
                                int border) {
    wxPanel* row =
        new wxPanel(this, id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, name);
    rows->Add(row, 1, sizerFlags, border);
    return row;
}

namespace {

void finishRow(wxPanel* row, wxSizer* controls) {
    row->SetSizer(controls);
    controls->Fit(row);
    controls->SetSizeHints(row);
}

}  // namespace

void SysConfigDialog::BuildFolderRow(wxSizer* rows) {
    m_folderRow = AddRow(rows, ID_PANEL1, "ID_PANEL1", wxALL | wxALIGN_CENTER_HORIZONTAL, 2);
    wxBoxSizer* controls = new wxBoxSizer(wxHORIZONTAL);
    m_folderLabel = new wxStaticText(m_folderRow, ID_STATICTEXT1, _(L"图书保存到："),
                                     wxDefaultPosition, wxDefaultSize, 0, "ID_STATICTEXT1");
    controls->Add(m_folderLabel, 0, CentredInRow, 5);
    m_folderText = new wxTextCtrl(m_folderRow, ID_TEXTCTRL1, _("Text"), wxDefaultPosition,
                                  wxSize(175, 22), 0, wxDefaultValidator, "ID_TEXTCTRL1");
    controls->Add(m_folderText, 0, CentredInRow, 5);
    m_browseButton = new wxButton(m_folderRow, ID_BUTTON1, _("..."), wxDefaultPosition,
                                  wxSize(26, 21), 0, wxDefaultValidator, "ID_BUTTON1");
    atLeastToolkitMinimum(m_browseButton);
    controls->Add(m_browseButton, 0, CentredInRow, 5);
    finishRow(m_folderRow, controls);
}

void SysConfigDialog::BuildFormatRow(wxSizer* rows) {
    m_formatRow = AddRow(rows, ID_PANEL2, "ID_PANEL2", wxALL | wxEXPAND, 2);
    wxBoxSizer* controls = new wxBoxSizer(wxHORIZONTAL);
    m_formatLabel = new wxStaticText(m_formatRow, ID_STATICTEXT2, _(L"图书保存为："),
                                     wxDefaultPosition, wxDefaultSize, 0, "ID_STATICTEXT2");
    controls->Add(m_formatLabel, 0, CentredInRow, 5);
    m_formatBox = new wxComboBox(m_formatRow, ID_COMBOBOX1, wxEmptyString, wxDefaultPosition,
                                 wxSize(123, 22), 0, nullptr, 0, wxDefaultValidator,
                                 "ID_COMBOBOX1");
    m_formatBox->Append(_(L"纯文本"));
    m_formatBox->Append(_("epub"));
    m_formatBox->SetSelection(0);
    controls->Add(m_formatBox, 0, CentredInRow, 5);
    finishRow(m_formatRow, controls);
}

void SysConfigDialog::BuildAutoCleanRow(wxSizer* rows) {
    m_autoCleanRow = AddRow(rows, ID_PANEL3, "ID_PANEL3", wxALL | wxALIGN_CENTER_HORIZONTAL, 2);
    wxBoxSizer* controls = new wxBoxSizer(wxHORIZONTAL);
    m_autoCleanBox = new wxCheckBox(m_autoCleanRow, ID_CHECKBOX1, _(L"自动删除已完成任务"),
                                    wxDefaultPosition, wxSize(152, 14), 0, wxDefaultValidator,
                                    "ID_CHECKBOX1");
    m_autoCleanBox->SetValue(false);
    atLeastToolkitMinimum(m_autoCleanBox);
    controls->Add(m_autoCleanBox, 1, CentredInRow, 5);
    finishRow(m_autoCleanRow, controls);
}

void SysConfigDialog::BuildTaskCountRow(wxSizer* rows) {
    m_taskCountRow = AddRow(rows, ID_PANEL4, "ID_PANEL4", wxALL | wxALIGN_CENTER_HORIZONTAL, 2);
    wxBoxSizer* controls = new wxBoxSizer(wxHORIZONTAL);
    m_taskCountLabel = new wxStaticText(m_taskCountRow, ID_STATICTEXT3, _(L"同时下载任务数："),
                                        wxDefaultPosition, wxDefaultSize, 0, "ID_STATICTEXT3");
    controls->Add(m_taskCountLabel, 1, CentredInRow, 5);
    m_taskCountText = new wxTextCtrl(m_taskCountRow, ID_TEXTCTRL2, _("Text"), wxDefaultPosition,
                                     wxSize(43, 22), wxTE_READONLY, wxDefaultValidator,
                                     "ID_TEXTCTRL2");
    controls->Add(m_taskCountText, 0, CentredInRow, 5);
    m_taskCountSpin = new wxSpinButton(m_taskCountRow, ID_SPINBUTTON1, wxDefaultPosition,
                                       wxDefaultSize, wxSP_VERTICAL | wxSP_ARROW_KEYS,
                                       "ID_SPINBUTTON1");
    m_taskCountSpin->SetValue(4);
    m_taskCountSpin->SetRange(1, 8);
    controls->Add(m_taskCountSpin, 0, CentredInRow, 5);
    finishRow(m_taskCountRow, controls);
}

// New settings go here, above the OK/取消 row, so that every control the
// dialog had keeps its place and only that row moves down.
void SysConfigDialog::BuildCheckUpdatesRow(wxSizer* rows) {
    m_checkUpdatesRow = AddRow(rows, ID_PANEL6, "ID_PANEL6", wxALL | wxALIGN_CENTER_HORIZONTAL, 2);
    wxBoxSizer* controls = new wxBoxSizer(wxHORIZONTAL);
    m_checkUpdatesBox = new wxCheckBox(m_checkUpdatesRow, ID_CHECKBOX2, _(L"启动时检查更新"),
                                       wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                                       "ID_CHECKBOX2");
    m_checkUpdatesBox->SetValue(false);
    controls->Add(m_checkUpdatesBox, 1, CentredInRow, 5);
    finishRow(m_checkUpdatesRow, controls);
}

void SysConfigDialog::BuildConnectionsRow(wxSizer* rows) {
    m_connectionsRow =
        AddRow(rows, ID_PANEL7, "ID_PANEL7", wxALL | wxALIGN_CENTER_HORIZONTAL, 2);
    wxBoxSizer* controls = new wxBoxSizer(wxHORIZONTAL);
    m_connectionsLabel = new wxStaticText(m_connectionsRow, ID_STATICTEXT4, _(L"每个网站最多连接数："),
                                          wxDefaultPosition, wxDefaultSize, 0, "ID_STATICTEXT4");
    controls->Add(m_connectionsLabel, 1, CentredInRow, 5);
    m_connectionsSpin = new wxSpinCtrl(m_connectionsRow, ID_SPINCTRL1, wxEmptyString,
                                       wxDefaultPosition, wxDefaultSize,
                                       wxSP_ARROW_KEYS | wxALIGN_RIGHT, 1, 8, 4, "ID_SPINCTRL1");
    controls->Add(m_connectionsSpin, 0, CentredInRow, 5);
    finishRow(m_connectionsRow, controls);
}

wxChoice* SysConfigDialog::BuildChoiceRow(wxSizer* rows, long rowId, const char* rowName,
                                          long labelId, const char* labelName,
                                          const wchar_t* label, long choiceId,
                                          const char* choiceName,
                                          const wxArrayString& choices) {
    wxPanel* row = AddRow(rows, rowId, rowName, wxALL | wxALIGN_CENTER_HORIZONTAL, 2);
    wxBoxSizer* controls = new wxBoxSizer(wxHORIZONTAL);
    controls->Add(new wxStaticText(row, labelId, label, wxDefaultPosition, wxDefaultSize, 0,
                                   labelName),
                  1, CentredInRow, 5);
    wxChoice* choice = new wxChoice(row, choiceId, wxDefaultPosition, wxDefaultSize, choices, 0,
                                    wxDefaultValidator, choiceName);
    choice->SetSelection(0);
    controls->Add(choice, 0, CentredInRow, 5);
    finishRow(row, controls);
    return choice;
}

void SysConfigDialog::BuildEncodingRow(wxSizer* rows) {
    m_encodingChoice =
        BuildChoiceRow(rows, ID_PANEL8, "ID_PANEL8", ID_STATICTEXT5, "ID_STATICTEXT5",
                       L"文本编码：", ID_CHOICE1, "ID_CHOICE1", choiceNames(EncodingNames));
}

void SysConfigDialog::BuildConversionRow(wxSizer* rows) {
    m_conversionChoice =
        BuildChoiceRow(rows, ID_PANEL9, "ID_PANEL9", ID_STATICTEXT6, "ID_STATICTEXT6",
                       L"简繁转换：", ID_CHOICE2, "ID_CHOICE2", choiceNames(ConversionNames));
}

void SysConfigDialog::BuildProxyRow(wxSizer* rows) {
    wxPanel* row = AddRow(rows, ID_PANEL10, "ID_PANEL10", wxALL | wxALIGN_CENTER_HORIZONTAL, 2);
    wxBoxSizer* controls = new wxBoxSizer(wxHORIZONTAL);
    controls->Add(new wxStaticText(row, ID_STATICTEXT7, _(L"代理："), wxDefaultPosition,
                                   wxDefaultSize, 0, "ID_STATICTEXT7"),
                  0, CentredInRow, 5);
    m_proxyText = new wxTextCtrl(row, ID_TEXTCTRL3, wxEmptyString, wxDefaultPosition,
                                 wxSize(175, 22), 0, wxDefaultValidator, "ID_TEXTCTRL3");
    m_proxyText->SetHint("http://127.0.0.1:8080");
    controls->Add(m_proxyText, 0, CentredInRow, 5);
    finishRow(row, controls);
}

void SysConfigDialog::BuildButtonRow(wxSizer* rows) {
    m_buttonRow = AddRow(rows, ID_PANEL5, "ID_PANEL5", wxALL | wxALIGN_CENTER_HORIZONTAL, 5);
    wxBoxSizer* controls = new wxBoxSizer(wxHORIZONTAL);
    m_okButton = new wxButton(m_buttonRow, wxID_OK, _(L"&O.确定"), wxDefaultPosition,
                              wxDefaultSize, 0, wxDefaultValidator, "wxID_OK");
    m_okButton->SetDefault();
    controls->Add(m_okButton, 1, CentredInRow, 5);
    m_cancelButton = new wxButton(m_buttonRow, wxID_CANCEL, _(L"&C.取消"), wxDefaultPosition,
                                  wxDefaultSize, 0, wxDefaultValidator, "wxID_CANCEL");
    controls->Add(m_cancelButton, 1, CentredInRow, 5);
    finishRow(m_buttonRow, controls);
}

void SysConfigDialog::ShowTaskCount(int count) {
    m_taskCountText->SetValue(wxString::Format("%d", count));
}

void SysConfigDialog::OnInit(wxInitDialogEvent& event) {
    m_folderText->SetValue(SaveTo);
    // A format outside the list (a hand-edited file) selects nothing rather
    // than asking the combo box for an item it does not have.
    if (SaveFormat >= 0 && SaveFormat < static_cast<long>(m_formatBox->GetCount()))
        m_formatBox->SetSelection(static_cast<int>(SaveFormat));
    else
        m_formatBox->SetSelection(wxNOT_FOUND);
    m_autoCleanBox->SetValue(AutoClean);
    m_checkUpdatesBox->SetValue(CheckUpdatesAtStart);
    m_connectionsSpin->SetValue(static_cast<int>(MaxConnections));
    m_encodingChoice->SetSelection(choiceOf(TextEncoding, EncodingWords));
    m_conversionChoice->SetSelection(choiceOf(ChineseConversion, ConversionWords));
    // The password is never shown; the masked address left as it is keeps it.
    m_proxyText->SetValue(proxyForDisplay(Proxy));
    m_taskCountSpin->SetValue(static_cast<int>(TaskCount));
    ShowTaskCount(static_cast<int>(TaskCount));
    event.Skip();
}

void SysConfigDialog::OnBrowse(wxCommandEvent&) {
    m_folderChooser->SetPath(m_folderText->GetValue());
    if (m_folderChooser->ShowModal() == wxID_OK) m_folderText->SetValue(m_folderChooser->GetPath());
}

void SysConfigDialog::OnSpin(wxSpinEvent& event) { ShowTaskCount(event.GetPosition()); }

bool SysConfigDialog::StoreChangedSettings() {
    bool changed = false;
    auto store = [&changed](auto& setting, auto value) {
        if (setting == value) return;
        setting = value;
        changed = true;
    };
    store(SaveTo, m_folderText->GetValue());
    store(SaveFormat, static_cast<long>(m_formatBox->GetSelection()));
    store(AutoClean, m_autoCleanBox->GetValue());
    store(TaskCount, static_cast<long>(m_taskCountSpin->GetValue()));
    store(CheckUpdatesAtStart, m_checkUpdatesBox->GetValue());
    store(MaxConnections, static_cast<long>(m_connectionsSpin->GetValue()));
    store(TextEncoding, wordOf(m_encodingChoice->GetSelection(), EncodingWords));
    store(ChineseConversion, wordOf(m_conversionChoice->GetSelection(), ConversionWords));
    store(Proxy, ProxyFromField());
    return changed;
}

wxString SysConfigDialog::ProxyFromField() const {
    const wxString shown = m_proxyText->GetValue().Strip(wxString::both);
    return shown == proxyForDisplay(Proxy) ? Proxy : shown;
}

void SysConfigDialog::OnOk(wxCommandEvent&) {
    const wxString refusal = proxyRefusal(ProxyFromField());
    if (!refusal.empty()) {
        wxMessageBox(refusal, _(L"代理"), wxOK | wxICON_WARNING, this);
        m_proxyText->SetFocus();
        return;
    }
    bool changed = StoreChangedSettings();
    EndModal(wxID_OK);
    if (!changed) return;
    saveSettings();
    SiteGates::connectionsChanged();
    // With auto-clean on, tasks that completed earlier leave the list the
    // way a task that has just completed does.
    if (AutoClean) {
        if (firstFrame* frame = dynamic_cast<firstFrame*>(GetParent()))
            frame->Tasks().announceCompleted();
    }
}
