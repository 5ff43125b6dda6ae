#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/menu.h>

class BookSource;
class BookSourceStore;
class firstFrame;
class wxButton;
class wxChoice;
class wxListCtrl;
class wxSizer;
class wxStaticText;

// The sources dialog ("书源"): the imported book sources in a list, one row
// each in the store's order, and the commands that change them — import
// (from a file or from an address), switch on and off, take in and out of
// searches (the selected rows, or every source of a group) and delete.
// Every change is saved at once and handed to the main window, which gives
// it to the task list and shows what that did to the tasks. The store's
// rules stay in the core; this class only asks and shows. Main thread only.
class BookSourceDialog : public wxDialog {
public:
    // Over `frame`, whose task list holds the sources; the frame outlives
    // the dialog.
    explicit BookSourceDialog(firstFrame* frame);

    // The menu the import button opens.
    wxMenu& ImportMenu() { return m_importMenu; }

    // Handlers, bound at run time by the constructor. Public so that they can
    // be driven without simulated input.
    void OnImport(wxCommandEvent& event);
    void OnImportFile(wxCommandEvent& event);
    // Asks for an address and fetches it on a worker thread while a
    // progress window with a cancel button keeps the program responsive;
    // returns when the fetch has ended or the reader cancelled it (the
    // worker has then ended too).
    void OnImportAddress(wxCommandEvent& event);
    void OnEnable(wxCommandEvent& event);
    void OnDisable(wxCommandEvent& event);
    void OnSearchOn(wxCommandEvent& event);
    void OnSearchOff(wxCommandEvent& event);
    void OnDelete(wxCommandEvent& event);
    void OnGroupSearchOn(wxCommandEvent& event);
    void OnGroupSearchOff(wxCommandEvent& event);
    // Asks for a keyword and runs the first selected source step by step in
    // a text window of its own (SourceTestDialog), which it returns.
    void OnTest(wxCommandEvent& event);
    // Opens the login window (SourceLoginDialog) of the first selected
    // source, modal; says why not when the source has no login that runs.
    void OnLogin(wxCommandEvent& event);

    static const long ID_STATICTEXT1;  // the damaged-file line
    static const long ID_LISTCTRL1;
    static const long ID_BUTTON1;  // 导入...
    static const long ID_BUTTON2;  // 启用
    static const long ID_BUTTON3;  // 停用
    static const long ID_BUTTON4;  // 参与搜索
    static const long ID_BUTTON5;  // 不参与搜索
    static const long ID_BUTTON6;  // 删除
    static const long ID_STATICTEXT2;
    static const long ID_CHOICE1;    // the groups
    static const long ID_BUTTON7;    // 分组参与搜索
    static const long ID_BUTTON8;    // 分组不参与搜索
    static const long ID_MENUITEM1;  // 从文件导入...
    static const long ID_MENUITEM2;  // 从网址导入...
    static const long ID_BUTTON9;    // 测试
    static const long ID_BUTTON10;   // 登录

private:
    void BuildSourceButtons(wxSizer* column);
    void BuildGroupRow(wxSizer* column);
    wxButton* AddButton(wxSizer* row, long id, const char* name, const wchar_t* label);
    void InsertColumns();
    void BindCommands();

    // Rebuilds the rows and the group choice from the store, keeping the
    // selected sources and group selected.
    void ShowSources();
    void ShowGroups();
    std::vector<std::shared_ptr<BookSource>> SelectedSources() const;

    // Imports a source file's text and reports the counts; `origin` (a
    // path or an address) names it in the error message of a text that is
    // no JSON, which changes nothing.
    void ImportText(const std::string& bytes, const wxString& origin);
    // Applies `change` to the selected sources; nothing when none is.
    void ChangeSelected(const std::function<void(BookSource&)>& change);
    void ChangeGroup(bool searched);
    // After every change: saves the store, tells the main window and shows
    // the new state.
    void Commit();

    void ShowError(const wxString& message);

    firstFrame* m_frame;
    BookSourceStore& m_store;
    wxStaticText* m_damagedText = nullptr;
    wxListCtrl* m_list = nullptr;
    wxButton* m_importButton = nullptr;
    wxChoice* m_groupChoice = nullptr;
    wxButton* m_groupOnButton = nullptr;
    wxButton* m_groupOffButton = nullptr;
    wxMenu m_importMenu;
    // The address of each row's source, row by row.
    std::vector<std::string> m_rowUrls;
    // The groups the choice lists, in its order.
    std::vector<std::string> m_groups;
};
