#include "gui/firstframe.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/hyperlink.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/utils.h>

#include "gui/aboutdialog.h"
#include "gui/booksourcedialog.h"
#include "gui/explorepage.h"
#include "gui/programpicture.h"
#include "gui/sysconfigdialog.h"
#include "net/cthread.h"
#include "sites/cengin.h"
#include "sites/csearchengin.h"
#include "store/settings.h"
#include "tasks/cdownevent.h"
#include "tasks/ctask.h"
#include "tasks/tasklist.h"
#include "text/gbk.h"

const long firstFrame::ID_HYPERLINKCTRL1 = wxNewId();
const long firstFrame::ID_PANEL4 = wxNewId();
const long firstFrame::ID_BUTTON4 = wxNewId();
const long firstFrame::ID_BUTTON5 = wxNewId();
const long firstFrame::ID_BUTTON6 = wxNewId();
const long firstFrame::ID_PANEL3 = wxNewId();
const long firstFrame::ID_LISTCTRL3 = wxNewId();
const long firstFrame::ID_PANEL5 = wxNewId();
const long firstFrame::ID_COMBOBOX1 = wxNewId();
const long firstFrame::ID_BUTTON2 = wxNewId();
const long firstFrame::ID_BUTTON1 = wxNewId();
const long firstFrame::ID_STATICTEXT1 = wxNewId();
const long firstFrame::ID_BUTTON3 = wxNewId();
const long firstFrame::ID_PANEL2 = wxNewId();
const long firstFrame::ID_LISTCTRL2 = wxNewId();
const long firstFrame::ID_PANEL1 = wxNewId();
const long firstFrame::ID_NOTEBOOK1 = wxNewId();
const long firstFrame::ID_MENUITEM1 = wxNewId();
const long firstFrame::ID_MENUITEM2 = wxNewId();
const long firstFrame::ID_MENUITEM3 = wxNewId();
const long firstFrame::ID_MENUITEM4 = wxNewId();
const long firstFrame::ID_MENUITEM5 = wxNewId();
const long firstFrame::ID_MENUITEM6 = wxNewId();
const long firstFrame::ID_MENUITEM7 = wxNewId();
const long firstFrame::ID_MENUITEM8 = wxNewId();
const long firstFrame::ID_STATUSBAR1 = wxNewId();
const long firstFrame::ID_TIMER1 = wxNewId();

namespace {

// Search types of CSearchEngin::doSearch.
constexpr int SearchByTitle = 0;
constexpr int SearchByAuthor = 1;

// Columns of the task list and of the results list.
constexpr int TaskTitleColumn = 0;
constexpr int TaskSiteColumn = 1;
constexpr int TaskProgressColumn = 2;
constexpr int TaskAuthorColumn = 3;
constexpr int TaskSizeColumn = 4;
constexpr int ResultTitleColumn = 0;
constexpr int ResultSiteColumn = 1;
constexpr int ResultAuthorColumn = 2;
constexpr int ResultSizeColumn = 3;

// Status bar fields: the counts; what a search could not do, and what the
// window is doing while it closes.
constexpr int CountsField = 0;
constexpr int SearchNoteField = 1;
constexpr int ClosingField = 1;

constexpr int RefreshPeriodMs = 1000;
// How often the closing window looks whether the workers have ended.
constexpr unsigned long ClosingPollMs = 10;

// Sizer flags. A box sizer centres its items along its own direction by
// their proportions; the toolkit refuses alignment flags in that direction,
// and alignment across it together with wxEXPAND. So "centred both ways"
// is given only as the centring that means something for the sizer.
constexpr int CentredInRow = wxALL | wxALIGN_CENTER_VERTICAL;
constexpr int CentredInColumn = wxALL | wxALIGN_CENTER_HORIZONTAL;
constexpr int Filling = wxALL | wxEXPAND;

long nextSelectedRow(const wxListCtrl& list, long after) {
    return list.GetNextItem(after, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

}  // namespace

firstFrame::firstFrame(wxWindow* parent, wxWindowID id) {
    Create(parent, id, "Tomeferry", wxDefaultPosition, wxDefaultSize,
           wxDEFAULT_FRAME_STYLE | wxNO_BORDER, "wxID_ANY");
    wxBoxSizer* frameSizer = new wxBoxSizer(wxVERTICAL);
    BuildTopBar(frameSizer);
    BuildNotebook();
    frameSizer->Add(m_notebook, 1, wxEXPAND, 0);
    SetSizer(frameSizer);
    BuildContextMenu();
    BuildStatusBar();
    m_timer.SetOwner(this, ID_TIMER1);
    m_timer.Start(RefreshPeriodMs, wxTIMER_CONTINUOUS);
    frameSizer->Fit(this);
    frameSizer->SetSizeHints(this);

    BindCommands();
    CEngin::globalInit();
    SetIcon(programIcon());
    InsertColumns();

    BindWorkerEvents();
    m_searchingText->Hide();
    m_downloadButton->Hide();
    MainEventHandler = GetEventHandler();
    MainWindow = this;

    m_tasks.reset(new TaskList);
    // The discovery page reads the book sources of the task list.
    m_explorePage = new ExplorePage(m_notebook, *m_tasks, [this](CTask* task) { AddTaskRow(task); });
    ShowDiscoveryWhenUseful();
    LoadTasks();
    LoadSearchHistory();
    if (CheckUpdatesAtStart) {
        wxCommandEvent checkAll;
        OnCheckAllUpdates(checkAll);
    }
}

firstFrame::~firstFrame() {
    // The close handler has stopped every worker; a window destroyed without
    // it (the toolkit tearing down) stops them here, before their tasks go.
    if (!m_closing && m_tasks) {
        AskEveryWorkerToStop();
        StopEveryTask();
    }
    m_tasks.reset();
    if (MainEventHandler == GetEventHandler()) MainEventHandler = nullptr;
    if (MainWindow == this) MainWindow = nullptr;
}

// ---- construction ----

void firstFrame::BuildTopBar(wxSizer* frameSizer) {
    m_topBar = new wxPanel(this, ID_PANEL3, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL,
                           "ID_PANEL3");
    wxBoxSizer* bar = new wxBoxSizer(wxHORIZONTAL);
    m_linkPanel = new wxPanel(m_topBar, ID_PANEL4, wxDefaultPosition, wxDefaultSize,
                              wxTAB_TRAVERSAL, "ID_PANEL4");
    wxBoxSizer* linkSizer = new wxBoxSizer(wxHORIZONTAL);
    m_homeLink = new wxHyperlinkCtrl(m_linkPanel, ID_HYPERLINKCTRL1, "Tomeferry " TOMEFERRY_VERSION,
                                     HomePageAddress, wxDefaultPosition, wxDefaultSize,
                                     wxHL_CONTEXTMENU | wxHL_ALIGN_LEFT | wxNO_BORDER,
                                     "ID_HYPERLINKCTRL1");
    linkSizer->Add(m_homeLink, 1, Filling, 5);
    m_linkPanel->SetSizer(linkSizer);
    linkSizer->Fit(m_linkPanel);
    linkSizer->SetSizeHints(m_linkPanel);
    bar->Add(m_linkPanel, 1, CentredInRow, 0);
    // Left of the settings: the link panel gives up the room, the other
    // buttons keep their places at the right end.
    m_sourcesButton = new wxButton(m_topBar, ID_BUTTON6, L"书源", wxDefaultPosition,
                                   wxDefaultSize, 0, wxDefaultValidator, "ID_BUTTON6");
    bar->Add(m_sourcesButton, 0, CentredInRow, 0);
    m_settingsButton = new wxButton(m_topBar, ID_BUTTON4, L"设置", wxDefaultPosition,
                                    wxDefaultSize, 0, wxDefaultValidator, "ID_BUTTON4");
    bar->Add(m_settingsButton, 0, CentredInRow, 0);
    m_aboutButton = new wxButton(m_topBar, ID_BUTTON5, L"关于...", wxDefaultPosition,
                                 wxDefaultSize, 0, wxDefaultValidator, "ID_BUTTON5");
    bar->Add(m_aboutButton, 0, CentredInRow, 0);
    m_topBar->SetSizer(bar);
    bar->Fit(m_topBar);
    bar->SetSizeHints(m_topBar);
    frameSizer->Add(m_topBar, 0, Filling, 0);
}

void firstFrame::BuildNotebook() {
    m_notebook = new wxNotebook(this, ID_NOTEBOOK1, wxDefaultPosition, wxSize(629, 379),
                                wxNO_BORDER, "ID_NOTEBOOK1");
    BuildDownloadPage();
    BuildSearchPage();
    m_notebook->AddPage(m_downloadPage, L"下载任务", false);
    m_notebook->AddPage(m_searchPage, L"图书搜索", false);
}

void firstFrame::BuildDownloadPage() {
    m_downloadPage = new wxPanel(m_notebook, ID_PANEL5, wxDefaultPosition, wxDefaultSize,
                                 wxTAB_TRAVERSAL, "ID_PANEL5");
    wxBoxSizer* pageSizer = new wxBoxSizer(wxHORIZONTAL);
    m_taskList = new wxListCtrl(m_downloadPage, ID_LISTCTRL3, wxDefaultPosition, wxDefaultSize,
                                wxLC_REPORT | wxLC_SINGLE_SEL, wxDefaultValidator,
                                "ID_LISTCTRL3");
    pageSizer->Add(m_taskList, 1, Filling, 0);
    m_downloadPage->SetSizer(pageSizer);
    pageSizer->Fit(m_downloadPage);
    pageSizer->SetSizeHints(m_downloadPage);
}

void firstFrame::BuildSearchPage() {
    m_searchPage = new wxPanel(m_notebook, ID_PANEL1, wxDefaultPosition, wxDefaultSize,
                               wxTAB_TRAVERSAL, "ID_PANEL1");
    wxBoxSizer* pageSizer = new wxBoxSizer(wxVERTICAL);
    BuildSearchBar(m_searchPage);
    pageSizer->Add(m_searchBar, 0, Filling, 0);
    m_resultList = new wxListCtrl(m_searchPage, ID_LISTCTRL2, wxDefaultPosition, wxDefaultSize,
                                  wxLC_REPORT, wxDefaultValidator, "ID_LISTCTRL2");
    pageSizer->Add(m_resultList, 1, Filling, 0);
    m_searchPage->SetSizer(pageSizer);
    pageSizer->Fit(m_searchPage);
    pageSizer->SetSizeHints(m_searchPage);
}

// The search bar has no sizer: its controls sit at fixed positions. The
// toolkit's default controls here are taller than the bar's 31 pixels
// (a button is 34), so the bar is made as tall as its tallest control and
// nothing is cut off; positions and widths stay as laid out.
void firstFrame::BuildSearchBar(wxWindow* page) {
    m_searchBar = new wxPanel(page, ID_PANEL2, wxDefaultPosition, wxSize(233, 31),
                              wxTAB_TRAVERSAL, "ID_PANEL2");
    m_keywordBox = new wxComboBox(m_searchBar, ID_COMBOBOX1, wxEmptyString, wxPoint(8, 0),
                                  wxSize(232, 22), 0, nullptr, 0, wxDefaultValidator,
                                  "ID_COMBOBOX1");
    m_titleSearchButton = new wxButton(m_searchBar, ID_BUTTON2, L"书名搜索", wxPoint(248, 0),
                                       wxDefaultSize, 0, wxDefaultValidator, "ID_BUTTON2");
    m_authorSearchButton = new wxButton(m_searchBar, ID_BUTTON1, L"作者搜索", wxPoint(336, 0),
                                        wxDefaultSize, 0, wxDefaultValidator, "ID_BUTTON1");
    m_searchingText = new wxStaticText(m_searchBar, ID_STATICTEXT1, L"正在搜索...",
                                       wxPoint(440, 0), wxDefaultSize, wxALIGN_LEFT,
                                       "ID_STATICTEXT1");
    m_downloadButton = new wxButton(m_searchBar, ID_BUTTON3, L"下载", wxPoint(544, 0),
                                    wxDefaultSize, 0, wxDefaultValidator, "ID_BUTTON3");
    int tallest = 31;
    for (wxWindow* control : m_searchBar->GetChildren())
        tallest = std::max(tallest, control->GetSize().GetHeight());
    m_searchBar->SetMinSize(wxSize(233, tallest));
    m_searchBar->SetSize(wxSize(233, tallest));
}

void firstFrame::BuildContextMenu() {
    m_pauseItem = m_contextMenu.Append(ID_MENUITEM1, L"&P.暂停下载");
    m_continueItem = m_contextMenu.Append(ID_MENUITEM2, L"&C.继续下载");
    m_contextMenu.AppendSeparator();
    m_deleteItem = m_contextMenu.Append(ID_MENUITEM3, L"&D.删除任务");
    m_contextMenu.AppendSeparator();
    m_pauseAllItem = m_contextMenu.Append(ID_MENUITEM4, L"暂停所有任务");
    m_deleteAllItem = m_contextMenu.Append(ID_MENUITEM5, L"删除所有任务");
    m_continueAllItem = m_contextMenu.Append(ID_MENUITEM6, L"继续所有任务");
    // Bringing complete books up to date, after the existing items.
    m_contextMenu.AppendSeparator();
    m_checkUpdateItem = m_contextMenu.Append(ID_MENUITEM7, L"检查更新");
    m_checkAllUpdatesItem = m_contextMenu.Append(ID_MENUITEM8, L"全部检查更新");
}

void firstFrame::BuildStatusBar() {
    m_statusBar = new wxStatusBar(this, ID_STATUSBAR1, wxSTB_DEFAULT_STYLE, "ID_STATUSBAR1");
    const int widths[2] = {-150, -150};
    const int styles[2] = {wxSB_NORMAL, wxSB_NORMAL};
    m_statusBar->SetFieldsCount(2, widths);
    m_statusBar->SetStatusStyles(2, styles);
    SetStatusBar(m_statusBar);
}

void firstFrame::BindCommands() {
    Bind(wxEVT_BUTTON, &firstFrame::OnSources, this, ID_BUTTON6);
    Bind(wxEVT_BUTTON, &firstFrame::OnSettings, this, ID_BUTTON4);
    Bind(wxEVT_BUTTON, &firstFrame::OnAbout, this, ID_BUTTON5);
    Bind(wxEVT_LIST_ITEM_RIGHT_CLICK, &firstFrame::OnTaskRightClick, this, ID_LISTCTRL3);
    Bind(wxEVT_BUTTON, &firstFrame::OnSearchByTitle, this, ID_BUTTON2);
    Bind(wxEVT_BUTTON, &firstFrame::OnSearchByAuthor, this, ID_BUTTON1);
    Bind(wxEVT_BUTTON, &firstFrame::OnDownload, this, ID_BUTTON3);
    Bind(wxEVT_LIST_ITEM_SELECTED, &firstFrame::OnResultSelected, this, ID_LISTCTRL2);
    Bind(wxEVT_MENU, &firstFrame::OnPauseTask, this, ID_MENUITEM1);
    Bind(wxEVT_MENU, &firstFrame::OnContinueTask, this, ID_MENUITEM2);
    Bind(wxEVT_MENU, &firstFrame::OnDeleteTask, this, ID_MENUITEM3);
    Bind(wxEVT_MENU, &firstFrame::OnPauseAll, this, ID_MENUITEM4);
    Bind(wxEVT_MENU, &firstFrame::OnDeleteAll, this, ID_MENUITEM5);
    Bind(wxEVT_MENU, &firstFrame::OnContinueAll, this, ID_MENUITEM6);
    Bind(wxEVT_MENU, &firstFrame::OnCheckUpdate, this, ID_MENUITEM7);
    Bind(wxEVT_MENU, &firstFrame::OnCheckAllUpdates, this, ID_MENUITEM8);
    Bind(wxEVT_TIMER, &firstFrame::OnTimer, this, ID_TIMER1);
    Bind(wxEVT_CLOSE_WINDOW, &firstFrame::OnClose, this);
}

void firstFrame::InsertColumns() {
    m_taskList->InsertColumn(TaskTitleColumn, L"书名", wxLIST_FORMAT_LEFT, 200);
    m_taskList->InsertColumn(TaskSiteColumn, L"来源网站", wxLIST_FORMAT_LEFT, 100);
    m_taskList->InsertColumn(TaskProgressColumn, L"下载进度", wxLIST_FORMAT_LEFT, 180);
    m_taskList->InsertColumn(TaskAuthorColumn, L"作者", wxLIST_FORMAT_LEFT, 150);
    m_taskList->InsertColumn(TaskSizeColumn, L"大小", wxLIST_FORMAT_LEFT, 150);
    m_resultList->InsertColumn(ResultTitleColumn, L"书名", wxLIST_FORMAT_LEFT, 200);
    m_resultList->InsertColumn(ResultSiteColumn, L"来源网站", wxLIST_FORMAT_LEFT, 100);
    m_resultList->InsertColumn(ResultAuthorColumn, L"作者", wxLIST_FORMAT_LEFT, 150);
    m_resultList->InsertColumn(ResultSizeColumn, L"大小", wxLIST_FORMAT_LEFT, 100);
}

void firstFrame::BindWorkerEvents() {
    Bind(EVT_SEARCH_RESULT, &firstFrame::OnSearchResult, this);
    Bind(EVT_SEARCH_FAILED, &firstFrame::OnSearchFailed, this);
    Bind(EVT_DOWN_PROGRESS, &firstFrame::OnDownProgress, this);
}

void firstFrame::LoadTasks() {
    // By index: starting a task never changes the list, but the row code
    // must not depend on that.
    for (size_t i = 0; i < m_tasks->tasks.size(); ++i) AddTaskRow(m_tasks->tasks[i]);
    UpdateStatusLine();
}

void firstFrame::LoadSearchHistory() {
    // The drop-down list mirrors the history entry for entry.
    SearchHistory.clear();
    loadHistory();
    for (const wxString& word : SearchHistory) m_keywordBox->Append(word);
}

// ---- sources, settings and about ----

void firstFrame::OnSources(wxCommandEvent&) {
    BookSourceDialog* dialog = new BookSourceDialog(this);
    dialog->ShowModal();
    dialog->Destroy();
}

void firstFrame::ApplySourcesChange() {
    m_tasks->sourcesChanged();
    m_explorePage->ReloadSources();
    ShowDiscoveryWhenUseful();
    for (const CTask* task : m_tasks->tasks) RefreshTaskRow(task->id);
    UpdateStatusLine();
}

// The 发现 page is there only while some enabled source can explore: a
// reader who imported none keeps the two pages they always had.
void firstFrame::ShowDiscoveryWhenUseful() {
    const int at = m_notebook->FindPage(m_explorePage);
    const bool useful = m_explorePage->HasSources();
    if (useful && at == wxNOT_FOUND) {
        // GTK draws no tab for a hidden child.
        m_explorePage->Show();
        m_notebook->AddPage(m_explorePage, L"发现", false);
    } else if (!useful && at != wxNOT_FOUND) {
        m_notebook->RemovePage(at);
        m_explorePage->Hide();
    } else if (!useful) {
        m_explorePage->Hide();
    }
}

void firstFrame::OnSettings(wxCommandEvent&) {
    SysConfigDialog* dialog = new SysConfigDialog(this);
    if (dialog->ShowModal() == wxID_OK) UpdateStatusLine();
    dialog->Destroy();
}

void firstFrame::OnAbout(wxCommandEvent&) {
    AboutDialog* dialog = new AboutDialog(this, -1);
    dialog->Picture()->SetBitmap(programPicture());
    // Setting a picture resizes the control to it; the dialog's layout puts
    // it back to its place and size.
    dialog->Layout();
    dialog->ShowModal();
    dialog->Destroy();
}

// ---- search page ----

void firstFrame::OnSearchByTitle(wxCommandEvent&) { StartSearch(SearchByTitle); }

void firstFrame::OnSearchByAuthor(wxCommandEvent&) { StartSearch(SearchByAuthor); }

void firstFrame::StartSearch(int searchType) {
    const wxString keyword = m_keywordBox->GetValue();
    if (!CSearchEngin::acceptsKeyword(keyword)) {
        wxMessageBox(L"关键字太短", L"错误", wxOK | wxICON_INFORMATION | wxCENTRE, nullptr);
        return;
    }
    MoveToFrontOfHistory(keyword);
    ClearSearchResults();
    ShowSearchBarSearching();
    m_searching = true;
    m_unaskedSites = 0;
    SetStatusText(wxEmptyString, SearchNoteField);
    // The worker deletes itself when the search ends; whatever fails, its
    // end marker arrives and brings the search buttons back.
    (new CSearchEngin)->doSearch(keyword, searchType);
}

void firstFrame::MoveToFrontOfHistory(const wxString& keyword) {
    // Removing the item the user picked may clear the box's text on some
    // toolkits; the text is to stay as typed.
    const wxString text = m_keywordBox->GetValue();
    for (size_t n = SearchHistory.size(); n-- > 0;) {
        if (SearchHistory[n] == keyword) {
            SearchHistory.erase(SearchHistory.begin() + n);
            m_keywordBox->Delete(static_cast<unsigned int>(n));
            break;
        }
    }
    SearchHistory.insert(SearchHistory.begin(), keyword);
    m_keywordBox->Insert(keyword, 0);
    if (m_keywordBox->GetValue() != text) m_keywordBox->ChangeValue(text);
}

void firstFrame::ClearSearchResults() {
    m_results.clear();
    m_resultList->DeleteAllItems();
}

void firstFrame::ShowSearchBarSearching() {
    m_searchingText->Show();
    m_downloadButton->Hide();
    m_authorSearchButton->Hide();
    m_titleSearchButton->Hide();
}

void firstFrame::ShowSearchBarIdle() {
    m_authorSearchButton->Show();
    m_titleSearchButton->Show();
    m_searchingText->Hide();
}

void firstFrame::OnSearchResult(CSearchEvent& event) {
    const SearchResult& hit = event.result;
    if (hit.site == EndMarkerSite) {
        m_searching = false;
        ShowSearchBarIdle();
        // The hits stand as they came; the line says how many sites were
        // never reached, lest a missing book be taken for one that does
        // not exist.
        if (m_unaskedSites > 0)
            SetStatusText(wxString::Format(L"%d 个网站无法连接", m_unaskedSites), SearchNoteField);
        return;
    }
    m_results.push_back(hit);
    AppendResultRow(hit);
}

void firstFrame::OnSearchFailed(CSearchEvent& event) {
    ++m_unaskedSites;
    std::fprintf(stderr, "tomeferry: %s: %s\n", static_cast<const char*>(event.result.site.utf8_str()),
                 static_cast<const char*>(event.failure.utf8_str()));
}

void firstFrame::AppendResultRow(const SearchResult& hit) {
    long row = m_resultList->InsertItem(m_resultList->GetItemCount(), hit.title);
    m_resultList->SetItem(row, ResultSiteColumn, hit.site);
    m_resultList->SetItem(row, ResultAuthorColumn, hit.author);
    m_resultList->SetItem(row, ResultSizeColumn, hit.size);
}

void firstFrame::OnResultSelected(wxListEvent&) { m_downloadButton->Show(); }

// ---- download page ----

void firstFrame::OnDownload(wxCommandEvent&) {
    for (long row = nextSelectedRow(*m_resultList, -1); row != -1;
         row = nextSelectedRow(*m_resultList, row)) {
        if (row >= static_cast<long>(m_results.size())) break;
        AddTaskRow(m_tasks->addHit(m_results[row]));
    }
}

void firstFrame::AddTaskRow(CTask* task) {
    if (task == nullptr) return;
    long row = m_taskList->InsertItem(m_taskList->GetItemCount(), task->title);
    m_taskList->SetItemData(row, task->id);
    m_taskList->SetItem(row, TaskSiteColumn, task->site);
    m_taskList->SetItem(row, TaskProgressColumn, statusText(*task));
    m_taskList->SetItem(row, TaskAuthorColumn, task->author);
    m_taskList->SetItem(row, TaskSizeColumn, task->size);
    if (task->stage < STAGE_COMPLETE) StartTask(task);
}

void firstFrame::StartTask(CTask* task) {
    m_tasks->start(task->id);
    RefreshTaskRow(task->id);
}

long firstFrame::RowOfTask(int taskId) const {
    for (long row = 0; row < m_taskList->GetItemCount(); ++row)
        if (static_cast<long>(m_taskList->GetItemData(row)) == taskId) return row;
    return -1;
}

void firstFrame::RefreshTaskRow(int taskId) {
    CTask* task = m_tasks->find(taskId);
    if (task == nullptr) return;
    long row = RowOfTask(taskId);
    if (row != -1) m_taskList->SetItem(row, TaskProgressColumn, statusText(*task));
}

void firstFrame::DeleteRowOfTask(int taskId) {
    long row = RowOfTask(taskId);
    if (row != -1) m_taskList->DeleteItem(row);
}

void firstFrame::ContinueTask(int taskId) {
    m_tasks->resume(taskId);
    RefreshTaskRow(taskId);
}

long firstFrame::SelectedTaskId() const {
    long row = nextSelectedRow(*m_taskList, -1);
    return row == -1 ? -1 : static_cast<long>(m_taskList->GetItemData(row));
}

void firstFrame::UpdateStatusLine() { SetStatusText(m_tasks->countsLine(), CountsField); }

void firstFrame::PrepareContextMenu(int taskId) {
    bool canPause = false, canContinue = false, canCheck = false;
    if (const CTask* task = m_tasks->find(taskId)) {
        if (task->stage == STAGE_COMPLETE) {
            canCheck = TaskList::canCheckForUpdate(*task);
        } else if (task->runState == RUN_ACTIVE) {
            canPause = true;
        } else if (task->paused != 0 || task->runState == RUN_ERROR) {
            canContinue = true;
        }
    }
    m_pauseItem->Enable(canPause);
    m_continueItem->Enable(canContinue);
    m_deleteItem->Enable(true);
    m_checkUpdateItem->Enable(canCheck);
}

void firstFrame::OnTaskRightClick(wxListEvent& event) {
    PrepareContextMenu(static_cast<int>(event.GetData()));
    // The event's point is in the list's coordinates; the menu opens under
    // the mouse.
    PopupMenu(&m_contextMenu, ScreenToClient(m_taskList->ClientToScreen(event.GetPoint())));
}

void firstFrame::OnPauseTask(wxCommandEvent&) {
    const int id = static_cast<int>(SelectedTaskId());
    if (m_tasks->find(id) == nullptr) return;
    m_tasks->pause(id);
}

void firstFrame::OnContinueTask(wxCommandEvent&) {
    const int id = static_cast<int>(SelectedTaskId());
    if (m_tasks->find(id) == nullptr) return;
    ContinueTask(id);
}

void firstFrame::OnDeleteTask(wxCommandEvent&) {
    long id = SelectedTaskId();
    if (id == -1) return;
    m_tasks->discard(static_cast<int>(id));
    DeleteRowOfTask(static_cast<int>(id));
}

void firstFrame::OnCheckUpdate(wxCommandEvent&) {
    const int id = static_cast<int>(SelectedTaskId());
    if (m_tasks->find(id) == nullptr) return;
    m_tasks->checkForUpdate(id);
    RefreshTaskRow(id);
    UpdateStatusLine();
}

void firstFrame::OnCheckAllUpdates(wxCommandEvent&) {
    m_tasks->checkAllForUpdates();
    for (const CTask* task : m_tasks->tasks) RefreshTaskRow(task->id);
    UpdateStatusLine();
}

void firstFrame::OnPauseAll(wxCommandEvent&) {
    for (long row = 0; row < m_taskList->GetItemCount(); ++row) {
        CTask* task = m_tasks->find(static_cast<int>(m_taskList->GetItemData(row)));
        if (task == nullptr || task->stage == STAGE_COMPLETE) continue;
        task->paused = 1;
        m_tasks->stop(task->id);
        RefreshTaskRow(task->id);
        task->saveFile();
    }
    UpdateStatusLine();
}

void firstFrame::OnDeleteAll(wxCommandEvent&) {
    for (long row = m_taskList->GetItemCount() - 1; row >= 0; --row) {
        int id = static_cast<int>(m_taskList->GetItemData(row));
        m_tasks->discard(id);
        m_taskList->DeleteItem(row);
    }
    UpdateStatusLine();
}

void firstFrame::OnContinueAll(wxCommandEvent&) {
    for (long row = m_taskList->GetItemCount() - 1; row >= 0; --row) {
        CTask* task = m_tasks->find(static_cast<int>(m_taskList->GetItemData(row)));
        if (task == nullptr || (task->paused == 0 && task->runState != RUN_ERROR)) continue;
        task->paused = 0;
        task->runState = RUN_WAITING;
        task->saveFile();
        RefreshTaskRow(task->id);
    }
    UpdateStatusLine();
}

void firstFrame::OnTimer(wxTimerEvent&) {
    m_tasks->recount();
    m_tasks->schedule();
}

void firstFrame::OnDownProgress(CDownEvent& event) {
    CTask* task = m_tasks->find(event.taskId);
    if (task == nullptr) return;  // deleted meanwhile
    if (event.kind != KIND_REFRESH) ApplyProgress(*task, event);
    else RefreshTaskRow(event.taskId);
    UpdateStatusLine();
}

void firstFrame::ApplyProgress(CTask& task, const CDownEvent& event) {
    const int id = task.id;
    if (m_tasks->applyProgress(event))
        DeleteRowOfTask(id);
    else
        RefreshTaskRow(id);
}

// ---- closing ----

void firstFrame::OnClose(wxCloseEvent& event) {
    if (m_closing) {
        // The first close request is still waiting for the workers.
        if (event.CanVeto()) event.Veto();
        return;
    }
    m_timer.Stop();
    m_closing = true;
    SetStatusText(L"稍候，停止正在下载的任务...", ClosingField);
    // No new searches or tasks while the workers wind down.
    m_topBar->Disable();
    m_notebook->Disable();
    AskEveryWorkerToStop();
    WaitWhileResponsive([this] { return AnyWorkerBusy(); });
    StopEveryTask();
    CThread::clearThreadList();
    saveHistory();
    CEngin::globalCleanup();
    Destroy();
}

void firstFrame::AskEveryWorkerToStop() {
    for (const CTask* task : m_tasks->tasks) m_tasks->requestStop(task->id);
    // A search on a stalled site would otherwise hold the close for its
    // whole time-out.
    if (m_searching) CSearchEngin::stopRunningSearches();
}

// Any listed download worker (also of a task removed meanwhile), or a
// search whose end marker has not arrived: each still posts to this window.
bool firstFrame::AnyWorkerBusy() const {
    if (m_searching) return true;
    wxMutexLocker lock(ThreadListLock);
    for (const CThread* worker : ThreadList)
        if (worker != nullptr) return true;
    return false;
}

void firstFrame::WaitWhileResponsive(const std::function<bool()>& busy) {
    while (busy()) {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->Yield(true);
        wxMilliSleep(ClosingPollMs);
    }
}

void firstFrame::StopEveryTask() {
    for (size_t i = 0; i < m_tasks->tasks.size(); ++i) m_tasks->stop(m_tasks->tasks[i]->id);
}
