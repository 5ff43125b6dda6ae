// tomeferry-shots: drives the real main window through a search and a
// download and saves pictures of it — for the README and to check by eye
// that Chinese text renders and nothing overlaps.
//
//   tomeferry-shots OUTPUT-FOLDER KEYWORD [SOURCE-FILE...]
//
// Runs like the program itself: HOME, http_proxy (the simulated sites) and
// DISPLAY come from the environment (scripts/screenshots sets them up).
// Writes search.png, downloading.png, settings.png, about.png and
// finished.png — and, when source files are given, sources.png (the sources
// dialog with them imported) and explore.png (the discovery page of the
// first source with discovery), taken last so that the sources play no part
// in the search and the downloads. Prints the books it downloaded, and exits 0
// only when every book was written.
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/combobox.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/utils.h>

#include "gui/aboutdialog.h"
#include "gui/booksourcedialog.h"
#include "gui/explorepage.h"
#include "gui/firstapp.h"
#include "gui/firstframe.h"
#include "gui/sysconfigdialog.h"
#include "net/threadexit.h"
#include "script/scriptruntime.h"
#include "sources/booksourcestore.h"
#include "store/settings.h"
#include "tasks/ctask.h"
#include "tasks/tasklist.h"

namespace {

// The program's application class without its start-up window: the driver
// opens the window itself.
class ShotsApp : public firstApp {
public:
    bool OnInit() override { return true; }
};

using Clock = std::chrono::steady_clock;

void pump() {
    wxTheApp->ProcessPendingEvents();
    wxTheApp->Yield(true);
    wxTheApp->ProcessIdle();
}

bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Lets the toolkit draw whatever changed.
void settle() {
    const auto end = Clock::now() + std::chrono::milliseconds(400);
    while (Clock::now() < end) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The window as it is on the screen, saved as PNG: ImageMagick's import
// reads the display's own pixels, so the picture is what a user sees.
bool saveShot(wxWindow& window, const wxString& path) {
    window.Raise();
    window.Refresh();
    window.Update();
    settle();
    const wxRect area = window.GetScreenRect();
    const wxString crop = wxString::Format("%dx%d+%d+%d", area.GetWidth(), area.GetHeight(),
                                           area.GetX(), area.GetY());
    const wxString command[] = {"import", "-window", "root", "-crop", crop, "+repage", path};
    const char* argv[8] = {};
    std::vector<wxCharBuffer> keep;
    for (size_t i = 0; i < 7; ++i) {
        keep.push_back(command[i].utf8_str());
        argv[i] = keep.back().data();
    }
    const bool saved = wxExecute(const_cast<char**>(argv), wxEXEC_SYNC | wxEXEC_NOEVENTS) == 0;
    std::printf("%s %s\n", saved ? "wrote" : "could not write", path.utf8_str().data());
    return saved;
}

template <class T>
T* child(wxWindow& parent, const char* name) {
    return dynamic_cast<T*>(wxWindow::FindWindowByName(name, &parent));
}

template <class D>
D* openDialog() {
    for (wxWindow* window : wxTopLevelWindows)
        if (D* dialog = dynamic_cast<D*>(window))
            if (dialog->IsModal()) return dialog;
    return nullptr;
}

// Opens a dialog with `open`, saves its picture while it is shown, then ends
// it with `answer`.
template <class D>
bool shootDialog(const std::function<void()>& open, const wxString& path, int answer) {
    bool saved = false;
    wxTheApp->CallAfter([&saved, path, answer] {
        D* dialog = openDialog<D>();
        if (dialog == nullptr) return;
        saved = saveShot(*dialog, path);
        dialog->EndModal(answer);
    });
    open();
    return saved;
}

wxString progressOf(wxListCtrl& tasks, long row) { return tasks.GetItemText(row, 2); }

bool someBookHalfWay(wxListCtrl& tasks) {
    for (long row = 0; row < tasks.GetItemCount(); ++row) {
        const wxString text = progressOf(tasks, row);
        if (text.StartsWith(wxString(L"正在下载:")) && !text.StartsWith(wxString(L"正在下载:0/")))
            return true;
    }
    return false;
}

bool allComplete(wxListCtrl& tasks) {
    for (long row = 0; row < tasks.GetItemCount(); ++row)
        if (progressOf(tasks, row) != wxString(L"完成")) return false;
    return tasks.GetItemCount() > 0;
}

// Imports the source files as the dialog's file import does, and shows the
// dialog with them.
bool shootSources(firstFrame& frame, const std::vector<wxString>& files, const wxString& path) {
    BookSourceStore& store = frame.Tasks().sources();
    for (const wxString& file : files) {
        try {
            const SourceImportReport report = store.importText(readSourceFile(file));
            std::printf("imported %d sources (%d usable) from %s\n", report.imported, report.usable,
                        file.utf8_str().data());
        } catch (const std::runtime_error& e) {
            std::printf("could not import %s: %s\n", file.utf8_str().data(), e.what());
            return false;
        }
    }
    if (!store.save()) return false;
    frame.ApplySourcesChange();
    wxCommandEvent click;
    return shootDialog<BookSourceDialog>([&frame, &click] { frame.OnSources(click); }, path,
                                         wxID_CANCEL);
}

// The discovery page: the first source with discovery, its 人气榜, the
// first book chosen (its cover and description beside the list).
bool shootDiscovery(firstFrame& frame, wxNotebook& notebook, const wxString& path) {
    ExplorePage& page = frame.Discovery();
    notebook.SetSelection(2);
    const auto settled = [&page] { return !page.Busy(); };
    if (page.ShownSources().empty()) return false;
    page.ChooseSource(0);
    if (!pumpUntil(settled, std::chrono::seconds(60))) return false;
    int ranking = page.Categories().empty() ? -1 : 0;
    for (size_t i = 0; i < page.Categories().size(); ++i)
        if (page.Categories()[i].title == "人气榜") ranking = static_cast<int>(i);
    if (ranking < 0) return false;
    page.ChooseCategory(ranking);
    if (!pumpUntil(settled, std::chrono::seconds(60)) || page.Books().empty()) return false;
    wxListCtrl* books = page.BookList();
    page.SelectBook(0);
    wxListEvent chosen(wxEVT_LIST_ITEM_SELECTED, books->GetId());
    chosen.SetEventObject(books);
    chosen.m_itemIndex = 0;
    books->GetEventHandler()->ProcessEvent(chosen);
    if (!pumpUntil(settled, std::chrono::seconds(60))) return false;
    return saveShot(frame, path);
}

int drive(const wxString& folder, const wxString& keyword, const std::vector<wxString>& sources) {
    firstFrame* frame = new firstFrame(nullptr, -1);
    frame->Move(0, 0);
    frame->Show();
    auto* notebook = child<wxNotebook>(*frame, "ID_NOTEBOOK1");
    auto* box = child<wxComboBox>(*frame, "ID_COMBOBOX1");
    auto* results = child<wxListCtrl>(*frame, "ID_LISTCTRL2");
    auto* tasks = child<wxListCtrl>(*frame, "ID_LISTCTRL3");
    const auto path = [&folder](const char* name) {
        return folder + wxFILE_SEP_PATH + wxString::FromUTF8(name);
    };
    bool ok = true;

    // The search page with the hits and three of them selected.
    notebook->SetSelection(1);
    box->ChangeValue(keyword);
    frame->StartSearch(0);
    ok &= pumpUntil([frame] { return child<wxWindow>(*frame, "ID_BUTTON2")->IsShown(); },
                    std::chrono::seconds(120));
    const long hits = results->GetItemCount();
    std::printf("search \"%s\": %ld hits\n", keyword.utf8_str().data(), hits);
    if (hits == 0) return 1;
    for (long row = 0; row < hits && row < 5; row += 2) {
        results->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        wxListEvent selected(wxEVT_LIST_ITEM_SELECTED, results->GetId());
        selected.SetEventObject(results);
        frame->OnResultSelected(selected);
    }
    ok &= saveShot(*frame, path("search.png"));

    // The download page while the books download.
    wxCommandEvent click;
    frame->OnDownload(click);
    notebook->SetSelection(0);
    ok &= pumpUntil([tasks] { return someBookHalfWay(*tasks); }, std::chrono::seconds(120));
    ok &= saveShot(*frame, path("downloading.png"));

    ok &= shootDialog<SysConfigDialog>([frame, &click] { frame->OnSettings(click); },
                                       path("settings.png"), wxID_CANCEL);
    ok &= shootDialog<AboutDialog>([frame, &click] { frame->OnAbout(click); },
                                   path("about.png"), wxID_OK);

    const bool finished = pumpUntil([tasks] { return allComplete(*tasks); },
                                    std::chrono::seconds(600));
    ok &= saveShot(*frame, path("finished.png"));
    for (const CTask* task : frame->Tasks().tasks) {
        const wxString book = SaveTo + wxFILE_SEP_PATH + task->bookFileName(".txt");
        const bool there = wxFileName::FileExists(book);
        ok &= there;
        std::printf("%s %s\n", there ? "book" : "missing book", book.utf8_str().data());
    }
    if (!finished) std::printf("the downloads did not finish\n");
    if (!sources.empty()) {
        ok &= shootSources(*frame, sources, path("sources.png"));
        ok &= shootDiscovery(*frame, *notebook, path("explore.png"));
    }
    frame->Close(true);
    pumpUntil([] { return wxTopLevelWindows.empty(); }, std::chrono::seconds(60));
    return ok && finished ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: tomeferry-shots OUTPUT-FOLDER KEYWORD [SOURCE-FILE...]\n");
        return 2;
    }
    std::vector<wxString> sources;
    for (int i = 3; i < argc; ++i) sources.push_back(wxString::FromUTF8(argv[i]));
    wxApp::SetInstance(new ShotsApp);
    int fakeArgc = 1;
    ScriptRuntime scripts;
    if (!wxEntryStart(fakeArgc, argv)) return 2;
    wxInitAllImageHandlers();
    int rc = drive(wxString::FromUTF8(argv[1]), wxString::FromUTF8(argv[2]), sources);
    waitForWorkersToExit();
    wxEntryCleanup();
    return rc;
}
