// The sources dialog, opened by the main window's sources button and worked
// while its modal show runs: importing from a file and from an address,
// switching sources and groups, deleting, and a sources file that does not
// read.
#include <chrono>
#include <filesystem>
#include <map>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/listctrl.h>
#include <wx/progdlg.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textdlg.h>

#include "gui/booksourcedialog.h"
#include "gui/sourcetestdialog.h"
#include "sources/booksource.h"
#include "sources/booksourcestore.h"
#include "support/guitest.h"

namespace {

const std::string SampleFile =
    std::string(TOMEFERRY_TEST_DATA) + "/booksources/community-sample.json";
const wxString SampleCounts =
    L"导入 32 个书源：可用 30，需要脚本 0，需要网页视图 2，规则无效 0，跳过 0";

ExpectMessageBox countsBox(const wxString& counts) {
    return ExpectMessageBox(counts, L"书源", wxICON_INFORMATION);
}
ExpectMessageBox errorBox(const wxString& message) {
    return ExpectMessageBox(message, L"错误", wxICON_ERROR);
}

// The file chooser answered with a file, as the reader picks it.
class ChooseFile : public wxExpectModalBase<wxFileDialog, ChooseFile> {
public:
    explicit ChooseFile(const std::string& path) : m_path(wxString::FromUTF8(path.c_str())) {}

protected:
    int OnInvoked(wxFileDialog* dialog) const override {
        EXPECT_TRUE(dialog->HasFlag(wxFD_OPEN));
        EXPECT_EQ(L"书源文件 (*.json;*.txt)|*.json;*.txt|所有文件 (*)|*", dialog->GetWildcard());
        dialog->SetPath(m_path);
        // The toolkit's chooser selects the file once it has read its
        // folder, a few turns of its loop later.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (dialog->GetPath() != m_path && std::chrono::steady_clock::now() < end) {
            wxTheApp->Yield(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(m_path, dialog->GetPath());
        return wxID_OK;
    }

private:
    wxString m_path;
};

// The address box answered with a text (or cancelled).
class EnterAddress : public wxExpectModalBase<wxTextEntryDialog, EnterAddress> {
public:
    explicit EnterAddress(const wxString& address, int answer = wxID_OK)
        : m_address(address), m_answer(answer) {}

protected:
    int OnInvoked(wxTextEntryDialog* dialog) const override {
        EXPECT_EQ(L"从网址导入", dialog->GetTitle());
        dialog->SetValue(m_address);
        return m_answer;
    }

private:
    wxString m_address;
    int m_answer;
};

// The keyword box of a source's test.
class EnterKeyword : public wxExpectModalBase<wxTextEntryDialog, EnterKeyword> {
public:
    explicit EnterKeyword(const wxString& keyword) : m_keyword(keyword) {}

protected:
    int OnInvoked(wxTextEntryDialog* dialog) const override {
        EXPECT_EQ(L"测试书源", dialog->GetTitle());
        dialog->SetValue(m_keyword);
        return wxID_OK;
    }

private:
    wxString m_keyword;
};

struct Flags {
    bool enabled, searched;
    bool operator==(const Flags& o) const { return enabled == o.enabled && searched == o.searched; }
};
std::ostream& operator<<(std::ostream& os, const Flags& f) {
    return os << "{enabled " << f.enabled << ", searched " << f.searched << "}";
}

class BookSourceDialogTest : public SiteGuiTest {
protected:
    std::string sourcesFile() const { return dataFolder() + "/sources.json"; }

    // Runs the sources command; `act` works the dialog, which is closed
    // with its close button afterwards.
    void runSources(std::function<void(BookSourceDialog&)> act) {
        whenShown<BookSourceDialog>([act](BookSourceDialog& d) {
            act(d);
            click(d, wxID_CLOSE);
        });
        wxCommandEvent event;
        frame().OnSources(event);
        EXPECT_EQ(nullptr, findTopLevel<BookSourceDialog>());
    }

    wxListCtrl& list(BookSourceDialog& d) { return control<wxListCtrl>("ID_LISTCTRL1", &d); }

    void importFile(BookSourceDialog& d, const std::string& path, const wxString& counts) {
        wxCommandEvent event;
        wxTEST_DIALOG(d.OnImportFile(event), ChooseFile(path), countsBox(counts));
    }

    // The switches of every source as sources.json holds them, by address.
    std::map<std::string, Flags> savedFlags() const {
        BookSourceStore saved(wxString::FromUTF8(sourcesFile().c_str()));
        EXPECT_TRUE(saved.load()) << saved.loadError();
        std::map<std::string, Flags> flags;
        for (const auto& source : saved.sources())
            flags[source->url()] = Flags{source->enabled(), source->searched()};
        return flags;
    }

    // The rows' state and search columns, by address.
    std::map<std::string, std::pair<wxString, wxString>> shownFlags(BookSourceDialog& d) {
        std::map<std::string, std::pair<wxString, wxString>> shown;
        for (const auto& row : rows(list(d))) shown[row[2].utf8_string()] = {row[3], row[4]};
        return shown;
    }

    // A control of the dialog by its window name.
    template <class T>
    T& in(BookSourceDialog& d, const char* name) {
        return control<T>(name, &d);
    }

    wxString statusLine() { return control<wxStatusBar>("ID_STATUSBAR1").GetStatusText(0); }
    wxString taskProgress() { return control<wxListCtrl>("ID_LISTCTRL3").GetItemText(0, 2); }
};

std::vector<wxString> labels(const wxListCtrl& list) {
    std::vector<wxString> captions;
    for (int c = 0; c < list.GetColumnCount(); ++c) {
        wxListItem item;
        item.SetMask(wxLIST_MASK_TEXT);
        list.GetColumn(c, item);
        captions.push_back(item.GetText());
    }
    return captions;
}

}  // namespace

TEST_F(BookSourceDialogTest, TheSourcesButtonSitsLeftOfTheSettingsAndOpensTheDialog) {
    openFrame();
    auto& bar = control<wxWindow>("ID_PANEL3");
    auto& link = control<wxWindow>("ID_PANEL4");
    auto& sources = control<wxButton>("ID_BUTTON6");
    auto& settings = control<wxWindow>("ID_BUTTON4");
    auto& about = control<wxWindow>("ID_BUTTON5");
    EXPECT_EQ(L"书源", sources.GetLabel());
    // In a row from the left: link, 书源, 设置, 关于...; the last two keep
    // their places at the right end, the link gives up the room.
    const wxWindow* order[] = {&link, &sources, &settings, &about};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(&bar, order[i]->GetParent()) << i;
        if (i > 0) {
            EXPECT_EQ(order[i - 1]->GetRect().GetRight() + 1, order[i]->GetPosition().x) << i;
        }
    }
    EXPECT_EQ(0, link.GetPosition().x);
    EXPECT_EQ(bar.GetClientSize().GetWidth(), about.GetRect().GetRight() + 1);

    // The button's own click opens the dialog.
    whenShown<BookSourceDialog>([this](BookSourceDialog& d) {
        EXPECT_EQ(L"书源", d.GetTitle());
        EXPECT_EQ(&frame(), d.GetParent());
        auto& sourceList = list(d);
        EXPECT_TRUE(sourceList.InReportView());
        EXPECT_FALSE(sourceList.HasFlag(wxLC_SINGLE_SEL));
        EXPECT_EQ((std::vector<wxString>{L"名称", L"分组", L"地址", L"状态", L"搜索"}),
                  labels(sourceList));
        EXPECT_EQ(0, sourceList.GetItemCount());
        const struct {
            const char* name;
            const wchar_t* label;
        } labelled[] = {{"ID_BUTTON1", L"导入..."},        {"ID_BUTTON2", L"启用"},
                        {"ID_BUTTON3", L"停用"},           {"ID_BUTTON4", L"参与搜索"},
                        {"ID_BUTTON5", L"不参与搜索"},     {"ID_BUTTON6", L"删除"},
                        {"ID_STATICTEXT2", L"分组："},     {"ID_BUTTON7", L"分组参与搜索"},
                        {"ID_BUTTON8", L"分组不参与搜索"}, {"wxID_CLOSE", L"关闭"}};
        for (const auto& l : labelled)
            EXPECT_EQ(l.label, control<wxWindow>(l.name, &d).GetLabel()) << l.name;
        std::vector<wxString> items;
        for (const wxMenuItem* item : d.ImportMenu().GetMenuItems())
            items.push_back(item->GetItemLabel());
        EXPECT_EQ((std::vector<wxString>{L"从文件导入...", L"从网址导入..."}), items);
        // No groups yet: nothing to choose, nothing to switch.
        EXPECT_FALSE(control<wxWindow>("ID_CHOICE1", &d).IsEnabled());
        EXPECT_FALSE(control<wxWindow>("ID_BUTTON7", &d).IsEnabled());
        EXPECT_FALSE(control<wxWindow>("ID_STATICTEXT1", &d).IsShown());
        click(d, wxID_CLOSE);
    });
    click(frame(), firstFrame::ID_BUTTON6);
    EXPECT_EQ(nullptr, findTopLevel<BookSourceDialog>());
}

TEST_F(BookSourceDialogTest, AFileImportListsEverySourceAndAFileThatIsNoJsonChangesNothing) {
    openFrame();
    runSources([&](BookSourceDialog& d) {
        importFile(d, SampleFile, SampleCounts);
        const auto shown = rows(list(d));
        ASSERT_EQ(32u, shown.size());
        EXPECT_EQ((std::vector<wxString>{L"乐文小说②", L"精品", "https://www.jwzhn.com/", L"可用",
                                         L"是"}),
                  shown[0]);
        EXPECT_EQ((std::vector<wxString>{L"🌸101言情", L"②🌸  常用", "http://www.txt101.com",
                                         L"可用", L"是"}),
                  shown[4]);
        EXPECT_EQ((std::vector<wxString>{L"🌸和图书", L"②🌸  常用", "https://m.hetushu.com/",
                                         L"需要网页视图", L"是"}),
                  shown[8]);
        EXPECT_EQ(
            (std::vector<wxString>{L"得奇小说网", "", "https://www.deqixs.com", L"可用", L"是"}),
            shown[17]);
        int usable = 0, browser = 0;
        for (const auto& row : shown) {
            usable += row[3] == L"可用";
            browser += row[3] == L"需要网页视图";
        }
        EXPECT_EQ(30, usable);
        EXPECT_EQ(2, browser);
        auto& groups = in<wxChoice>(d, "ID_CHOICE1");
        EXPECT_TRUE(groups.IsEnabled());
        EXPECT_EQ(L"精品", groups.GetStringSelection());
        EXPECT_EQ(frame().Tasks().sources().groups().size(), groups.GetCount());
        EXPECT_EQ(32u, savedFlags().size());

        // Neither a text that is no JSON nor a file that does not read
        // changes a row or the saved file.
        const std::string before = readFile(sourcesFile());
        const std::string noJson = m_home + "/notes.txt";
        const std::string number = m_home + "/number.json";
        writeFile(noJson, "<html>not a source file</html>");
        writeFile(number, "42");
        const struct {
            std::string path;
            wxString message;
        } refused[] = {
            {noJson, L"不是书源文件（不是 JSON）：\n" + wxString::FromUTF8(noJson.c_str())},
            {number, L"不是书源文件（不是 JSON）：\n" + wxString::FromUTF8(number.c_str())},
            {m_home, L"无法读取书源文件：\nnot a file: " + wxString::FromUTF8(m_home.c_str())},
        };
        for (const auto& r : refused) {
            wxCommandEvent event;
            wxTEST_DIALOG(d.OnImportFile(event), ChooseFile(r.path), errorBox(r.message));
            EXPECT_EQ(shown, rows(list(d))) << r.path;
            EXPECT_EQ(before, readFile(sourcesFile())) << r.path;
        }

        // The same file again replaces every source in its place.
        importFile(d, SampleFile, SampleCounts);
        EXPECT_EQ(shown, rows(list(d)));
    });
}

TEST_F(BookSourceDialogTest, SwitchesChangeTheSelectedSourcesAndGroupsAndAreSaved) {
    // A waiting task of the first source; with no download slots it stays
    // waiting, so what the sources do to it is all that shows.
    {
        TaskList tasks;
        tasks.sources().importText(readFile(SampleFile));
        ASSERT_TRUE(tasks.sources().save());
        CTask* task = new CTask(L"乐文小说②", L"源之书", "https://www.jwzhn.com/book/1/", L"甲",
                                "1", "https://www.jwzhn.com/");
        tasks.append(task);
        tasks.saveIndex();
        TaskCount = 0;
        saveSettings();
    }
    resetProcessState();
    openFrame();
    EXPECT_EQ(L"等待下载", taskProgress());
    const std::string first = "https://www.jwzhn.com/", second = "https://api.97yd.com/",
                      browser = "https://m.hetushu.com/";

    runSources([&](BookSourceDialog& d) {
        wxCommandEvent event;
        // What a row shows for a source's switches.
        const auto shownFor = [&](const std::string& url, const Flags& f) {
            const wxString state = url == browser ? L"需要网页视图" : f.enabled ? L"可用" : L"已停用";
            return std::make_pair(state, wxString(f.searched ? L"是" : L"否"));
        };
        using Command = void (BookSourceDialog::*)(wxCommandEvent&);
        const struct {
            const char* what;
            std::vector<long> rows;
            Command command;
            Flags first, second, browser;  // as saved afterwards
            int errors;                     // 1: the task failed, its source gone
        } steps[] = {
            // clang-format off
            {"disable two", {0, 1}, &BookSourceDialog::OnDisable,
             {false, true}, {false, true}, {true, true}, 1},
            {"out of searches, still disabled", {0, 8}, &BookSourceDialog::OnSearchOff,
             {false, false}, {false, true}, {true, false}, 1},
            {"enable the first: its task waits again", {0}, &BookSourceDialog::OnEnable,
             {true, false}, {false, true}, {true, false}, 0},
            {"into searches", {0, 8}, &BookSourceDialog::OnSearchOn,
             {true, true}, {false, true}, {true, true}, 0},
            {"nothing selected changes nothing", {}, &BookSourceDialog::OnDisable,
             {true, true}, {false, true}, {true, true}, 0},
            // clang-format on
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.what);
            selectRows(list(d), step.rows);
            (d.*step.command)(event);
            const auto saved = savedFlags();
            const auto shown = shownFlags(d);
            const std::pair<std::string, Flags> expected[] = {
                {first, step.first}, {second, step.second}, {browser, step.browser}};
            for (const auto& [url, flags] : expected) {
                EXPECT_EQ(flags, saved.at(url)) << url;
                EXPECT_EQ(shownFor(url, flags), shown.at(url)) << url;
            }
            // The selection stays for the next command.
            std::vector<long> selected;
            for (long row = 0; row < list(d).GetItemCount(); ++row)
                if (list(d).GetItemState(row, wxLIST_STATE_SELECTED)) selected.push_back(row);
            EXPECT_EQ(step.rows, selected);
            EXPECT_EQ(step.errors ? L"网络错误" : L"等待下载", taskProgress());
            EXPECT_EQ(wxString::Format(L"任务:1 已完成:0 下载中:0 错误:%d", step.errors),
                      statusLine());
        }

        // A group leaves searches and comes back: only its sources, and
        // only their search switch.
        auto& groups = in<wxChoice>(d, "ID_CHOICE1");
        groups.SetStringSelection("API");
        const auto before = savedFlags();
        const auto shownBefore = shownFlags(d);
        const std::vector<std::string> api = {second, "http://api.aixdzs.com/",
                                              "http://m.damaoli.com/"};
        for (bool on : {false, true}) {
            if (on)
                d.OnGroupSearchOn(event);
            else
                d.OnGroupSearchOff(event);
            auto saved = savedFlags();
            for (const auto& [url, flags] : before) {
                const bool inGroup = std::find(api.begin(), api.end(), url) != api.end();
                EXPECT_EQ((Flags{flags.enabled, inGroup ? on : flags.searched}), saved.at(url))
                    << url << " on " << on;
                EXPECT_EQ(inGroup ? wxString(on ? L"是" : L"否") : shownBefore.at(url).second,
                          shownFlags(d).at(url).second)
                    << url;
            }
            EXPECT_EQ("API", groups.GetStringSelection()) << "the group stays chosen";
        }
    });
}

TEST_F(BookSourceDialogTest, TestRunsTheSelectedSourceStepByStepInAWindowOfItsOwn) {
    openFrame();
    const SimBook book = *m_sites.catalogue().book(SimCatalogue::FirstBookId);
    runSources([&](BookSourceDialog& d) {
        importFile(d, std::string(TOMEFERRY_TEST_DATA) + "/booksources/moxiang.json",
                   L"导入 1 个书源：可用 1，需要脚本 0，需要网页视图 0，规则无效 0，跳过 0");
        selectRows(list(d), {0});
        wxCommandEvent event;
        wxTEST_DIALOG(d.OnTest(event), EnterKeyword(wxString::FromUTF8(book.title.c_str())));
        SourceTestDialog* test = findTopLevel<SourceTestDialog>();
        ASSERT_NE(nullptr, test);
        ASSERT_TRUE(pumpUntil([&] { return test->Finished(); }));
        pumpUntil([] { return false; }, std::chrono::milliseconds(100));
        const wxString text = test->Text();
        for (const wchar_t* line : {L"== 搜索", L"请求: GET http://api.moxiang.test/api/search",
                                    L"== 详情", L"== 目录", L"== 正文", L"通过"})
            EXPECT_NE(wxNOT_FOUND, text.Find(line)) << line;
        test->Destroy();
        pumpUntil([] { return false; }, std::chrono::milliseconds(50));
    });
}

TEST_F(BookSourceDialogTest, DeletingAsksFirstAndRemovesOnlyTheSelectedSources) {
    openFrame();
    runSources([&](BookSourceDialog& d) {
        importFile(d, SampleFile, SampleCounts);
        const auto all = rows(list(d));
        selectRows(list(d), {1, 4, 31});
        wxCommandEvent event;
        wxTEST_DIALOG(d.OnDelete(event),
                      ExpectMessageBox(L"删除选中的 3 个书源？", L"删除书源", wxICON_QUESTION, wxID_NO));
        EXPECT_EQ(all, rows(list(d)));
        EXPECT_EQ(32u, savedFlags().size());

        wxTEST_DIALOG(d.OnDelete(event),
                      ExpectMessageBox(L"删除选中的 3 个书源？", L"删除书源", wxICON_QUESTION, wxID_YES));
        auto left = all;
        for (size_t row : {31u, 4u, 1u}) left.erase(left.begin() + row);
        EXPECT_EQ(left, rows(list(d)));
        const auto saved = savedFlags();
        EXPECT_EQ(29u, saved.size());
        for (size_t row : {1u, 4u, 31u}) EXPECT_EQ(0u, saved.count(all[row][2].utf8_string()));
        EXPECT_EQ(29u, frame().Tasks().sources().sources().size());
        EXPECT_EQ(-1, list(d).GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED));
    });
}

TEST_F(BookSourceDialogTest, ADamagedSourcesFileShowsTheRedLineAndStaysOnDisk) {
    const std::string damaged = "[{\"bookSourceUrl\": \"http://a.test/\", ";
    std::filesystem::create_directories(dataFolder());
    writeFile(sourcesFile(), damaged);
    openFrame();
    runSources([&](BookSourceDialog& d) {
        auto& line = in<wxStaticText>(d, "ID_STATICTEXT1");
        EXPECT_TRUE(line.IsShown());
        EXPECT_EQ(L"书源文件已损坏，已原样保留", line.GetLabel());
        EXPECT_EQ(*wxRED, line.GetForegroundColour());
        EXPECT_LT(line.GetRect().GetBottom(), list(d).GetPosition().y) << "above the list";
        EXPECT_EQ(0, list(d).GetItemCount());
        EXPECT_EQ(damaged, readFile(sourcesFile())) << "opening changes nothing";

        importFile(d, SampleFile, SampleCounts);
        EXPECT_EQ(damaged, readFile(sourcesFile() + ".damaged")) << "moved aside, not overwritten";
        EXPECT_EQ(32u, savedFlags().size());
    });
}

TEST_F(BookSourceDialogTest, AFailedSaveIsReportedAndTheChangeHoldsForThisRun) {
    openFrame();
    // A folder where the file goes: nothing can be renamed over it.
    std::filesystem::create_directory(sourcesFile());
    runSources([&](BookSourceDialog& d) {
        wxCommandEvent event;
        wxTEST_DIALOG(d.OnImportFile(event), ChooseFile(SampleFile),
                      errorBox(L"无法保存书源文件：改动只在本次运行中有效"),
                      countsBox(SampleCounts));
        EXPECT_TRUE(std::filesystem::is_directory(sourcesFile()));
        EXPECT_EQ(32, list(d).GetItemCount());
        EXPECT_EQ(32u, frame().Tasks().sources().sources().size());
    });
}

TEST_F(BookSourceDialogTest, AnAddressIsFetchedOnAWorkerAndACancelStopsIt) {
    const std::string host = "yuan.test";
    m_sites.catalogue().setPage(host, "/sample.json", readFile(SampleFile), "application/json");
    m_sites.catalogue().setPage(host, "/page.html", "<html><body>not here</body></html>");
    m_sites.catalogue().setPage(host, "/slow.json", "[]", "application/json");
    m_sites.faults().set(SimScope::path(host, "/slow.json"), SimFault::stall());
    openFrame();
    runSources([&](BookSourceDialog& d) {
        wxCommandEvent event;
        const struct {
            wxString address;
            wxString message;  // the error, or "" for the counts
        } cases[] = {
            {"http://yuan.test/page.html",
             L"不是书源文件（不是 JSON）：\nhttp://yuan.test/page.html"},
            {"http://yuan.test/missing.json",
             L"无法下载书源文件：\nHTTP 404 from http://yuan.test/missing.json"},
            {"ftp://yuan.test/sample.json",
             L"无法下载书源文件：\nnot an http or https address: ftp://yuan.test/sample.json"},
            {"  http://yuan.test/sample.json ", ""},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.address.utf8_string());
            if (c.message.empty()) {
                wxTEST_DIALOG(d.OnImportAddress(event), EnterAddress(c.address),
                              countsBox(SampleCounts));
                EXPECT_EQ(32, list(d).GetItemCount());
            } else {
                wxTEST_DIALOG(d.OnImportAddress(event), EnterAddress(c.address),
                              errorBox(c.message));
                EXPECT_EQ(0, list(d).GetItemCount());
                EXPECT_FALSE(std::filesystem::exists(sourcesFile()));
            }
        }

        // A cancelled address box asks nothing more.
        wxTEST_DIALOG(d.OnImportAddress(event),
                      EnterAddress("http://yuan.test/sample.json", wxID_CANCEL));

        // A site that never answers: the progress window's cancel button
        // ends the wait and the worker, and nothing changes.
        const std::string before = readFile(sourcesFile());
        const size_t requests = m_sites.requests().entries().size();
        bool cancelled = false;
        wxTimer press;
        press.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            wxProgressDialog* progress = findTopLevel<wxProgressDialog>();
            // Pressed once the fetch has reached the site.
            if (cancelled || progress == nullptr || m_sites.requests().entries().size() == requests)
                return;
            EXPECT_EQ(L"从网址导入", progress->GetTitle());
            cancelled = true;
            click(*progress, wxID_CANCEL);
        });
        press.Start(20);
        const auto start = std::chrono::steady_clock::now();
        wxTEST_DIALOG(d.OnImportAddress(event), EnterAddress("http://yuan.test/slow.json"));
        press.Stop();
        EXPECT_TRUE(cancelled);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        EXPECT_EQ(before, readFile(sourcesFile()));
        EXPECT_EQ(32, list(d).GetItemCount());
        EXPECT_EQ(nullptr, findTopLevel<wxProgressDialog>());
    });
}
