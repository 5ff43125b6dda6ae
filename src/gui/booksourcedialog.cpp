#include "gui/booksourcedialog.h"

#include <atomic>
#include <exception>
#include <set>
#include <stdexcept>
#include <utility>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include "gui/firstframe.h"
#include "gui/sourcelogindialog.h"
#include "gui/sourcetestdialog.h"
#include "sources/booksource.h"
#include "sources/booksourcestore.h"
#include "tasks/tasklist.h"

const long BookSourceDialog::ID_STATICTEXT1 = wxNewId();
const long BookSourceDialog::ID_LISTCTRL1 = wxNewId();
const long BookSourceDialog::ID_BUTTON1 = wxNewId();
const long BookSourceDialog::ID_BUTTON2 = wxNewId();
const long BookSourceDialog::ID_BUTTON3 = wxNewId();
const long BookSourceDialog::ID_BUTTON4 = wxNewId();
const long BookSourceDialog::ID_BUTTON5 = wxNewId();
const long BookSourceDialog::ID_BUTTON6 = wxNewId();
const long BookSourceDialog::ID_STATICTEXT2 = wxNewId();
const long BookSourceDialog::ID_CHOICE1 = wxNewId();
const long BookSourceDialog::ID_BUTTON7 = wxNewId();
const long BookSourceDialog::ID_BUTTON8 = wxNewId();
const long BookSourceDialog::ID_BUTTON9 = wxNewId();
const long BookSourceDialog::ID_BUTTON10 = wxNewId();
const long BookSourceDialog::ID_MENUITEM1 = wxNewId();
const long BookSourceDialog::ID_MENUITEM2 = wxNewId();

namespace {

constexpr int NameColumn = 0;
constexpr int GroupColumn = 1;
constexpr int AddressColumn = 2;
constexpr int StateColumn = 3;
constexpr int SearchedColumn = 4;

// How often the wait for a download looks whether it has ended (and lets
// the progress window handle its events).
constexpr unsigned long DownloadPollMs = 50;

constexpr int CentredInRow = wxALL | wxALIGN_CENTER_VERTICAL;

wxString wide(const std::string& utf8) { return wxString::FromUTF8(utf8.data(), utf8.size()); }

// What the state column says of a source.
wxString stateText(const BookSource& source) {
    if (!source.usable()) return wide(source.reason());
    return source.enabled() ? L"可用" : L"已停用";
}

// Fetches one source file away from the main thread, which would otherwise
// stop answering for as long as a slow site takes. Joinable: the owner
// waits for it (after asking it to stop, when the reader cancels) and reads
// the results only then.
class SourceFileFetch : public wxThread {
public:
    explicit SourceFileFetch(std::string address)
        : wxThread(wxTHREAD_JOINABLE), m_address(std::move(address)) {}

    // Whether Entry has returned; any thread.
    bool finished() const { return m_finished.load(); }
    // After the wait: the file's text, or why the fetch failed.
    const std::string& text() const { return m_text; }
    const std::string& error() const { return m_error; }

protected:
    ExitCode Entry() override {
        try {
            m_text = downloadSourceFile(m_address);
        } catch (const std::exception& e) {
            m_error = e.what();
        } catch (int) {
            // Asked to stop (the fetch's callbacks saw TestDestroy): the
            // reader cancelled, and nobody reads a result.
        } catch (...) {
            m_error = "the download failed";
        }
        m_finished = true;
        return nullptr;
    }

private:
    const std::string m_address;
    std::string m_text, m_error;
    std::atomic<bool> m_finished{false};
};

struct Fetched {
    bool cancelled = false;
    std::string text;
    std::string error;  // non-empty when the fetch failed
};

// Runs the fetch on its own thread while a progress window pulses; the
// window's cancel button stops the thread. The thread has ended when this
// returns.
Fetched fetchWhileResponsive(wxWindow* parent, const std::string& address) {
    Fetched result;
    SourceFileFetch worker(address);
    if (worker.Run() != wxTHREAD_NO_ERROR) {
        result.error = "no thread for the download";
        return result;
    }
    {
        wxProgressDialog progress(L"从网址导入", L"正在下载书源文件...", 100, parent,
                                  wxPD_APP_MODAL | wxPD_CAN_ABORT);
        while (!worker.finished()) {
            if (!progress.Pulse()) {
                result.cancelled = true;
                // Waits until the fetch sees the request (its transfer
                // callbacks look at least once a second).
                worker.Delete();
                break;
            }
            wxMilliSleep(DownloadPollMs);
        }
    }
    // Joins the thread; also after Delete, which leaves one that had just
    // ended unjoined.
    worker.Wait();
    if (!result.cancelled) {
        result.text = worker.text();
        result.error = worker.error();
    }
    return result;
}

}  // namespace

BookSourceDialog::BookSourceDialog(firstFrame* frame)
    : m_frame(frame), m_store(frame->Tasks().sources()) {
    Create(frame, wxID_ANY, L"书源", wxDefaultPosition, wxDefaultSize,
           wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, "wxID_ANY");
    wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);
    m_damagedText = new wxStaticText(this, ID_STATICTEXT1, L"书源文件已损坏，已原样保留",
                                     wxDefaultPosition, wxDefaultSize, 0, "ID_STATICTEXT1");
    m_damagedText->SetForegroundColour(*wxRED);
    // The line says what the reader needs to know; the file's path is in
    // the store's own account of it.
    m_damagedText->SetToolTip(wide(m_store.loadError()));
    m_damagedText->Show(!m_store.loadError().empty());
    column->Add(m_damagedText, 0, wxALL | wxEXPAND, 5);
    m_list = new wxListCtrl(this, ID_LISTCTRL1, wxDefaultPosition, wxSize(760, 340), wxLC_REPORT,
                            wxDefaultValidator, "ID_LISTCTRL1");
    column->Add(m_list, 1, wxALL | wxEXPAND, 5);
    BuildSourceButtons(column);
    BuildGroupRow(column);
    m_importMenu.Append(ID_MENUITEM1, L"从文件导入...");
    m_importMenu.Append(ID_MENUITEM2, L"从网址导入...");
    SetSizer(column);
    column->Fit(this);
    column->SetSizeHints(this);
    // The close button ends the dialog as Escape does.
    SetEscapeId(wxID_CLOSE);

    InsertColumns();
    BindCommands();
    ShowSources();
}

// ---- construction ----

wxButton* BookSourceDialog::AddButton(wxSizer* row, long id, const char* name,
                                      const wchar_t* label) {
    wxButton* button = new wxButton(this, id, label, wxDefaultPosition, wxDefaultSize, 0,
                                    wxDefaultValidator, name);
    row->Add(button, 0, CentredInRow, 3);
    return button;
}

void BookSourceDialog::BuildSourceButtons(wxSizer* column) {
    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    m_importButton = AddButton(row, ID_BUTTON1, "ID_BUTTON1", L"导入...");
    AddButton(row, ID_BUTTON2, "ID_BUTTON2", L"启用");
    AddButton(row, ID_BUTTON3, "ID_BUTTON3", L"停用");
    AddButton(row, ID_BUTTON4, "ID_BUTTON4", L"参与搜索");
    AddButton(row, ID_BUTTON5, "ID_BUTTON5", L"不参与搜索");
    AddButton(row, ID_BUTTON6, "ID_BUTTON6", L"删除");
    AddButton(row, ID_BUTTON9, "ID_BUTTON9", L"测试");
    AddButton(row, ID_BUTTON10, "ID_BUTTON10", L"登录");
    column->Add(row, 0, wxLEFT | wxRIGHT, 2);
}

void BookSourceDialog::BuildGroupRow(wxSizer* column) {
    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(this, ID_STATICTEXT2, L"分组：", wxDefaultPosition, wxDefaultSize, 0,
                              "ID_STATICTEXT2"),
             0, CentredInRow, 3);
    m_groupChoice = new wxChoice(this, ID_CHOICE1, wxDefaultPosition, wxSize(160, -1), 0, nullptr,
                                 0, wxDefaultValidator, "ID_CHOICE1");
    row->Add(m_groupChoice, 0, CentredInRow, 3);
    m_groupOnButton = AddButton(row, ID_BUTTON7, "ID_BUTTON7", L"分组参与搜索");
    m_groupOffButton = AddButton(row, ID_BUTTON8, "ID_BUTTON8", L"分组不参与搜索");
    row->AddStretchSpacer(1);
    AddButton(row, wxID_CLOSE, "wxID_CLOSE", L"关闭");
    column->Add(row, 0, wxLEFT | wxRIGHT | wxBOTTOM | wxEXPAND, 2);
}

void BookSourceDialog::InsertColumns() {
    m_list->InsertColumn(NameColumn, L"名称", wxLIST_FORMAT_LEFT, 170);
    m_list->InsertColumn(GroupColumn, L"分组", wxLIST_FORMAT_LEFT, 120);
    m_list->InsertColumn(AddressColumn, L"地址", wxLIST_FORMAT_LEFT, 230);
    m_list->InsertColumn(StateColumn, L"状态", wxLIST_FORMAT_LEFT, 150);
    m_list->InsertColumn(SearchedColumn, L"搜索", wxLIST_FORMAT_LEFT, 60);
}

void BookSourceDialog::BindCommands() {
    Bind(wxEVT_BUTTON, &BookSourceDialog::OnImport, this, ID_BUTTON1);
    Bind(wxEVT_MENU, &BookSourceDialog::OnImportFile, this, ID_MENUITEM1);
    Bind(wxEVT_MENU, &BookSourceDialog::OnImportAddress, this, ID_MENUITEM2);
    Bind(wxEVT_BUTTON, &BookSourceDialog::OnEnable, this, ID_BUTTON2);
    Bind(wxEVT_BUTTON, &BookSourceDialog::OnDisable, this, ID_BUTTON3);
    Bind(wxEVT_BUTTON, &BookSourceDialog::OnSearchOn, this, ID_BUTTON4);
    Bind(wxEVT_BUTTON, &BookSourceDialog::OnSearchOff, this, ID_BUTTON5);
    Bind(wxEVT_BUTTON, &BookSourceDialog::OnDelete, this, ID_BUTTON6);
    Bind(wxEVT_BUTTON, &BookSourceDialog::OnGroupSearchOn, this, ID_BUTTON7);
    Bind(wxEVT_BUTTON, &BookSourceDialog::OnGroupSearchOff, this, ID_BUTTON8);
    Bind(wxEVT_BUTTON, &BookSourceDialog::OnTest, this, ID_BUTTON9);
    Bind(wxEVT_BUTTON, &BookSourceDialog::OnLogin, this, ID_BUTTON10);
}

// ---- showing the store ----

void BookSourceDialog::ShowSources() {
    std::set<std::string> selected;
    for (const auto& source : SelectedSources()) selected.insert(source->url());
    m_list->Freeze();
    m_list->DeleteAllItems();
    m_rowUrls.clear();
    for (const auto& source : m_store.sources()) {
        const long row =
            m_list->InsertItem(m_list->GetItemCount(), wide(m_store.displayName(*source)));
        m_list->SetItem(row, GroupColumn, wide(source->group()));
        m_list->SetItem(row, AddressColumn, wide(source->url()));
        m_list->SetItem(row, StateColumn, stateText(*source));
        m_list->SetItem(row, SearchedColumn, source->searched() ? L"是" : L"否");
        if (selected.count(source->url()) != 0)
            m_list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        m_rowUrls.push_back(source->url());
    }
    m_list->Thaw();
    ShowGroups();
}

void BookSourceDialog::ShowGroups() {
    const int at = m_groupChoice->GetSelection();
    const std::string current = at == wxNOT_FOUND ? std::string() : m_groups[at];
    m_groups = m_store.groups();
    m_groupChoice->Clear();
    int keep = m_groups.empty() ? wxNOT_FOUND : 0;
    for (size_t i = 0; i < m_groups.size(); ++i) {
        m_groupChoice->Append(wide(m_groups[i]));
        if (m_groups[i] == current) keep = static_cast<int>(i);
    }
    m_groupChoice->SetSelection(keep);
    m_groupChoice->Enable(!m_groups.empty());
    m_groupOnButton->Enable(!m_groups.empty());
    m_groupOffButton->Enable(!m_groups.empty());
}

// By address, not by row: the rows show the store as it was at the last
// refresh, and a change may have moved its sources since.
std::vector<std::shared_ptr<BookSource>> BookSourceDialog::SelectedSources() const {
    std::vector<std::shared_ptr<BookSource>> chosen;
    for (long row = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = m_list->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        if (row >= static_cast<long>(m_rowUrls.size())) break;
        if (auto source = m_store.find(m_rowUrls[row])) chosen.push_back(source);
    }
    return chosen;
}

// ---- importing ----

void BookSourceDialog::OnImport(wxCommandEvent&) {
    // Under the button, as a drop-down opens.
    const wxRect button = m_importButton->GetRect();
    PopupMenu(&m_importMenu, button.GetBottomLeft());
}

void BookSourceDialog::OnImportFile(wxCommandEvent&) {
    wxFileDialog chooser(this, L"导入书源文件", wxEmptyString, wxEmptyString,
                         L"书源文件 (*.json;*.txt)|*.json;*.txt|所有文件 (*)|*",
                         wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (chooser.ShowModal() != wxID_OK) return;
    const wxString path = chooser.GetPath();
    std::string bytes;
    try {
        bytes = readSourceFile(path);
    } catch (const std::runtime_error& e) {
        ShowError(wxString(L"无法读取书源文件：\n") + wide(e.what()));
        return;
    }
    ImportText(bytes, path);
}

void BookSourceDialog::OnTest(wxCommandEvent&) {
    const std::vector<std::shared_ptr<BookSource>> chosen = SelectedSources();
    if (chosen.empty()) return;
    wxTextEntryDialog ask(this, L"搜索关键字：", L"测试书源");
    if (ask.ShowModal() != wxID_OK) return;
    const wxString keyword = ask.GetValue().Strip(wxString::both);
    if (keyword.empty()) return;
    (new SourceTestDialog(this, chosen.front(), keyword.utf8_string()))->Show();
}

void BookSourceDialog::OnLogin(wxCommandEvent&) {
    const std::vector<std::shared_ptr<BookSource>> chosen = SelectedSources();
    if (chosen.empty()) return;
    const BookSource& source = *chosen.front();
    wxString why;
    if (!source.usable())
        why = wide(source.reason());
    else if (!source.login().offered())
        why = L"此书源没有登录";
    else if (!source.loginReason().empty())
        why = wide(source.loginReason());
    if (!why.empty()) {
        ShowError(wxString(L"无法登录：") + why);
        return;
    }
    SourceLoginDialog login(this, chosen.front(), m_store);
    login.ShowModal();
}

void BookSourceDialog::OnImportAddress(wxCommandEvent&) {
    wxTextEntryDialog ask(this, L"书源文件的网址（http 或 https）：", L"从网址导入");
    if (ask.ShowModal() != wxID_OK) return;
    const wxString address = ask.GetValue().Strip(wxString::both);
    if (address.empty()) return;
    const Fetched fetched = fetchWhileResponsive(this, address.utf8_string());
    if (fetched.cancelled) return;
    if (!fetched.error.empty()) {
        ShowError(wxString(L"无法下载书源文件：\n") + wide(fetched.error));
        return;
    }
    ImportText(fetched.text, address);
}

void BookSourceDialog::ImportText(const std::string& bytes, const wxString& origin) {
    SourceImportReport report;
    try {
        report = m_store.importText(bytes);
    } catch (const std::runtime_error&) {
        ShowError(wxString(L"不是书源文件（不是 JSON）：\n") + origin);
        return;
    }
    if (report.imported > 0) Commit();
    wxMessageBox(wxString::Format(L"导入 %d 个书源：可用 %d，需要脚本 %d，需要网页视图 %d，"
                                  L"规则无效 %d，跳过 %d",
                                  report.imported, report.usable, report.needScript,
                                  report.needWebView, report.invalid, report.skipped),
                 L"书源", wxOK | wxICON_INFORMATION, this);
}

// ---- switching and deleting ----

void BookSourceDialog::ChangeSelected(const std::function<void(BookSource&)>& change) {
    const auto chosen = SelectedSources();
    if (chosen.empty()) return;
    for (const auto& source : chosen) change(*source);
    Commit();
}

void BookSourceDialog::OnEnable(wxCommandEvent&) {
    ChangeSelected([](BookSource& source) { source.setEnabled(true); });
}

void BookSourceDialog::OnDisable(wxCommandEvent&) {
    ChangeSelected([](BookSource& source) { source.setEnabled(false); });
}

void BookSourceDialog::OnSearchOn(wxCommandEvent&) {
    ChangeSelected([](BookSource& source) { source.setSearched(true); });
}

void BookSourceDialog::OnSearchOff(wxCommandEvent&) {
    ChangeSelected([](BookSource& source) { source.setSearched(false); });
}

void BookSourceDialog::OnDelete(wxCommandEvent&) {
    const auto chosen = SelectedSources();
    if (chosen.empty()) return;
    const wxString question =
        wxString::Format(L"删除选中的 %d 个书源？", static_cast<int>(chosen.size()));
    if (wxMessageBox(question, L"删除书源", wxYES_NO | wxICON_QUESTION, this) != wxYES) return;
    for (const auto& source : chosen) m_store.remove(source->url());
    Commit();
}

void BookSourceDialog::ChangeGroup(bool searched) {
    const int at = m_groupChoice->GetSelection();
    if (at == wxNOT_FOUND || at >= static_cast<int>(m_groups.size())) return;
    m_store.setGroupSearched(m_groups[at], searched);
    Commit();
}

void BookSourceDialog::OnGroupSearchOn(wxCommandEvent&) { ChangeGroup(true); }

void BookSourceDialog::OnGroupSearchOff(wxCommandEvent&) { ChangeGroup(false); }

// ---- after a change ----

void BookSourceDialog::Commit() {
    const bool saved = m_store.save();
    // In effect for this run even when the file could not be written.
    m_frame->ApplySourcesChange();
    ShowSources();
    if (!saved) ShowError(L"无法保存书源文件：改动只在本次运行中有效");
}

void BookSourceDialog::ShowError(const wxString& message) {
    wxMessageBox(message, L"错误", wxOK | wxICON_ERROR, this);
}
