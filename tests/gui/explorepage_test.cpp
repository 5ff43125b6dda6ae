// The discovery page ("发现") against the simulated 万卷书屋: the sources
// with discovery and their filter, a source's categories under their
// headings, a ranking paged forward to its end and back, a book's
// description and cover, and two books added as tasks.
#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/notebook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/treectrl.h>

#include "gui/explorepage.h"
#include "simsites/simsitewanjuan.h"
#include "sources/booksourcestore.h"
#include "support/guitest.h"
#include "tasks/tasklist.h"

namespace {

class ExplorePageTest : public SiteGuiTest {
protected:
    void SetUp() override {
        SiteGuiTest::SetUp();
        // Nine books: 人气榜 runs to three pages.
        for (int i = 0; i < 6; ++i) addBook("发现之书" + std::to_string(i), "作者" + std::to_string(i));
        {
            TaskList list;
            for (const char* file : {"wanjuan", "wanjuan-list", "lingxi"})
                list.sources().importText(
                    readFile(std::string(TOMEFERRY_TEST_DATA) + "/booksources/" + file + ".json"));
            ASSERT_TRUE(list.sources().save());
        }
        resetProcessState();
    }

    ExplorePage& page() { return frame().Discovery(); }

    void settle() { ASSERT_TRUE(pumpUntil([this] { return !page().Busy(); })); }

    void click(wxButton* button) {
        ASSERT_TRUE(button->IsEnabled()) << button->GetLabel();
        wxCommandEvent event(wxEVT_BUTTON, button->GetId());
        event.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(event);
        settle();
    }

    // The selection event of a row, as a click sends it.
    void selectBook(long row) {
        wxListCtrl* list = page().BookList();
        page().SelectBook(row);
        wxListEvent event(wxEVT_LIST_ITEM_SELECTED, list->GetId());
        event.SetEventObject(list);
        event.m_itemIndex = row;
        list->GetEventHandler()->ProcessEvent(event);
        settle();
    }

    std::vector<std::string> shownTitles() {
        std::vector<std::string> titles;
        for (long row = 0; row < page().BookList()->GetItemCount(); ++row)
            titles.push_back(page().BookList()->GetItemText(row).utf8_string());
        return titles;
    }

    int requestsFor(const std::string& target) {
        int n = 0;
        for (const auto& r : m_sites.requests().entries())
            if (r.target == target) ++n;
        return n;
    }
};

}  // namespace

TEST_F(ExplorePageTest, ASourcesRankingIsPagedToItsEndAndTwoOfItsBooksAreAdded) {
    openFrame();
    // A third page after the search page.
    ASSERT_EQ(3u, frame().Notebook()->GetPageCount());
    EXPECT_EQ(L"发现", frame().Notebook()->GetPageText(2));
    frame().Notebook()->SetSelection(2);

    // The sources with discovery, and the filter over their names.
    ASSERT_EQ(2u, page().ShownSources().size());
    page().FilterBox()->SetValue(L"列表");
    ASSERT_EQ(1u, page().ShownSources().size());
    EXPECT_EQ("万卷书屋（列表版）", page().ShownSources()[0]->name());
    page().FilterBox()->SetValue(wxEmptyString);
    ASSERT_EQ(2u, page().ShownSources().size());

    page().ChooseSource(0);
    settle();
    ASSERT_EQ(SimSiteWanjuan::lists().size(), page().Categories().size())
        << page().StatusText()->GetLabel();
    // Two headings at the top of the tree, the categories under them.
    wxTreeCtrl* tree = page().CategoryTree();
    wxTreeItemIdValue cookie;
    const wxTreeItemId first = tree->GetFirstChild(tree->GetRootItem(), cookie);
    EXPECT_EQ(L"分类", tree->GetItemText(first));
    EXPECT_EQ(5u, tree->GetChildrenCount(first, false));
    EXPECT_EQ(2u, tree->GetChildrenCount(tree->GetRootItem(), false));

    int ranking = -1;
    for (size_t i = 0; i < page().Categories().size(); ++i)
        if (page().Categories()[i].title == "人气榜") ranking = static_cast<int>(i);
    ASSERT_LE(0, ranking);
    page().ChooseCategory(ranking);
    settle();
    EXPECT_EQ(1, page().Page());
    ASSERT_EQ(static_cast<size_t>(SimSiteWanjuan::ListPageSize), page().Books().size());
    EXPECT_FALSE(page().PreviousButton()->IsEnabled());

    click(page().NextButton());
    EXPECT_EQ(2, page().Page());
    const std::vector<std::string> second = shownTitles();
    ASSERT_EQ(static_cast<size_t>(SimSiteWanjuan::ListPageSize), second.size());
    EXPECT_EQ(page().Books()[0].name, second[0]);
    EXPECT_NE("", page().BookList()->GetItemText(0, 3));  // 最新章节

    // A chosen book shows its description, and its cover is asked for once.
    selectBook(1);
    EXPECT_EQ(wxString::FromUTF8(page().Books()[1].intro), page().Description()->GetValue());
    const std::string coverUrl = page().Books()[1].coverUrl;
    EXPECT_TRUE(pumpUntil([&] { return requestsFor(coverUrl) == 1; })) << coverUrl;
    selectBook(0);
    selectBook(1);
    EXPECT_EQ(1, requestsFor(coverUrl));

    // Two books of the page become tasks, as search hits do.
    selectBook(0);
    click(page().DownloadButton());
    ASSERT_EQ(2u, frame().Tasks().tasks.size());
    EXPECT_EQ(wxString::FromUTF8(second[0]), frame().Tasks().tasks[0]->title);
    EXPECT_EQ(wxString::FromUTF8(second[1]), frame().Tasks().tasks[1]->title);
    EXPECT_EQ(L"万卷书屋", frame().Tasks().tasks[0]->site);
    EXPECT_EQ(2, control<wxListCtrl>("ID_LISTCTRL3").GetItemCount());

    // On to the end: the third page holds the last book, the fourth none.
    click(page().NextButton());
    EXPECT_EQ(3, page().Page());
    EXPECT_EQ(1u, page().Books().size());
    click(page().NextButton());
    EXPECT_EQ(4, page().Page());
    EXPECT_TRUE(page().Books().empty());
    EXPECT_FALSE(page().NextButton()->IsEnabled());
    EXPECT_TRUE(page().StatusText()->GetLabel().Contains(L"没有更多了"));
    click(page().PreviousButton());
    EXPECT_EQ(3, page().Page());
    EXPECT_TRUE(page().NextButton()->IsEnabled());
}

TEST_F(ExplorePageTest, ThePageIsThereOnlyWhileAnEnabledSourceCanExplore) {
    openFrame();
    wxNotebook& notebook = *frame().Notebook();
    ASSERT_EQ(3u, notebook.GetPageCount());
    const auto switchAll = [this](bool on) {
        for (const auto& source : frame().Tasks().sources().sources()) source->setEnabled(on);
        frame().ApplySourcesChange();
    };

    // 灵犀书院 stays on but has no discovery list: the window is as it was
    // before any source was imported.
    for (const auto& source : frame().Tasks().sources().sources())
        if (source->url().find("wanjuan") != std::string::npos) source->setEnabled(false);
    frame().ApplySourcesChange();
    ASSERT_EQ(2u, notebook.GetPageCount());
    EXPECT_EQ(L"下载任务", notebook.GetPageText(0));
    EXPECT_EQ(L"图书搜索", notebook.GetPageText(1));
    EXPECT_FALSE(page().IsShown());

    switchAll(true);
    ASSERT_EQ(3u, notebook.GetPageCount());
    EXPECT_EQ(L"发现", notebook.GetPageText(2));
    notebook.SetSelection(2);
    EXPECT_EQ(2u, page().ShownSources().size());
    // Going again while it is the page shown leaves a page of the two.
    switchAll(false);
    ASSERT_EQ(2u, notebook.GetPageCount());
    EXPECT_GE(notebook.GetSelection(), 0);
}
