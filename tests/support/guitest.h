#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/weakref.h>

#include "gui/firstframe.h"
#include "simsites/simsites.h"
#include "store/settings.h"
#include "support/sandbox.h"
#include "tasks/ctask.h"
#include "tasks/tasklist.h"

// Keeps the dialogs whose modal show is running, innermost last.
class ModalDialogs : public wxModalDialogHook {
public:
    static std::vector<wxDialog*>& open() {
        static std::vector<wxDialog*> dialogs;
        return dialogs;
    }

protected:
    int Enter(wxDialog* dialog) override {
        open().push_back(dialog);
        return wxID_NONE;  // shown as usual
    }
    void Exit(wxDialog* dialog) override {
        auto& dialogs = open();
        dialogs.erase(std::remove(dialogs.begin(), dialogs.end(), dialog), dialogs.end());
    }
};

// A window test: a scratch HOME with the settings at their defaults, and the
// main window opened on demand and closed (through its close handler, so
// every worker is stopped) when the test ends.
class GuiTest : public Sandbox {
public:
    // A loopback port where nothing listens: transfers fail at once.
    static constexpr const char* NowhereProxy = "http://127.0.0.1:9";

protected:
    void SetUp() override {
        Sandbox::SetUp();
        // Where GTK keeps its list of recently used files, as a real home has.
        std::filesystem::create_directories(m_home + "/.local/share");
        resetProcessState();
    }
    void TearDown() override {
        closeFrame();
        Sandbox::TearDown();
    }

    // The settings and the history as a fresh process has them.
    static void resetProcessState() {
        lastTaskId = 0;
        SearchHistory.clear();
        SaveTo.clear();
        SaveFormat = 0;
        AutoClean = false;
        TaskCount = 4;
        resetOptionalSettings();
    }

    // Opens the main window. Nothing that workers post is delivered before
    // the test pumps, so what it shows is the start-up state.
    firstFrame& openFrame() {
        m_frame = new firstFrame(nullptr, -1);
        m_frame->Show();
        return *m_frame;
    }

    // Closes the window as the user would and waits until it is gone.
    void closeFrame() {
        if (!m_frame) return;
        m_frame->Close(true);
        EXPECT_TRUE(pumpUntil([this] { return !m_frame; })) << "the main window stayed";
    }

    firstFrame& frame() { return *m_frame; }

    // A control of the main window (or of `parent`) by its window name.
    template <class T>
    T& control(const char* name, wxWindow* parent = nullptr) {
        wxWindow* found = wxWindow::FindWindowByName(name, parent ? parent : m_frame.get());
        T* typed = dynamic_cast<T*>(found);
        if (typed == nullptr) throw std::runtime_error(std::string("no control ") + name);
        return *typed;
    }

    // Delivers posted events, runs the toolkit's own events and timers, and
    // deletes windows that were destroyed.
    static void pump() {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->Yield(true);
        wxTheApp->ProcessIdle();
    }

    static bool pumpUntil(const std::function<bool()>& done,
                          std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            pump();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // Pumps for a while, whatever happens.
    static void pumpFor(std::chrono::milliseconds span) {
        pumpUntil([] { return false; }, span);
    }

    // The texts of a list control, row by row.
    static std::vector<std::vector<wxString>> rows(const wxListCtrl& list) {
        std::vector<std::vector<wxString>> all;
        for (long row = 0; row < list.GetItemCount(); ++row) {
            std::vector<wxString> cells;
            for (int column = 0; column < list.GetColumnCount(); ++column)
                cells.push_back(list.GetItemText(row, column));
            all.push_back(cells);
        }
        return all;
    }

    static void selectRows(wxListCtrl& list, const std::vector<long>& selected) {
        for (long row = 0; row < list.GetItemCount(); ++row)
            list.SetItemState(row, 0, wxLIST_STATE_SELECTED);
        for (long row : selected)
            list.SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }

    // Runs `act` on the dialog of type D once its modal show has begun
    // (queued now, run by the dialog's own event loop). A dialog that `act`
    // leaves open is cancelled after a while, and the test fails.
    template <class D>
    void whenShown(std::function<void(D&)> act) {
        wxTheApp->CallAfter([act] {
            D* dialog = findTopLevel<D>();
            if (dialog == nullptr) {
                ADD_FAILURE() << "the expected dialog is not open";
                return;
            }
            act(*dialog);
        });
        m_modalTimeouts.emplace_back(new wxTimer);
        m_modalTimeouts.back()->Bind(wxEVT_TIMER, [](wxTimerEvent&) {
            if (D* dialog = findTopLevel<D>()) {
                if (dialog->IsModal()) {
                    ADD_FAILURE() << "the dialog was left open";
                    dialog->EndModal(wxID_CANCEL);
                }
            }
        });
        m_modalTimeouts.back()->StartOnce(30000);
    }

    // The open top-level window of type D (one that was destroyed but not
    // yet deleted does not count).
    template <class D>
    static D* findTopLevel() {
        // Dialogs shown modally first: the native folder chooser is not
        // listed among the top-level windows.
        for (auto it = ModalDialogs::open().rbegin(); it != ModalDialogs::open().rend(); ++it)
            if (D* typed = dynamic_cast<D*>(*it)) return typed;
        for (wxWindow* window : wxTopLevelWindows)
            if (D* typed = dynamic_cast<D*>(window))
                if (!typed->IsBeingDeleted() && !wxPendingDelete.Member(typed)) return typed;
        return nullptr;
    }

    // Clicks a button of a dialog (its command event, as a click sends it).
    static void click(wxWindow& dialog, int id) {
        wxCommandEvent event(wxEVT_BUTTON, id);
        wxWindow* button = dialog.FindWindow(id);
        event.SetEventObject(button);
        (button ? button : &dialog)->GetEventHandler()->ProcessEvent(event);
    }

    // ---- a prepared data folder ----

    struct SavedTask {
        wxString site, title, bookUrl, author, size;
        int stage = STAGE_NEW;
        int paused = 0;
        std::vector<bool> chapterDone;  // one entry per chapter of the index
    };

    // Writes the tasks, their index, the history words and the task limit
    // into HOME's data folder, then forgets them, as a new process would.
    void prepareDataFolder(const std::vector<SavedTask>& saved,
                           const std::vector<wxString>& history = {}, long taskCount = 4) {
        {
            TaskList list;  // makes the data folder; nothing to load yet
            for (const SavedTask& s : saved) {
                CTask* task = new CTask(s.site, s.title, s.bookUrl, s.author, s.size);
                for (size_t i = 0; i < s.chapterDone.size(); ++i) {
                    ChapterEntry entry;
                    entry.title = "chapter " + std::to_string(i + 1);
                    entry.url = "http://www.17k.com/chapter/" + std::to_string(i + 1) + ".html";
                    entry.done = s.chapterDone[i];
                    task->chapters->push_back(entry);
                }
                task->stage = s.stage;
                task->paused = s.paused;
                task->saveFile();
                list.append(task);
            }
            list.saveIndex();
            TaskCount = taskCount;
            saveSettings();
            SearchHistory = history;
            saveHistory();
        }
        resetProcessState();
    }

    std::string dataFolder() const { return m_home + "/.Tomeferry"; }

    std::string settingsFileText() const { return readFile(dataFolder() + "/TMF.ini"); }

    wxWeakRef<firstFrame> m_frame;
    std::vector<std::unique_ptr<wxTimer>> m_modalTimeouts;
};

// A window test with the simulated sites serving on a loopback port, the
// program's transfers routed to them. The catalogue holds a few generated
// books and whatever the test adds before it opens the window.
class SiteGuiTest : public GuiTest {
protected:
    SiteGuiTest() : m_sites(smallCatalogue()) {}

    void SetUp() override {
        GuiTest::SetUp();
        m_sites.start();
        setenv("http_proxy", m_sites.proxyUrl().c_str(), 1);
    }
    void TearDown() override {
        closeFrame();
        setenv("http_proxy", NowhereProxy, 1);
        m_sites.stop();
        GuiTest::TearDown();
    }

    static SimCatalogueOptions smallCatalogue() {
        SimCatalogueOptions options;
        options.books = 3;
        options.chapters = 4;
        return options;
    }

    // A book on every site, found by its title and by its author.
    int addBook(const std::string& title, const std::string& author, int chapters = 4) {
        SimNewBook book;
        book.title = title;
        book.author = author;
        book.size = "12345";
        book.generatedChapters = chapters;
        return m_sites.catalogue().addBook(book);
    }

    // Types the keyword, starts the search and waits for its end marker.
    void searchAndWait(const wxString& keyword, int searchType = 0) {
        control<wxComboBox>("ID_COMBOBOX1").ChangeValue(keyword);
        frame().StartSearch(searchType);
        ASSERT_TRUE(pumpUntil([this] { return searchBarIdle(); })) << "the search did not end";
    }

    bool searchBarIdle() {
        return control<wxWindow>("ID_BUTTON2").IsShown() &&
               control<wxWindow>("ID_BUTTON1").IsShown() &&
               !control<wxWindow>("ID_STATICTEXT1").IsShown();
    }

    // Site keys of the engines in registry order: the order of the hits of
    // one search.
    static std::vector<wxString> registryOrder() {
        return {"yisou.com", "qidian.com", "baishuku.com", "99Reader", "17k.com"};
    }

    SimSites m_sites;
};

// A wxTEST_DIALOG expectation: the message box with this text, caption and
// icon, answered with `answer`.
class ExpectMessageBox : public wxExpectModalBase<wxMessageDialog, ExpectMessageBox> {
public:
    ExpectMessageBox(const wxString& message, const wxString& caption,
                     long icon = wxICON_INFORMATION, int answer = wxID_OK)
        : m_message(message), m_caption(caption), m_icon(icon), m_answer(answer) {}

protected:
    int OnInvoked(wxMessageDialog* dialog) const override {
        EXPECT_EQ(m_message, dialog->GetMessage());
        EXPECT_EQ(m_caption, dialog->GetCaption());
        EXPECT_TRUE(dialog->GetMessageDialogStyle() & m_icon) << m_message;
        return m_answer;
    }

private:
    wxString m_message, m_caption;
    long m_icon;
    int m_answer;
};

// GoogleTest prints wide strings as UTF-8.
inline void PrintTo(const wxString& s, std::ostream* os) { *os << '"' << s.utf8_string() << '"'; }
