#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <wx/panel.h>
#include <wx/treectrl.h>

#include "sources/sourceexplorer.h"

class BookSource;
class CTask;
class TaskList;
class wxButton;
class wxListBox;
class wxListCtrl;
class wxListEvent;
class wxStaticBitmap;
class wxStaticText;
class wxTextCtrl;

// The discovery page ("发现"): the book sources that have a discovery list
// (filterable by name), the chosen source's categories grouped under their
// headings, and one page of a category's books (书名, 作者, 分类, 最新章节,
// 字数) with "上一页", "下一页" and "下载", which adds the chosen books as
// a search's hits are added. A chosen book shows its cover and
// description beside the list. Lists, pages and covers are fetched on
// threads of the page's own; the page waits for them when it goes.
class ExplorePage : public wxPanel {
public:
    // taskAdded: shows a task the page added (the download page's row).
    ExplorePage(wxWindow* parent, TaskList& tasks, std::function<void(CTask*)> taskAdded);
    ~ExplorePage() override;

    // Shows the sources as they are now (after the sources dialog).
    void ReloadSources();
    // Whether any enabled source can explore (the page is worth showing).
    bool HasSources() const { return !m_all.empty(); }

    // What the page shows, and the steps a reader takes, for tests and the
    // screenshots. Choosing starts a fetch; Busy() says whether one runs.
    const std::vector<std::shared_ptr<const BookSource>>& ShownSources() const { return m_shown; }
    void ChooseSource(int index);
    // The categories in listing order (no headings), as the tree shows them.
    const std::vector<ExploreEntry>& Categories() const { return m_categories; }
    void ChooseCategory(int index);
    const std::vector<SourceHit>& Books() const { return m_books; }
    int Page() const { return m_page; }
    void SelectBook(long row, bool selected = true);
    bool Busy() const;
    wxTextCtrl* FilterBox() const { return m_filter; }
    wxTreeCtrl* CategoryTree() const { return m_tree; }
    wxListCtrl* BookList() const { return m_bookList; }
    wxButton* PreviousButton() const { return m_previous; }
    wxButton* NextButton() const { return m_next; }
    wxButton* DownloadButton() const { return m_download; }
    wxStaticText* StatusText() const { return m_status; }
    wxTextCtrl* Description() const { return m_description; }
    wxStaticBitmap* Cover() const { return m_cover; }

    void OnFilter(wxCommandEvent& event);
    void OnSourceSelected(wxCommandEvent& event);
    void OnCategorySelected(wxTreeEvent& event);
    void OnPrevious(wxCommandEvent& event);
    void OnNext(wxCommandEvent& event);
    void OnDownload(wxCommandEvent& event);
    void OnBookSelected(wxListEvent& event);

    static const long ID_TEXTCTRL_FILTER;
    static const long ID_LISTBOX_SOURCES;
    static const long ID_TREECTRL_CATEGORIES;
    static const long ID_LISTCTRL_BOOKS;
    static const long ID_BUTTON_PREVIOUS;
    static const long ID_BUTTON_NEXT;
    static const long ID_BUTTON_DOWNLOAD;

private:
    // One fetch on a thread of its own. Its result is taken on the main
    // thread only if it is still the latest of its kind.
    enum class Kind { Categories, Books, Cover };
    struct Job {
        Kind kind;
        std::thread thread;
        std::atomic<bool> stop{false};
        std::atomic<bool> done{false};
    };
    // Runs work on a thread; what it gives back runs on the main thread.
    void Run(Kind kind, std::function<std::function<void()>()> work);
    // Stops the jobs of a kind and drops what they would show.
    void Drop(Kind kind);
    void ForgetFinishedJobs();
    void ShowStatus(const wxString& text);

    void Build();
    void FillSourceList();
    void ShowCategories(const std::vector<ExploreEntry>& entries);
    void FetchPage(int page);
    void ShowBooks(int page, const std::vector<SourceHit>& books);
    void ShowCover(const std::string& bytes);
    void UpdateButtons();

    TaskList& m_tasks;
    std::function<void(CTask*)> m_taskAdded;

    wxTextCtrl* m_filter = nullptr;
    wxListBox* m_sourceList = nullptr;
    wxTreeCtrl* m_tree = nullptr;
    wxListCtrl* m_bookList = nullptr;
    wxButton* m_previous = nullptr;
    wxButton* m_next = nullptr;
    wxButton* m_download = nullptr;
    wxStaticText* m_status = nullptr;
    wxStaticBitmap* m_cover = nullptr;
    wxTextCtrl* m_description = nullptr;

    // Every usable source with discovery and the name it shows; the ones
    // the filter lets through.
    std::vector<std::pair<std::shared_ptr<const BookSource>, wxString>> m_all;
    std::vector<std::shared_ptr<const BookSource>> m_shown;
    std::vector<wxString> m_shownNames;
    std::shared_ptr<const BookSource> m_source;
    wxString m_sourceName;
    std::vector<ExploreEntry> m_categories;
    std::vector<wxTreeItemId> m_categoryItems;
    int m_category = -1;
    int m_page = 0;
    bool m_lastPage = false;
    std::vector<SourceHit> m_books;
    // The books each page of the category showed when it was last shown
    // (by address; element p - 1 for page p).
    std::vector<std::vector<std::string>> m_pageBooks;

    std::vector<std::unique_ptr<Job>> m_jobs;
    // The latest job of each kind; a result of an older one is dropped.
    unsigned m_latest[3] = {0, 0, 0};
    // Results posted to the main thread and not yet taken.
    std::atomic<int> m_posted{0};
};
