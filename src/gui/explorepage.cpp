#include "gui/explorepage.h"

#include <algorithm>
#include <set>

#include <curl/curl.h>
#include <wx/log.h>
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/image.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/mstream.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "net/cthread.h"
#include "net/httpfetcher.h"
#include "rules/sourcerule.h"
#include "script/jsthread.h"
#include "sources/booksourcestore.h"
#include "sources/csourceengin.h"
#include "tasks/ctask.h"
#include "tasks/tasklist.h"

const long ExplorePage::ID_TEXTCTRL_FILTER = wxNewId();
const long ExplorePage::ID_LISTBOX_SOURCES = wxNewId();
const long ExplorePage::ID_TREECTRL_CATEGORIES = wxNewId();
const long ExplorePage::ID_LISTCTRL_BOOKS = wxNewId();
const long ExplorePage::ID_BUTTON_PREVIOUS = wxNewId();
const long ExplorePage::ID_BUTTON_NEXT = wxNewId();
const long ExplorePage::ID_BUTTON_DOWNLOAD = wxNewId();

namespace {

constexpr int TitleColumn = 0;
constexpr int AuthorColumn = 1;
constexpr int KindColumn = 2;
constexpr int LastChapterColumn = 3;
constexpr int WordCountColumn = 4;

constexpr int CoverWidth = 120;
constexpr int CoverHeight = 160;

wxString wide(const std::string& utf8Text) {
    return wxString::FromUTF8(utf8Text.data(), utf8Text.size());
}

// Several kinds ("玄幻\n连载") in one cell.
wxString kindsOf(const std::string& kind) {
    wxString text = wide(kind);
    text.Replace("\n", ",");
    return text;
}

// Why a fetch failed, in a line the status shows.
std::string failureOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const RuleError& e) {
        return e.what();
    } catch (const ProxyFailure& e) {
        return e.what();
    } catch (const PageRefused&) {
        return "网站拒绝了请求";
    } catch (...) {
        return "网络错误";
    }
}

struct CurlHandle {
    CURL* curl = curl_easy_init();
    ~CurlHandle() {
        if (curl != nullptr) curl_easy_cleanup(curl);
    }
};

}  // namespace

ExplorePage::ExplorePage(wxWindow* parent, TaskList& tasks, std::function<void(CTask*)> taskAdded)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "ExplorePage"),
      m_tasks(tasks),
      m_taskAdded(std::move(taskAdded)) {
    Build();
    ReloadSources();
}

ExplorePage::~ExplorePage() {
    // No job may post to the page once it is gone: each is stopped and
    // waited for (a stop ends a transfer or a script within moments).
    for (auto& job : m_jobs) job->stop = true;
    for (auto& job : m_jobs)
        if (job->thread.joinable()) job->thread.join();
}

void ExplorePage::Build() {
    wxBoxSizer* page = new wxBoxSizer(wxHORIZONTAL);

    wxBoxSizer* left = new wxBoxSizer(wxVERTICAL);
    m_filter = new wxTextCtrl(this, ID_TEXTCTRL_FILTER, wxEmptyString, wxDefaultPosition,
                              wxSize(160, -1));
    m_filter->SetHint(L"筛选书源");
    left->Add(m_filter, 0, wxALL | wxEXPAND, 2);
    m_sourceList = new wxListBox(this, ID_LISTBOX_SOURCES, wxDefaultPosition, wxSize(160, 120));
    left->Add(m_sourceList, 1, wxALL | wxEXPAND, 2);
    m_tree = new wxTreeCtrl(this, ID_TREECTRL_CATEGORIES, wxDefaultPosition, wxSize(160, 160),
                            wxTR_DEFAULT_STYLE | wxTR_HIDE_ROOT | wxTR_SINGLE);
    left->Add(m_tree, 2, wxALL | wxEXPAND, 2);
    page->Add(left, 0, wxEXPAND, 0);

    wxBoxSizer* middle = new wxBoxSizer(wxVERTICAL);
    wxBoxSizer* bar = new wxBoxSizer(wxHORIZONTAL);
    m_previous = new wxButton(this, ID_BUTTON_PREVIOUS, L"上一页");
    m_next = new wxButton(this, ID_BUTTON_NEXT, L"下一页");
    m_download = new wxButton(this, ID_BUTTON_DOWNLOAD, L"下载");
    m_status = new wxStaticText(this, wxID_ANY, wxEmptyString);
    bar->Add(m_previous, 0, wxALL, 2);
    bar->Add(m_next, 0, wxALL, 2);
    bar->Add(m_download, 0, wxALL, 2);
    bar->Add(m_status, 1, wxALL | wxALIGN_CENTER_VERTICAL, 4);
    middle->Add(bar, 0, wxEXPAND, 0);
    m_bookList = new wxListCtrl(this, ID_LISTCTRL_BOOKS, wxDefaultPosition, wxDefaultSize,
                                wxLC_REPORT);
    m_bookList->InsertColumn(TitleColumn, L"书名", wxLIST_FORMAT_LEFT, 160);
    m_bookList->InsertColumn(AuthorColumn, L"作者", wxLIST_FORMAT_LEFT, 90);
    m_bookList->InsertColumn(KindColumn, L"分类", wxLIST_FORMAT_LEFT, 90);
    m_bookList->InsertColumn(LastChapterColumn, L"最新章节", wxLIST_FORMAT_LEFT, 160);
    m_bookList->InsertColumn(WordCountColumn, L"字数", wxLIST_FORMAT_LEFT, 70);
    middle->Add(m_bookList, 1, wxALL | wxEXPAND, 2);
    page->Add(middle, 1, wxEXPAND, 0);

    wxBoxSizer* right = new wxBoxSizer(wxVERTICAL);
    m_cover = new wxStaticBitmap(this, wxID_ANY, wxBitmap(CoverWidth, CoverHeight),
                                 wxDefaultPosition, wxSize(CoverWidth, CoverHeight));
    right->Add(m_cover, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, 2);
    m_description = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                   wxSize(CoverWidth + 40, -1),
                                   wxTE_MULTILINE | wxTE_READONLY | wxTE_WORDWRAP);
    right->Add(m_description, 1, wxALL | wxEXPAND, 2);
    page->Add(right, 0, wxEXPAND, 0);
    SetSizer(page);

    Bind(wxEVT_TEXT, &ExplorePage::OnFilter, this, ID_TEXTCTRL_FILTER);
    Bind(wxEVT_LISTBOX, &ExplorePage::OnSourceSelected, this, ID_LISTBOX_SOURCES);
    Bind(wxEVT_TREE_SEL_CHANGED, &ExplorePage::OnCategorySelected, this, ID_TREECTRL_CATEGORIES);
    Bind(wxEVT_BUTTON, &ExplorePage::OnPrevious, this, ID_BUTTON_PREVIOUS);
    Bind(wxEVT_BUTTON, &ExplorePage::OnNext, this, ID_BUTTON_NEXT);
    Bind(wxEVT_BUTTON, &ExplorePage::OnDownload, this, ID_BUTTON_DOWNLOAD);
    Bind(wxEVT_LIST_ITEM_SELECTED, &ExplorePage::OnBookSelected, this, ID_LISTCTRL_BOOKS);
    UpdateButtons();
}

// ---- sources ----

void ExplorePage::ReloadSources() {
    m_all.clear();
    for (const auto& source : m_tasks.sources().sources()) {
        if (!source->enabled() || !SourceExplorer::explores(*source)) continue;
        // A copy of its own: the reader's switches change on the main
        // thread while the page's threads read this one.
        m_all.emplace_back(std::make_shared<const BookSource>(*source),
                           wide(m_tasks.sources().displayName(*source)));
    }
    FillSourceList();
}

void ExplorePage::FillSourceList() {
    const wxString filter = m_filter->GetValue().Lower();
    m_shown.clear();
    m_shownNames.clear();
    m_sourceList->Clear();
    for (const auto& [source, name] : m_all) {
        if (!filter.empty() && !name.Lower().Contains(filter)) continue;
        m_shown.push_back(source);
        m_shownNames.push_back(name);
        m_sourceList->Append(name);
    }
}

void ExplorePage::OnFilter(wxCommandEvent&) { FillSourceList(); }

void ExplorePage::OnSourceSelected(wxCommandEvent&) { ChooseSource(m_sourceList->GetSelection()); }

void ExplorePage::ChooseSource(int index) {
    if (index < 0 || static_cast<size_t>(index) >= m_shown.size()) return;
    if (m_sourceList->GetSelection() != index) m_sourceList->SetSelection(index);
    m_source = m_shown[static_cast<size_t>(index)];
    m_sourceName = m_shownNames[static_cast<size_t>(index)];
    Drop(Kind::Books);
    Drop(Kind::Cover);
    m_categories.clear();
    m_categoryItems.clear();
    m_category = -1;
    m_tree->DeleteAllItems();
    ShowBooks(0, {});
    ShowStatus(L"正在读取分类...");
    const std::shared_ptr<const BookSource> source = m_source;
    Run(Kind::Categories, [this, source]() -> std::function<void()> {
        try {
            std::vector<ExploreEntry> entries = SourceExplorer(source).entries();
            return [this, entries] {
                ShowStatus(wxEmptyString);
                ShowCategories(entries);
            };
        } catch (...) {
            const std::string why = failureOf(std::current_exception());
            return [this, why] { ShowStatus(L"分类读取失败: " + wide(why)); };
        }
    });
}

void ExplorePage::ShowCategories(const std::vector<ExploreEntry>& entries) {
    m_tree->DeleteAllItems();
    const wxTreeItemId root = m_tree->AddRoot(wxEmptyString);
    wxTreeItemId under = root;
    m_categories.clear();
    m_categoryItems.clear();
    for (const ExploreEntry& entry : entries) {
        if (entry.isHeading()) {
            under = m_tree->AppendItem(root, wide(entry.title));
            m_tree->SetItemBold(under);
            continue;
        }
        m_categoryItems.push_back(m_tree->AppendItem(entry.heading.empty() ? root : under,
                                                     wide(entry.title)));
        m_categories.push_back(entry);
    }
    wxTreeItemIdValue cookie;
    for (wxTreeItemId item = m_tree->GetFirstChild(root, cookie); item.IsOk();
         item = m_tree->GetNextChild(root, cookie))
        if (m_tree->ItemHasChildren(item)) m_tree->Expand(item);
}

// ---- categories and pages ----

void ExplorePage::OnCategorySelected(wxTreeEvent& event) {
    for (size_t i = 0; i < m_categoryItems.size(); ++i) {
        if (m_categoryItems[i] != event.GetItem()) continue;
        if (m_category != static_cast<int>(i)) ChooseCategory(static_cast<int>(i));
        return;
    }
}

void ExplorePage::ChooseCategory(int index) {
    if (index < 0 || static_cast<size_t>(index) >= m_categories.size()) return;
    m_category = index;
    if (m_tree->GetSelection() != m_categoryItems[static_cast<size_t>(index)])
        m_tree->SelectItem(m_categoryItems[static_cast<size_t>(index)]);
    m_pageBooks.clear();
    Drop(Kind::Cover);
    FetchPage(1);
}

void ExplorePage::OnPrevious(wxCommandEvent&) {
    if (m_page > 1) FetchPage(m_page - 1);
}

void ExplorePage::OnNext(wxCommandEvent&) {
    if (m_page >= 1 && !m_lastPage) FetchPage(m_page + 1);
}

void ExplorePage::FetchPage(int page) {
    if (!m_source || m_category < 0) return;
    ShowStatus(wxString::Format(L"正在读取第 %d 页...", page));
    m_previous->Disable();
    m_next->Disable();
    const std::shared_ptr<const BookSource> source = m_source;
    const ExploreEntry category = m_categories[static_cast<size_t>(m_category)];
    Run(Kind::Books, [this, source, category, page]() -> std::function<void()> {
        CurlHandle handle;
        try {
            if (handle.curl == nullptr) throw 1;
            std::vector<SourceHit> books = SourceExplorer(source).books(handle.curl, category, page);
            return [this, page, books] { ShowBooks(page, books); };
        } catch (...) {
            const std::string why = failureOf(std::current_exception());
            return [this, page, why] {
                ShowStatus(wxString::Format(L"第 %d 页读取失败: ", page) + wide(why));
                UpdateButtons();
            };
        }
    });
}

void ExplorePage::ShowBooks(int page, const std::vector<SourceHit>& books) {
    m_page = page;
    m_books = books;
    m_bookList->DeleteAllItems();
    m_description->Clear();
    m_cover->SetBitmap(wxBitmap(CoverWidth, CoverHeight));
    if (page < 1) {
        m_lastPage = false;
        UpdateButtons();
        return;
    }
    // New books are counted against the pages before this one only, so
    // that going back and forth judges each page the same way.
    m_pageBooks.resize(static_cast<size_t>(page));
    m_pageBooks.back().clear();
    for (const SourceHit& book : books) m_pageBooks.back().push_back(book.bookUrl);
    std::set<std::string> before;
    for (size_t p = 0; p + 1 < m_pageBooks.size(); ++p)
        before.insert(m_pageBooks[p].begin(), m_pageBooks[p].end());
    m_lastPage = SourceExplorer::noteNewBooks(books, before) == 0;
    for (const SourceHit& book : books) {
        const long row = m_bookList->InsertItem(m_bookList->GetItemCount(), wide(book.name));
        m_bookList->SetItem(row, AuthorColumn, wide(book.author));
        m_bookList->SetItem(row, KindColumn, kindsOf(book.kind));
        m_bookList->SetItem(row, LastChapterColumn, wide(book.lastChapter));
        m_bookList->SetItem(row, WordCountColumn, wide(book.wordCount));
    }
    ShowStatus(m_lastPage ? wxString::Format(L"第 %d 页, 没有更多了", page)
                          : wxString::Format(L"第 %d 页", page));
    UpdateButtons();
}

void ExplorePage::UpdateButtons() {
    m_previous->Enable(m_page > 1);
    m_next->Enable(m_page >= 1 && !m_lastPage);
    m_download->Enable(m_bookList->GetSelectedItemCount() > 0);
}

// ---- books ----

void ExplorePage::SelectBook(long row, bool selected) {
    m_bookList->SetItemState(row, selected ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
}

void ExplorePage::OnBookSelected(wxListEvent& event) {
    UpdateButtons();
    const long row = event.GetIndex();
    if (row < 0 || static_cast<size_t>(row) >= m_books.size()) return;
    const SourceHit& book = m_books[static_cast<size_t>(row)];
    m_description->ChangeValue(wide(book.intro));
    m_cover->SetBitmap(wxBitmap(CoverWidth, CoverHeight));
    if (book.coverUrl.empty() || !m_source) return;
    const std::shared_ptr<const BookSource> source = m_source;
    const std::string coverUrl = book.coverUrl;
    Run(Kind::Cover, [this, source, coverUrl]() -> std::function<void()> {
        CurlHandle handle;
        try {
            if (handle.curl == nullptr) throw 1;
            const std::string bytes = SourceExplorer(source).cover(handle.curl, coverUrl);
            return [this, bytes] { ShowCover(bytes); };
        } catch (...) {
            return nullptr;  // no cover: the description stands alone
        }
    });
}

void ExplorePage::ShowCover(const std::string& bytes) {
    if (bytes.empty()) return;
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    wxLogNull quiet;  // a picture the toolkit cannot read is no cover, not a message box
    wxImage image(stream);
    if (!image.IsOk()) return;
    const double scale = std::min(static_cast<double>(CoverWidth) / image.GetWidth(),
                                  static_cast<double>(CoverHeight) / image.GetHeight());
    image.Rescale(std::max(1, static_cast<int>(image.GetWidth() * scale)),
                  std::max(1, static_cast<int>(image.GetHeight() * scale)),
                  wxIMAGE_QUALITY_HIGH);
    m_cover->SetBitmap(wxBitmap(image));
}

void ExplorePage::OnDownload(wxCommandEvent&) {
    if (!m_source) return;
    const wxString& site = m_sourceName;
    for (long row = m_bookList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = m_bookList->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        if (static_cast<size_t>(row) >= m_books.size()) break;
        CTask* task = m_tasks.addHit(
            CSourceEngin::searchResult(m_books[static_cast<size_t>(row)], site, m_source->url()));
        if (m_taskAdded) m_taskAdded(task);
    }
}

// ---- the page's threads ----

void ExplorePage::Run(Kind kind, std::function<std::function<void()>()> work) {
    ForgetFinishedJobs();
    Drop(kind);
    const unsigned ticket = m_latest[static_cast<int>(kind)];
    auto job = std::make_unique<Job>();
    job->kind = kind;
    Job* running = job.get();
    running->thread = std::thread([this, running, kind, ticket, work] {
        StopFlagBinding binding(&running->stop);
        std::function<void()> show = work();
        JsThread::releaseCurrent();
        if (show && !running->stop) {
            ++m_posted;
            CallAfter([this, kind, ticket, show] {
                --m_posted;
                if (m_latest[static_cast<int>(kind)] == ticket) show();
            });
        }
        running->done = true;
    });
    m_jobs.push_back(std::move(job));
}

void ExplorePage::Drop(Kind kind) {
    ++m_latest[static_cast<int>(kind)];
    for (auto& job : m_jobs)
        if (job->kind == kind) job->stop = true;
}

void ExplorePage::ForgetFinishedJobs() {
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        if ((*it)->done && (*it)->thread.joinable()) {
            (*it)->thread.join();
            it = m_jobs.erase(it);
        } else {
            ++it;
        }
    }
}

bool ExplorePage::Busy() const {
    for (const auto& job : m_jobs)
        if (!job->done) return true;
    return m_posted > 0;
}

void ExplorePage::ShowStatus(const wxString& text) { m_status->SetLabel(text); }
