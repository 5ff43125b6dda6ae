// The search page against the simulated sites: the keyword check, the
// history in the drop-down list, hits arriving in order, and the search bar's
// states.
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/listctrl.h>
#include <wx/statusbr.h>

#include "sites/csearchevent.h"
#include "support/guitest.h"

namespace {

class SearchPageTest : public SiteGuiTest {
protected:
    std::vector<wxString> comboItems() {
        auto& box = control<wxComboBox>("ID_COMBOBOX1");
        std::vector<wxString> items;
        for (unsigned int i = 0; i < box.GetCount(); ++i) items.push_back(box.GetString(i));
        return items;
    }

    bool shown(const char* name) { return control<wxWindow>(name).IsShown(); }

    // The selection event of a results row, as a click sends it.
    void selectResult(long row) {
        auto& list = control<wxListCtrl>("ID_LISTCTRL2");
        list.SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        wxListEvent event(wxEVT_LIST_ITEM_SELECTED, list.GetId());
        event.SetEventObject(&list);
        event.m_itemIndex = row;
        list.GetEventHandler()->ProcessEvent(event);
    }
};

}  // namespace

TEST_F(SearchPageTest, KeywordsOfThreeGbkBytesOrFewerAreRefused) {
    openFrame();
    // GBK bytes: a Chinese character takes two, an ASCII character one; a
    // character GBK lacks counts for nothing.
    const wchar_t* refused[] = {L"", L"中", L"abc", L"中a", L"\U0001F600\U0001F600ab"};
    for (const wchar_t* keyword : refused) {
        control<wxComboBox>("ID_COMBOBOX1").ChangeValue(keyword);
        wxTEST_DIALOG(frame().StartSearch(0), ExpectMessageBox(L"关键字太短", L"错误"));
        EXPECT_TRUE(SearchHistory.empty()) << wxString(keyword);
        EXPECT_TRUE(comboItems().empty());
        EXPECT_TRUE(searchBarIdle());
        EXPECT_EQ(keyword, control<wxComboBox>("ID_COMBOBOX1").GetValue());
    }

    const wchar_t* accepted[] = {L"中文", L"abcd", L"中ab"};
    for (const wchar_t* keyword : accepted) {
        control<wxComboBox>("ID_COMBOBOX1").ChangeValue(keyword);
        frame().StartSearch(0);  // no dialog: an unexpected one fails the test
        EXPECT_FALSE(shown("ID_BUTTON2")) << wxString(keyword);
        EXPECT_FALSE(shown("ID_BUTTON1"));
        EXPECT_TRUE(shown("ID_STATICTEXT1"));
        ASSERT_TRUE(pumpUntil([this] { return searchBarIdle(); }));
    }
    EXPECT_EQ((std::vector<wxString>{L"中ab", L"abcd", L"中文"}), SearchHistory);
}

TEST_F(SearchPageTest, TheHistoryMovesARepeatedWordToTheFrontWithoutDuplicates) {
    prepareDataFolder({}, {L"一号词", L"二号词", L"三号词"});
    openFrame();
    const struct {
        const wchar_t* keyword;
        std::vector<wxString> history;
    } steps[] = {
        {L"三号词", {L"三号词", L"一号词", L"二号词"}},          // the third entry moves up
        {L"三号词", {L"三号词", L"一号词", L"二号词"}},          // again: unchanged
        {L"Word", {L"Word", L"三号词", L"一号词", L"二号词"}},   // new words go in front
        {L"WORD", {L"WORD", L"Word", L"三号词", L"一号词", L"二号词"}},  // case counts
        {L"二号词", {L"二号词", L"WORD", L"Word", L"三号词", L"一号词"}},
    };
    for (const auto& step : steps) {
        searchAndWait(step.keyword);
        EXPECT_EQ(step.history, SearchHistory) << wxString(step.keyword);
        EXPECT_EQ(step.history, comboItems()) << wxString(step.keyword);
        // The box keeps the text the user searched for.
        EXPECT_EQ(step.keyword, control<wxComboBox>("ID_COMBOBOX1").GetValue());
    }

    // Picking a word from the drop-down list and searching it again.
    auto& box = control<wxComboBox>("ID_COMBOBOX1");
    box.SetSelection(3);
    frame().StartSearch(0);
    ASSERT_TRUE(pumpUntil([this] { return searchBarIdle(); }));
    EXPECT_EQ((std::vector<wxString>{L"三号词", L"二号词", L"WORD", L"Word", L"一号词"}),
              SearchHistory);
    EXPECT_EQ(SearchHistory, comboItems());
    EXPECT_EQ(L"三号词", box.GetValue());

    // Closing saves the history, most recent first.
    closeFrame();
    const std::string saved = settingsFileText();
    EXPECT_NE(std::string::npos, saved.find(wxString(L"word1=三号词").utf8_string()));
    EXPECT_NE(std::string::npos, saved.find(wxString(L"word5=一号词").utf8_string()));
}

TEST_F(SearchPageTest, HitsAppearInPostingOrderWithTitleSiteAuthorAndSize) {
    addBook("测试之书", "某作者");
    openFrame();
    searchAndWait(L"测试之书");

    auto& list = control<wxListCtrl>("ID_LISTCTRL2");
    const std::vector<SearchResult>& hits = frame().SearchResults();
    ASSERT_EQ(registryOrder().size(), hits.size());
    std::vector<std::vector<wxString>> expected;
    for (size_t i = 0; i < hits.size(); ++i) {
        EXPECT_EQ(registryOrder()[i], hits[i].site);
        EXPECT_EQ(L"测试之书", hits[i].title);
        EXPECT_EQ(L"某作者", hits[i].author);
        EXPECT_TRUE(hits[i].bookUrl.StartsWith("http://")) << hits[i].bookUrl;
        expected.push_back({hits[i].title, hits[i].site, hits[i].author, hits[i].size});
    }
    EXPECT_EQ(expected, rows(list));
    EXPECT_TRUE(searchBarIdle());

    // By author: the same book from every site.
    searchAndWait(L"某作者", 1);
    EXPECT_EQ(registryOrder().size(), frame().SearchResults().size());
    EXPECT_EQ(frame().SearchResults().size(), static_cast<size_t>(list.GetItemCount()));

    // A search that finds nothing clears the results and still ends.
    searchAndWait(L"没有这本书");
    EXPECT_EQ(0, list.GetItemCount());
    EXPECT_TRUE(frame().SearchResults().empty());
}

TEST_F(SearchPageTest, DownloadIsShownOnceAResultIsSelectedAlsoWhileSearching) {
    addBook("慢慢来的书", "慢作者");
    // Every answer takes a while, so the search is still running when the
    // first hits are in.
    m_sites.faults().setLatency(SimScope::everywhere(), 300);
    openFrame();
    control<wxComboBox>("ID_COMBOBOX1").ChangeValue(L"慢慢来的书");
    frame().StartSearch(0);
    EXPECT_FALSE(shown("ID_BUTTON3"));
    EXPECT_TRUE(shown("ID_STATICTEXT1"));

    auto& list = control<wxListCtrl>("ID_LISTCTRL2");
    ASSERT_TRUE(pumpUntil([&list] { return list.GetItemCount() > 0; }));
    ASSERT_FALSE(searchBarIdle());
    selectResult(0);
    EXPECT_TRUE(shown("ID_BUTTON3"));

    ASSERT_TRUE(pumpUntil([this] { return searchBarIdle(); }));
    // The end of the search leaves it shown; the next search hides it.
    EXPECT_TRUE(shown("ID_BUTTON3"));
    control<wxComboBox>("ID_COMBOBOX1").ChangeValue(L"下一次搜索");
    frame().StartSearch(0);
    EXPECT_FALSE(shown("ID_BUTTON3"));
    ASSERT_TRUE(pumpUntil([this] { return searchBarIdle(); }));
    EXPECT_FALSE(shown("ID_BUTTON3"));
}

TEST_F(SearchPageTest, ASearchThatReachesNoSiteStillBringsTheButtonsBack) {
    setenv("http_proxy", NowhereProxy, 1);
    openFrame();
    searchAndWait(L"无处可去");
    EXPECT_EQ(0, control<wxListCtrl>("ID_LISTCTRL2").GetItemCount());
    EXPECT_EQ((std::vector<wxString>{L"无处可去"}), SearchHistory);
}

TEST_F(SearchPageTest, AnEndMarkerAloneEndsTheSearch) {
    // What a worker that could not start delivers: the end marker only.
    openFrame();
    control<wxComboBox>("ID_COMBOBOX1").ChangeValue(L"关键字");
    frame().StartSearch(0);
    ASSERT_TRUE(pumpUntil([this] { return searchBarIdle(); }));  // the real search's end
    SearchResult marker;
    marker.site = EndMarkerSite;
    CSearchEvent event(marker);
    frame().OnSearchResult(event);
    EXPECT_TRUE(searchBarIdle());
    // A hit whose site merely looks like the marker is a hit.
    SearchResult lookalike{L"书", "http://x/", L"人", "1", "over"};
    CSearchEvent hit(lookalike);
    frame().OnSearchResult(hit);
    EXPECT_EQ(1, control<wxListCtrl>("ID_LISTCTRL2").GetItemCount());
}

TEST_F(SearchPageTest, AKeywordLongerThanASiteRequestCarriesIsSearchedSafely) {
    openFrame();
    // Thousands of GBK bytes: far more than a search URL or form part holds.
    wxString keyword;
    for (int i = 0; i < 3000; ++i) keyword += L"长";
    searchAndWait(keyword);
    EXPECT_TRUE(searchBarIdle());
    EXPECT_EQ(keyword, SearchHistory.front());
}

TEST_F(SearchPageTest, SitesThatCannotBeAskedAreCountedInTheStatusBarAndTheHitsStand) {
    openFrame();
    m_sites.faults().set(SimScope::named("17k"), SimFault::reset());
    m_sites.faults().set(SimScope::named("yisou"), SimFault::httpStatus(404));
    const SimBook first = *m_sites.catalogue().book(SimCatalogue::FirstBookId);
    searchAndWait(wxString::FromUTF8(first.title));
    wxStatusBar& status = control<wxStatusBar>("ID_STATUSBAR1");
    EXPECT_EQ(L"2 个网站无法连接", status.GetStatusText(1));
    EXPECT_EQ(static_cast<int>(frame().SearchResults().size()),
              control<wxListCtrl>("ID_LISTCTRL2").GetItemCount());
    EXPECT_FALSE(frame().SearchResults().empty());

    // Every site reached: nothing to say.
    m_sites.faults().clear();
    searchAndWait(wxString::FromUTF8(first.title));
    EXPECT_EQ(L"", status.GetStatusText(1));
}
