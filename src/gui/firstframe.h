#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/timer.h>

#include "sites/csearchevent.h"

class CDownEvent;
class CTask;
class ExplorePage;
class TaskList;
class wxButton;
class wxComboBox;
class wxHyperlinkCtrl;
class wxListCtrl;
class wxListEvent;
class wxNotebook;
class wxPanel;
class wxSizer;
class wxStaticText;
class wxStatusBar;

// The main window: a top bar with the home-page link and the sources,
// settings and about buttons, a notebook with the download page ("下载任务"),
// the search page ("图书搜索") and the discovery page ("发现", the book
// sources' categories and rankings), and a two-field status bar. It owns the task list
// and keeps the rows of both pages in step with the tasks and the search
// hits that the workers post back.
class firstFrame : public wxFrame {
public:
    firstFrame(wxWindow* parent, wxWindowID id = -1);
    ~firstFrame() override;

    // The one task list, owned by the window.
    TaskList& Tasks() { return *m_tasks; }
    // The hits of the current search, row i of the results list = element i.
    const std::vector<SearchResult>& SearchResults() const { return m_results; }
    // The task list's context menu.
    wxMenu& ContextMenu() { return m_contextMenu; }
    ExplorePage& Discovery() { return *m_explorePage; }
    wxNotebook* Notebook() const { return m_notebook; }

    // Search page.
    void StartSearch(int searchType);

    // Download page.
    void AddTaskRow(CTask* task);
    void StartTask(CTask* task);
    void RefreshTaskRow(int taskId);
    void ContinueTask(int taskId);
    long SelectedTaskId() const;
    void UpdateStatusLine();
    // After the book sources changed: hands them to the task list (which
    // fails the tasks of sources that went and lets those of sources that
    // came back wait again) and shows every task row and the status line
    // as that left them.
    void ApplySourcesChange();
    void ShowDiscoveryWhenUseful();
    // Enables the pause and continue items of the context menu for the
    // task's state (the right-click handler, before it shows the menu).
    void PrepareContextMenu(int taskId);

    // Handlers, bound at run time by the constructor. Public so that they can
    // be driven without simulated input.
    void OnSources(wxCommandEvent& event);
    void OnSettings(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnTaskRightClick(wxListEvent& event);
    void OnSearchByTitle(wxCommandEvent& event);
    void OnSearchByAuthor(wxCommandEvent& event);
    void OnDownload(wxCommandEvent& event);
    void OnResultSelected(wxListEvent& event);
    void OnPauseTask(wxCommandEvent& event);
    void OnContinueTask(wxCommandEvent& event);
    void OnDeleteTask(wxCommandEvent& event);
    void OnPauseAll(wxCommandEvent& event);
    void OnDeleteAll(wxCommandEvent& event);
    void OnContinueAll(wxCommandEvent& event);
    void OnCheckUpdate(wxCommandEvent& event);
    void OnCheckAllUpdates(wxCommandEvent& event);
    void OnTimer(wxTimerEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnSearchResult(CSearchEvent& event);
    // A site the search could not ask: counted for the status bar, named
    // in the log.
    void OnSearchFailed(CSearchEvent& event);
    void OnDownProgress(CDownEvent& event);

    static const long ID_HYPERLINKCTRL1;
    static const long ID_PANEL4;
    static const long ID_BUTTON4;
    static const long ID_BUTTON5;
    static const long ID_BUTTON6;
    static const long ID_PANEL3;
    static const long ID_LISTCTRL3;
    static const long ID_PANEL5;
    static const long ID_COMBOBOX1;
    static const long ID_BUTTON2;
    static const long ID_BUTTON1;
    static const long ID_STATICTEXT1;
    static const long ID_BUTTON3;
    static const long ID_PANEL2;
    static const long ID_LISTCTRL2;
    static const long ID_PANEL1;
    static const long ID_NOTEBOOK1;
    static const long ID_MENUITEM1;
    static const long ID_MENUITEM2;
    static const long ID_MENUITEM3;
    static const long ID_MENUITEM4;
    static const long ID_MENUITEM5;
    static const long ID_MENUITEM6;
    static const long ID_MENUITEM7;
    static const long ID_MENUITEM8;
    static const long ID_STATUSBAR1;
    static const long ID_TIMER1;

private:
    void BuildTopBar(wxSizer* frameSizer);
    void BuildNotebook();
    void BuildDownloadPage();
    void BuildSearchPage();
    void BuildSearchBar(wxWindow* page);
    void BuildContextMenu();
    void BuildStatusBar();
    void BindCommands();
    void InsertColumns();
    void BindWorkerEvents();
    void LoadTasks();
    void LoadSearchHistory();

    void MoveToFrontOfHistory(const wxString& keyword);
    void ClearSearchResults();
    void ShowSearchBarSearching();
    void ShowSearchBarIdle();
    void AppendResultRow(const SearchResult& hit);

    long RowOfTask(int taskId) const;
    void DeleteRowOfTask(int taskId);
    void ApplyProgress(CTask& task, const CDownEvent& event);

    // Closing: every worker (downloads and a running search) asked to end,
    // then waited for while the window keeps handling its events.
    void AskEveryWorkerToStop();
    bool AnyWorkerBusy() const;
    void WaitWhileResponsive(const std::function<bool()>& busy);
    void StopEveryTask();

    wxPanel* m_topBar = nullptr;
    wxPanel* m_linkPanel = nullptr;
    wxHyperlinkCtrl* m_homeLink = nullptr;
    wxButton* m_sourcesButton = nullptr;
    wxButton* m_settingsButton = nullptr;
    wxButton* m_aboutButton = nullptr;
    wxNotebook* m_notebook = nullptr;
    wxPanel* m_downloadPage = nullptr;
    wxListCtrl* m_taskList = nullptr;
    wxPanel* m_searchPage = nullptr;
    wxPanel* m_searchBar = nullptr;
    wxComboBox* m_keywordBox = nullptr;
    wxButton* m_titleSearchButton = nullptr;
    wxButton* m_authorSearchButton = nullptr;
    wxStaticText* m_searchingText = nullptr;
    wxButton* m_downloadButton = nullptr;
    wxListCtrl* m_resultList = nullptr;
    ExplorePage* m_explorePage = nullptr;
    wxStatusBar* m_statusBar = nullptr;

    wxMenu m_contextMenu;
    wxMenuItem* m_pauseItem = nullptr;
    wxMenuItem* m_continueItem = nullptr;
    wxMenuItem* m_deleteItem = nullptr;
    wxMenuItem* m_pauseAllItem = nullptr;
    wxMenuItem* m_deleteAllItem = nullptr;
    wxMenuItem* m_continueAllItem = nullptr;
    wxMenuItem* m_checkUpdateItem = nullptr;
    wxMenuItem* m_checkAllUpdatesItem = nullptr;

    wxTimer m_timer;
    std::vector<SearchResult> m_results;
    std::unique_ptr<TaskList> m_tasks;
    // A search worker runs: from StartSearch until its end marker arrives.
    bool m_searching = false;
    // The sites the current search could not ask.
    int m_unaskedSites = 0;
    // Set once the window has begun to close; later close requests are
    // ignored.
    bool m_closing = false;
};
