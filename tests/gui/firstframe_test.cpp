// The main window at start-up: its layout, an empty first start, and a start
// with saved tasks, settings and history.
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>

#include "gui/firstapp.h"
#include "support/guitest.h"

namespace {

class FirstFrameTest : public GuiTest {};

std::vector<wxString> comboItems(const wxComboBox& box) {
    std::vector<wxString> items;
    for (unsigned int i = 0; i < box.GetCount(); ++i) items.push_back(box.GetString(i));
    return items;
}

struct Column {
    wxString caption;
    int width;
};

std::vector<Column> columns(const wxListCtrl& list) {
    std::vector<Column> all;
    for (int c = 0; c < list.GetColumnCount(); ++c) {
        wxListItem item;
        item.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_WIDTH);
        list.GetColumn(c, item);
        all.push_back(Column{item.GetText(), list.GetColumnWidth(c)});
    }
    return all;
}

}  // namespace

TEST_F(FirstFrameTest, AFirstStartOpensOnTheEmptyDownloadPage) {
    ASSERT_FALSE(std::filesystem::exists(dataFolder()));
    firstFrame& f = openFrame();

    EXPECT_TRUE(std::filesystem::is_directory(dataFolder()));
    EXPECT_EQ("Tomeferry", f.GetTitle());
    auto& notebook = control<wxNotebook>("ID_NOTEBOOK1");
    ASSERT_EQ(2u, notebook.GetPageCount());
    EXPECT_EQ(0, notebook.GetSelection());
    EXPECT_EQ(L"下载任务", notebook.GetPageText(0));
    EXPECT_EQ(L"图书搜索", notebook.GetPageText(1));
    EXPECT_EQ(&control<wxWindow>("ID_PANEL5"), notebook.GetPage(0));
    EXPECT_EQ(&control<wxWindow>("ID_PANEL1"), notebook.GetPage(1));

    EXPECT_EQ(0, control<wxListCtrl>("ID_LISTCTRL3").GetItemCount());
    EXPECT_EQ(0, control<wxListCtrl>("ID_LISTCTRL2").GetItemCount());
    EXPECT_TRUE(f.SearchResults().empty());

    auto& status = control<wxStatusBar>("ID_STATUSBAR1");
    EXPECT_EQ(&status, f.GetStatusBar());
    ASSERT_EQ(2, status.GetFieldsCount());
    EXPECT_EQ(L"任务:0 已完成:0 下载中:0 错误:0", status.GetStatusText(0));
    EXPECT_EQ("", status.GetStatusText(1));

    // The search bar shows the keyword box and both search buttons only.
    EXPECT_TRUE(control<wxWindow>("ID_COMBOBOX1").IsShown());
    EXPECT_TRUE(control<wxWindow>("ID_BUTTON2").IsShown());
    EXPECT_TRUE(control<wxWindow>("ID_BUTTON1").IsShown());
    EXPECT_FALSE(control<wxWindow>("ID_STATICTEXT1").IsShown());
    EXPECT_FALSE(control<wxWindow>("ID_BUTTON3").IsShown());
    auto& keyword = control<wxComboBox>("ID_COMBOBOX1");
    EXPECT_EQ(0u, keyword.GetCount());
    EXPECT_EQ("", keyword.GetValue());
}

TEST_F(FirstFrameTest, ControlsCarryTheirNamesLabelsAndColumns) {
    openFrame();
    const struct {
        const char* name;
        const wchar_t* label;
    } labelled[] = {
        {"ID_BUTTON4", L"设置"},        {"ID_BUTTON5", L"关于..."},
        {"ID_BUTTON2", L"书名搜索"},    {"ID_BUTTON1", L"作者搜索"},
        {"ID_STATICTEXT1", L"正在搜索..."}, {"ID_BUTTON3", L"下载"},
    };
    for (const auto& c : labelled) EXPECT_EQ(c.label, control<wxWindow>(c.name).GetLabel()) << c.name;

    auto& link = control<wxHyperlinkCtrl>("ID_HYPERLINKCTRL1");
    EXPECT_EQ("Tomeferry 0.9", link.GetLabel());
    EXPECT_EQ("http://www.tomeferry.org/", link.GetURL());

    // The search bar's controls sit at fixed places in their panel.
    auto& bar = control<wxWindow>("ID_PANEL2");
    const struct {
        const char* name;
        wxPoint at;
    } placed[] = {{"ID_COMBOBOX1", {8, 0}}, {"ID_BUTTON2", {248, 0}}, {"ID_BUTTON1", {336, 0}},
                  {"ID_STATICTEXT1", {440, 0}}, {"ID_BUTTON3", {544, 0}}};
    for (const auto& p : placed) {
        wxWindow& c = control<wxWindow>(p.name);
        EXPECT_EQ(&bar, c.GetParent()) << p.name;
        EXPECT_EQ(p.at, c.GetPosition()) << p.name;
        // Nothing in the bar is cut off at its bottom edge.
        EXPECT_LE(c.GetRect().GetBottom(), bar.GetClientSize().GetHeight() - 1) << p.name;
    }
    EXPECT_EQ(232, control<wxWindow>("ID_COMBOBOX1").GetSize().GetWidth());

    const std::vector<std::pair<wxString, int>> taskColumns = {
        {L"书名", 200}, {L"来源网站", 100}, {L"下载进度", 180}, {L"作者", 150}, {L"大小", 150}};
    const std::vector<std::pair<wxString, int>> resultColumns = {
        {L"书名", 200}, {L"来源网站", 100}, {L"作者", 150}, {L"大小", 100}};
    const struct {
        const char* name;
        const std::vector<std::pair<wxString, int>>& expected;
        bool singleSelection;
    } lists[] = {{"ID_LISTCTRL3", taskColumns, true}, {"ID_LISTCTRL2", resultColumns, false}};
    for (const auto& l : lists) {
        auto& list = control<wxListCtrl>(l.name);
        EXPECT_TRUE(list.InReportView()) << l.name;
        EXPECT_EQ(l.singleSelection, list.HasFlag(wxLC_SINGLE_SEL)) << l.name;
        auto actual = columns(list);
        ASSERT_EQ(l.expected.size(), actual.size()) << l.name;
        for (size_t i = 0; i < actual.size(); ++i) {
            EXPECT_EQ(l.expected[i].first, actual[i].caption) << l.name << " column " << i;
            EXPECT_EQ(l.expected[i].second, actual[i].width) << l.name << " column " << i;
        }
    }
    const wxIconBundle& icons = frame().GetIcons();
    ASSERT_EQ(1u, icons.GetIconCount());
    EXPECT_EQ(wxSize(128, 128), icons.GetIconByIndex(0).GetSize());
}

TEST_F(FirstFrameTest, TheContextMenuHoldsItsItemsInOrder) {
    openFrame();
    std::vector<wxString> items;
    for (const wxMenuItem* item : frame().ContextMenu().GetMenuItems())
        items.push_back(item->IsSeparator() ? wxString("---") : item->GetItemLabel());
    EXPECT_EQ((std::vector<wxString>{L"&P.暂停下载", L"&C.继续下载", "---", L"&D.删除任务", "---",
                                     L"暂停所有任务", L"删除所有任务", L"继续所有任务", "---", L"检查更新",
                                     L"全部检查更新"}),
              items);
}

TEST_F(FirstFrameTest, SavedTasksComeBackInOrderAndStartUpToTheLimit) {
    prepareDataFolder(
        {
            {"17k.com", L"完本之书", "http://www.17k.com/book/1.html", L"甲", "100", STAGE_COMPLETE,
             0, {}},
            {"qidian.com", L"暂停之书", "http://free.qidian.com/Free/ReadChapter.aspx?bookId=2",
             L"乙", "200", STAGE_DOWNLOADING, 1, {true, false}},
            {"17k.com", L"新书", "http://www.17k.com/book/3.html", L"丙", "300", STAGE_NEW, 0, {}},
            {"99Reader", L"有目录之书", "http://www.99reader.com/book/4/", L"丁", "400",
             STAGE_INDEXED, 0, {false, false, false}},
            {"baishuku.com", L"排队之书", "http://www.baishuku.com/html/5/", L"戊", "500",
             STAGE_NEW, 0, {}},
        },
        {L"最近的词", "Second", L"第三个"}, /*taskCount=*/2);

    openFrame();

    const std::vector<std::vector<wxString>> expected = {
        {L"完本之书", "17k.com", L"完成", L"甲", "100"},
        {L"暂停之书", "qidian.com", L"用户暂停", L"乙", "200"},
        {L"新书", "17k.com", L"正在下载:0/0", L"丙", "300"},
        {L"有目录之书", "99Reader", L"目录已下载", L"丁", "400"},
        {L"排队之书", "baishuku.com", L"等待下载", L"戊", "500"},
    };
    auto& tasks = control<wxListCtrl>("ID_LISTCTRL3");
    EXPECT_EQ(expected, rows(tasks));
    // Each row carries its task's number.
    for (long row = 0; row < tasks.GetItemCount(); ++row)
        EXPECT_EQ(row + 1, static_cast<long>(tasks.GetItemData(row)));
    EXPECT_EQ(2, TaskCount);
    EXPECT_EQ(L"任务:5 已完成:1 下载中:2 错误:0",
              control<wxStatusBar>("ID_STATUSBAR1").GetStatusText(0));

    auto& keyword = control<wxComboBox>("ID_COMBOBOX1");
    EXPECT_EQ((std::vector<wxString>{L"最近的词", "Second", L"第三个"}), comboItems(keyword));
    EXPECT_EQ(SearchHistory, comboItems(keyword));
    EXPECT_EQ("", keyword.GetValue());
}

TEST_F(FirstFrameTest, TheApplicationStartUpShowsTheMainWindowOnTop) {
    // The program's own start-up, on this test's application object.
    ASSERT_TRUE(static_cast<firstApp*>(wxTheApp)->firstApp::OnInit());
    auto* top = dynamic_cast<firstFrame*>(wxTheApp->GetTopWindow());
    ASSERT_NE(nullptr, top);
    m_frame = top;
    EXPECT_TRUE(top->IsShown());
    EXPECT_NE(nullptr, wxImage::FindHandler(wxBITMAP_TYPE_PNG));
    EXPECT_NE(nullptr, wxImage::FindHandler(wxBITMAP_TYPE_XPM));
    EXPECT_EQ(top->GetEventHandler(), MainEventHandler);
    EXPECT_EQ(top, MainWindow);
}

TEST_F(FirstFrameTest, ATerminationSignalClosesTheWindowAsItsCloseBoxDoes) {
    auto* app = static_cast<firstApp*>(wxTheApp);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        ASSERT_TRUE(app->firstApp::OnInit());
        m_frame = dynamic_cast<firstFrame*>(wxTheApp->GetTopWindow());
        ASSERT_TRUE(m_frame);
        SearchHistory = {wxString::Format("word%d", signal)};

        // To the process, as `kill` and a session's end send it.
        ::kill(getpid(), signal);
        EXPECT_TRUE(pumpUntil([this] { return !m_frame; })) << "signal " << signal;
        // The close sequence ran: the history went to the settings file.
        EXPECT_NE(std::string::npos,
                  settingsFileText().find(std::string(wxString::Format("word%d", signal))))
            << "signal " << signal;
    }
}
