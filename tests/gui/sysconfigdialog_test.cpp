// The settings dialog, opened by the main window's settings command and
// answered while its modal show runs.
#include <filesystem>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/spinctrl.h>
#include <wx/combobox.h>
#include <wx/dirdlg.h>
#include <wx/listctrl.h>
#include <wx/spinbutt.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>

#include "gui/sysconfigdialog.h"
#include "net/sitegate.h"
#include "support/guitest.h"

namespace {

// The four controls that show the settings, as the dialog holds them.
struct Shown {
    wxString folder;
    int format;
    bool autoClean;
    int spin;
    wxString countText;
};

class SysConfigDialogTest : public GuiTest {
protected:
    Shown shown(SysConfigDialog& d) {
        return Shown{control<wxTextCtrl>("ID_TEXTCTRL1", &d).GetValue(),
                     control<wxComboBox>("ID_COMBOBOX1", &d).GetSelection(),
                     control<wxCheckBox>("ID_CHECKBOX1", &d).GetValue(),
                     control<wxSpinButton>("ID_SPINBUTTON1", &d).GetValue(),
                     control<wxTextCtrl>("ID_TEXTCTRL2", &d).GetValue()};
    }

    void edit(SysConfigDialog& d, const wxString& folder, int format, bool autoClean, int count) {
        control<wxTextCtrl>("ID_TEXTCTRL1", &d).SetValue(folder);
        control<wxComboBox>("ID_COMBOBOX1", &d).SetSelection(format);
        control<wxCheckBox>("ID_CHECKBOX1", &d).SetValue(autoClean);
        spinTo(d, count);
    }

    // The spin button moved to `position`, as a click on its arrows does.
    void spinTo(SysConfigDialog& d, int position) {
        auto& spin = control<wxSpinButton>("ID_SPINBUTTON1", &d);
        spin.SetValue(position);
        wxSpinEvent event(wxEVT_SPIN, spin.GetId());
        event.SetEventObject(&spin);
        event.SetPosition(spin.GetValue());
        spin.GetEventHandler()->ProcessEvent(event);
    }

    // Runs the settings command; `act` works the dialog and closes it.
    void runSettings(std::function<void(SysConfigDialog&)> act) {
        whenShown<SysConfigDialog>(act);
        wxCommandEvent click;
        frame().OnSettings(click);
        EXPECT_EQ(nullptr, findTopLevel<SysConfigDialog>());
    }

    // Opens the folder chooser with the browse button and, while it is
    // shown, goes to `folder` and answers it. The chooser is the toolkit's
    // native one; its own accept and cancel steps stand in for the clicks.
    void browse(SysConfigDialog& d, const wxString& folder, bool accept) {
        whenShown<wxDirDialog>([folder, accept](wxDirDialog& chooser) {
            EXPECT_EQ(L"图书保存到文件夹", chooser.GetMessage());
            chooser.SetPath(folder);
            pumpFor(std::chrono::milliseconds(300));  // the chooser opens the folder
            if (accept)
                chooser.GTKOnAccept();
            else
                chooser.GTKOnCancel();
        });
        click(d, SysConfigDialog::ID_BUTTON1);
    }

    wxString statusField(int field) {
        return control<wxStatusBar>("ID_STATUSBAR1").GetStatusText(field);
    }
    std::string settingsFile() const { return dataFolder() + "/TMF.ini"; }
};

}  // namespace

TEST_F(SysConfigDialogTest, OpensWithItsLayoutAndTheSavedValues) {
    openFrame();
    const struct {
        wxString folder;
        long format;
        bool autoClean;
        long count;
        int shownFormat;
    } cases[] = {
        {L"/书/甲", 1, true, 6, 1},
        {"/tmp", 0, false, 1, 0},
        {L"C:\\Books\\乙", 7, false, 8, wxNOT_FOUND},  // a format outside the list
        {"", -1, true, 3, wxNOT_FOUND},
    };
    for (const auto& c : cases) {
        SaveTo = c.folder;
        SaveFormat = c.format;
        AutoClean = c.autoClean;
        TaskCount = c.count;
        runSettings([&](SysConfigDialog& d) {
            Shown s = shown(d);
            EXPECT_EQ(c.folder, s.folder);
            EXPECT_EQ(c.shownFormat, s.format) << c.format;
            EXPECT_EQ(c.autoClean, s.autoClean);
            EXPECT_EQ(c.count, s.spin);
            EXPECT_EQ(wxString::Format("%ld", c.count), s.countText);
            click(d, wxID_CANCEL);
        });
    }

    runSettings([&](SysConfigDialog& d) {
        EXPECT_EQ(L" 设置", d.GetTitle());
        EXPECT_EQ(&frame(), d.GetParent());
        const struct {
            const char* name;
            const wchar_t* label;
        } labels[] = {{"ID_STATICTEXT1", L"图书保存到："}, {"ID_STATICTEXT2", L"图书保存为："},
                      {"ID_CHECKBOX1", L"自动删除已完成任务"}, {"ID_STATICTEXT3", L"同时下载任务数："},
                      {"ID_BUTTON1", L"..."}, {"wxID_OK", L"&O.确定"}, {"wxID_CANCEL", L"&C.取消"}};
        for (const auto& l : labels) EXPECT_EQ(l.label, control<wxWindow>(l.name, &d).GetLabel());
        for (const char* row : {"ID_PANEL1", "ID_PANEL2", "ID_PANEL3", "ID_PANEL4", "ID_PANEL5"})
            EXPECT_EQ(&d, control<wxWindow>(row, &d).GetParent()) << row;
        auto& format = control<wxComboBox>("ID_COMBOBOX1", &d);
        ASSERT_EQ(2u, format.GetCount());
        EXPECT_EQ(L"纯文本", format.GetString(0));
        EXPECT_EQ("epub", format.GetString(1));
        EXPECT_FALSE(control<wxTextCtrl>("ID_TEXTCTRL2", &d).IsEditable());
        EXPECT_TRUE(control<wxTextCtrl>("ID_TEXTCTRL1", &d).IsEditable());
        click(d, wxID_CANCEL);
    });
}

TEST_F(SysConfigDialogTest, TheSpinButtonStaysWithinOneToEightAndTheFieldFollowsIt) {
    openFrame();
    runSettings([&](SysConfigDialog& d) {
        auto& spin = control<wxSpinButton>("ID_SPINBUTTON1", &d);
        EXPECT_EQ(1, spin.GetMin());
        EXPECT_EQ(8, spin.GetMax());
        const struct {
            int asked, shown;
        } steps[] = {{5, 5}, {8, 8}, {9, 8}, {1, 1}, {0, 1}, {3, 3}};
        for (const auto& step : steps) {
            spinTo(d, step.asked);
            EXPECT_EQ(step.shown, spin.GetValue()) << step.asked;
            EXPECT_EQ(wxString::Format("%d", step.shown),
                      control<wxTextCtrl>("ID_TEXTCTRL2", &d).GetValue());
        }
        click(d, wxID_CANCEL);
    });
}

TEST_F(SysConfigDialogTest, CancelAfterEditingEverythingChangesNothing) {
    openFrame();
    const wxString home = SaveTo;
    frame().SetStatusText("untouched", 0);
    runSettings([&](SysConfigDialog& d) {
        edit(d, "/elsewhere", 1, true, 7);
        // A folder chosen in the chooser is still only in the dialog.
        browse(d, wxString::FromUTF8(m_home), true);
        EXPECT_EQ(wxString::FromUTF8(m_home), control<wxTextCtrl>("ID_TEXTCTRL1", &d).GetValue());
        click(d, wxID_CANCEL);
    });
    EXPECT_EQ(home, SaveTo);
    EXPECT_EQ(0, SaveFormat);
    EXPECT_FALSE(AutoClean);
    EXPECT_EQ(4, TaskCount);
    EXPECT_FALSE(std::filesystem::exists(settingsFile()));
    EXPECT_EQ("untouched", statusField(0));
}

TEST_F(SysConfigDialogTest, TheFolderChooserFillsTheFolderOnlyWhenConfirmed) {
    openFrame();
    const std::string chosen = m_home + "/chosen";
    std::filesystem::create_directory(chosen);
    runSettings([&](SysConfigDialog& d) {
        auto& folder = control<wxTextCtrl>("ID_TEXTCTRL1", &d);
        folder.SetValue("/typed");
        browse(d, wxString::FromUTF8(chosen), false);
        EXPECT_EQ("/typed", folder.GetValue());
        browse(d, wxString::FromUTF8(chosen), true);
        EXPECT_EQ(wxString::FromUTF8(chosen), folder.GetValue());
        click(d, wxID_OK);
    });
    EXPECT_EQ(wxString::FromUTF8(chosen), SaveTo);
}

TEST_F(SysConfigDialogTest, OkWithoutAChangeWritesNoFileButRefreshesTheStatusLine) {
    openFrame();
    frame().SetStatusText("stale", 0);
    runSettings([&](SysConfigDialog& d) { click(d, wxID_OK); });
    EXPECT_FALSE(std::filesystem::exists(settingsFile()));
    EXPECT_EQ(L"任务:0 已完成:0 下载中:0 错误:0", statusField(0));
}

TEST_F(SysConfigDialogTest, OkWithAChangeStoresAndSavesEverySetting) {
    openFrame();
    runSettings([&](SysConfigDialog& d) {
        edit(d, L"/书库", 1, false, 2);
        click(d, wxID_OK);
    });
    EXPECT_EQ(L"/书库", SaveTo);
    EXPECT_EQ(1, SaveFormat);
    EXPECT_FALSE(AutoClean);
    EXPECT_EQ(2, TaskCount);
    const std::string saved = readFile(settingsFile());
    for (const char* line : {"SaveTo=/书库", "SaveFormat=1", "AutoClean=0", "TaskCount=2"})
        EXPECT_NE(std::string::npos, saved.find(line)) << line << "\n" << saved;

    // What was saved is what the next start shows.
    closeFrame();
    resetProcessState();
    openFrame();
    runSettings([&](SysConfigDialog& d) {
        Shown s = shown(d);
        EXPECT_EQ(L"/书库", s.folder);
        EXPECT_EQ(1, s.format);
        EXPECT_EQ(2, s.spin);
        click(d, wxID_CANCEL);
    });
}

TEST_F(SysConfigDialogTest, ConfirmedChangesWithAutoCleanOnRemoveCompletedTasks) {
    const struct {
        const char* what;
        bool before, after;
        long newCount;
        bool removed;
    } cases[] = {
        {"auto-clean newly checked", false, true, 4, true},
        {"already on, another change", true, true, 5, true},
        {"already on, nothing changed", true, true, 4, false},
        {"off, another change", false, false, 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dataFolder());
        prepareDataFolder({{"17k.com", L"完成一", "http://www.17k.com/book/1.html", L"甲", "1",
                            STAGE_COMPLETE, 0, {}},
                           {"17k.com", L"暂停", "http://www.17k.com/book/2.html", L"乙", "2",
                            STAGE_NEW, 1, {}},
                           {"17k.com", L"完成二", "http://www.17k.com/book/3.html", L"丙", "3",
                            STAGE_COMPLETE, 0, {}}});
        openFrame();
        AutoClean = c.before;
        runSettings([&](SysConfigDialog& d) {
            control<wxCheckBox>("ID_CHECKBOX1", &d).SetValue(c.after);
            spinTo(d, static_cast<int>(c.newCount));
            click(d, wxID_OK);
        });
        pumpFor(std::chrono::milliseconds(200));
        auto& tasks = control<wxListCtrl>("ID_LISTCTRL3");
        if (c.removed) {
            EXPECT_EQ(1, tasks.GetItemCount());
            EXPECT_EQ(L"暂停", tasks.GetItemText(0, 0));
            EXPECT_EQ(1u, frame().Tasks().tasks.size());
            EXPECT_EQ(L"任务:1 已完成:0 下载中:0 错误:0",
                      control<wxStatusBar>("ID_STATUSBAR1").GetStatusText(0));
        } else {
            EXPECT_EQ(3, tasks.GetItemCount());
        }
        closeFrame();
        resetProcessState();
    }
}

TEST_F(SysConfigDialogTest, CheckingForUpdatesAtStartSitsAboveTheButtonsAndIsSaved) {
    openFrame();
    CheckUpdatesAtStart = false;
    runSettings([&](SysConfigDialog& d) {
        auto& box = control<wxCheckBox>("ID_CHECKBOX2", &d);
        EXPECT_EQ(L"启动时检查更新", box.GetLabel());
        EXPECT_FALSE(box.GetValue());
        // Between the task count and the OK/取消 row, which moved down.
        const int countRow = control<wxWindow>("ID_PANEL4", &d).GetRect().GetBottom();
        const wxRect row = control<wxWindow>("ID_PANEL6", &d).GetRect();
        EXPECT_GT(row.GetTop(), countRow);
        EXPECT_LT(row.GetBottom(), control<wxWindow>("ID_PANEL5", &d).GetRect().GetTop());
        box.SetValue(true);
        click(d, wxID_OK);
    });
    EXPECT_TRUE(CheckUpdatesAtStart);
    EXPECT_NE(std::string::npos, readFile(settingsFile()).find("CheckUpdatesAtStart=1"));
}

TEST_F(SysConfigDialogTest, TheConnectionsPerSiteSitAboveTheButtonsAndAreSaved) {
    openFrame();
    MaxConnections = 4;
    runSettings([&](SysConfigDialog& d) {
        EXPECT_EQ(L"每个网站最多连接数：", control<wxWindow>("ID_STATICTEXT4", &d).GetLabel());
        auto& spin = control<wxSpinCtrl>("ID_SPINCTRL1", &d);
        EXPECT_EQ(4, spin.GetValue());
        EXPECT_EQ(1, spin.GetMin());
        EXPECT_EQ(8, spin.GetMax());
        EXPECT_LT(control<wxWindow>("ID_PANEL6", &d).GetRect().GetBottom(),
                  control<wxWindow>("ID_PANEL7", &d).GetRect().GetTop());
        EXPECT_LT(control<wxWindow>("ID_PANEL7", &d).GetRect().GetBottom(),
                  control<wxWindow>("ID_PANEL5", &d).GetRect().GetTop());
        spin.SetValue(2);
        click(d, wxID_OK);
    });
    EXPECT_EQ(2, MaxConnections);
    EXPECT_NE(std::string::npos, readFile(settingsFile()).find("MaxConnections=2"));
    EXPECT_EQ(2, SiteGates::of("site:17k.com")->connections()) << "running downloads follow it";
}

TEST_F(SysConfigDialogTest, TheBookAndProxyRowsSitAboveTheButtonsAndAreSaved) {
    openFrame();
    runSettings([&](SysConfigDialog& d) {
        // Each below the one before, the OK/取消 row last.
        const char* order[] = {"ID_PANEL7", "ID_PANEL8", "ID_PANEL9", "ID_PANEL10", "ID_PANEL5"};
        for (size_t i = 1; i < std::size(order); ++i)
            EXPECT_LT(control<wxWindow>(order[i - 1], &d).GetRect().GetBottom(),
                      control<wxWindow>(order[i], &d).GetRect().GetTop())
                << order[i];
        const struct {
            const char* name;
            const wchar_t* label;
        } labels[] = {{"ID_STATICTEXT5", L"文本编码："},
                      {"ID_STATICTEXT6", L"简繁转换："},
                      {"ID_STATICTEXT7", L"代理："}};
        for (const auto& l : labels) EXPECT_EQ(l.label, control<wxWindow>(l.name, &d).GetLabel());
        auto& encoding = control<wxChoice>("ID_CHOICE1", &d);
        auto& conversion = control<wxChoice>("ID_CHOICE2", &d);
        ASSERT_EQ(3u, encoding.GetCount());
        ASSERT_EQ(5u, conversion.GetCount());
        EXPECT_EQ("GBK", encoding.GetStringSelection());
        EXPECT_EQ(L"不转换", conversion.GetStringSelection());
        EXPECT_EQ("", control<wxTextCtrl>("ID_TEXTCTRL3", &d).GetValue());
        encoding.SetSelection(2);
        conversion.SetSelection(3);
        control<wxTextCtrl>("ID_TEXTCTRL3", &d).SetValue("http://reader:s3cret@127.0.0.1:3128");
        click(d, wxID_OK);
    });
    EXPECT_EQ("utf-8", TextEncoding);
    EXPECT_EQ("tw", ChineseConversion);
    EXPECT_EQ("http://reader:s3cret@127.0.0.1:3128", Proxy);
    const std::string file = readFile(settingsFile());
    for (const char* line : {"TextEncoding=utf-8", "ChineseConversion=tw",
                             "Proxy=http://reader:s3cret@127.0.0.1:3128"})
        EXPECT_NE(std::string::npos, file.find(line)) << line;
    EXPECT_EQ(std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
              std::filesystem::status(settingsFile()).permissions())
        << "a password is for its owner's eyes only";

    // Shown masked; left as shown, the password stays.
    runSettings([&](SysConfigDialog& d) {
        EXPECT_EQ("http://reader:***@127.0.0.1:3128",
                  control<wxTextCtrl>("ID_TEXTCTRL3", &d).GetValue());
        control<wxChoice>("ID_CHOICE1", &d).SetSelection(1);
        click(d, wxID_OK);
    });
    EXPECT_EQ("gb18030", TextEncoding);
    EXPECT_EQ("http://reader:s3cret@127.0.0.1:3128", Proxy);
}

TEST_F(SysConfigDialogTest, AProxyItCannotUseKeepsTheDialogOpenWithTheReason) {
    openFrame();
    runSettings([&](SysConfigDialog& d) {
        control<wxTextCtrl>("ID_TEXTCTRL3", &d).SetValue("ftp://127.0.0.1:21");
        control<wxChoice>("ID_CHOICE1", &d).SetSelection(1);
        wxTEST_DIALOG(click(d, wxID_OK), ExpectMessageBox(proxyRefusal("ftp://127.0.0.1:21"),
                                                          L"代理", wxICON_WARNING));
        EXPECT_TRUE(d.IsModal()) << "still open for a better address";
        click(d, wxID_CANCEL);
    });
    EXPECT_EQ("gbk", TextEncoding);
    EXPECT_TRUE(Proxy.empty());
    EXPECT_EQ(std::string::npos, readFile(settingsFile()).find("TextEncoding"));
}
