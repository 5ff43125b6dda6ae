// Sites described by book sources, through the search worker and the task
// list as the window drives them, against the simulated sites.
#include "sources/csourceengin.h"

#include <chrono>
#include <map>
#include <memory>
#include <strings.h>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sites/csearchengin.h"
#include "sources/booksourcestore.h"
#include "sources/csourcedownengin.h"
#include "store/textfile.h"
#include "support/tasklistsession.h"
#include "support/zipreading.h"
#include "text/gbk.h"

namespace {

// Each simulated site and the name its source shows.
const std::map<std::string, std::string> SourceSites = {
    {"shuhaige", "书海阁"}, {"qingyun", "青云文学"}, {"xinghe", "星河书城"}, {"zhulin", "🎋竹林小说"}};

class SourceSession : public TaskListSession {
protected:
    void SetUp() override {
        TaskListSession::SetUp();
        for (const auto& site : SourceSites) importSource(site.first);
        ASSERT_TRUE(list->sources().save());
        list->sourcesChanged();
    }

    void importSource(const std::string& site) {
        SourceImportReport report = list->sources().importText(
            readFile(std::string(TOMEFERRY_TEST_DATA) + "/booksources/" + site + ".json"));
        ASSERT_EQ(1, report.usable) << site;
    }

    std::string sourceUrlOf(const std::string& site) {
        for (const auto& source : list->sources().sources())
            if (source->name() == SourceSites.at(site)) return source->url();
        return std::string();
    }

    // The hits a search in the window gets, the end marker left out.
    std::vector<SearchResult> search(const std::string& keyword) {
        sink.hits.clear();
        (new CSearchEngin)->doSearch(wxString::FromUTF8(keyword.c_str()), 0);
        EXPECT_TRUE(sink.pumpUntil([this] { return sink.searchEnded(); }));
        EventSink::pump();
        std::vector<SearchResult> hits(sink.hits.begin(), sink.hits.end() - 1);
        return hits;
    }

    // The download command for the hit the source site gives for a book.
    CTask* addSourceTask(const std::string& site, int bookId) {
        SimBook book = *sites.catalogue().book(bookId);
        CTask* task = new CTask(wxString::FromUTF8(SourceSites.at(site).c_str()),
                                wxString::FromUTF8(book.title.c_str()),
                                wxString::FromUTF8(sites.bookUrl(site, bookId).c_str()),
                                wxString::FromUTF8(book.author.c_str()), wxString(),
                                sourceUrlOf(site));
        list->append(task);
        list->saveIndex();
        return task;
    }

    // Makes the chapter's page stall: headers, then silence.
    std::string stallChapter(const std::string& site, int bookId, int number) {
        const std::string url = sites.chapterUrl(site, bookId, number);
        const size_t path = url.find('/', url.find("://") + 3);
        sites.faults().set(SimScope::path(url.substr(7, path - 7), url.substr(path)),
                           SimFault::stall());
        return url;
    }
};

}  // namespace

TEST_F(SourceSession, SearchAsksEveryRuleSiteAfterTheProgramsOwn) {
    SimBook book = *sites.catalogue().book(SimCatalogue::FirstBookId);
    std::vector<SearchResult> hits = search(book.title);
    std::map<std::string, const SearchResult*> bySite;
    size_t firstSourceHit = hits.size(), lastOwnHit = 0;
    for (size_t i = 0; i < hits.size(); ++i) {
        const std::string site(hits[i].site.utf8_str());
        if (hits[i].sourceUrl.empty()) lastOwnHit = i;
        else firstSourceHit = std::min(firstSourceHit, i);
        if (hits[i].title == wxString::FromUTF8(book.title.c_str())) bySite[site] = &hits[i];
    }
    EXPECT_LT(lastOwnHit, firstSourceHit) << "the five first, then the sources";
    for (const auto& [site, name] : SourceSites) {
        ASSERT_TRUE(bySite.count(name)) << name;
        const SearchResult& hit = *bySite[name];
        EXPECT_EQ(wxString::FromUTF8(book.author.c_str()), hit.author) << name;
        EXPECT_EQ(sites.bookUrl(site, book.id), std::string(hit.bookUrl.utf8_str())) << name;
        EXPECT_EQ(sourceUrlOf(site), hit.sourceUrl) << name;
    }
}

TEST_F(SourceSession, TheKeywordGoesOutAsEachSourceWritesIt) {
    SimBook book = *sites.catalogue().book(SimCatalogue::FirstBookId);
    sites.requests().clear();
    search(book.title);
    bool gbkPost = false, header = false;
    for (const auto& r : sites.requests().entries()) {
        if (r.host == "www.shuhaige.test" && r.method == "POST")
            gbkPost = r.body.find("searchkey=" + CEngin::percentEscape(utf8ToGbkString(
                                                     book.title))) != std::string::npos;
        if (r.host == "api.xinghe.test")
            for (const auto& [name, value] : r.headers)
                if (strcasecmp(name.c_str(), "X-Client") == 0) header = value == "tomeferry-sim";
    }
    EXPECT_TRUE(gbkPost) << "POST body with the keyword in GBK";
    EXPECT_TRUE(header) << "the source's header goes with every request";
    EXPECT_EQ(1, requestsFor(sites.bookUrl("qingyun", book.id)))
        << "the one hit's search lands on its book page, read as the hit";
}

TEST_F(SourceSession, AStoppedSearchEndsWithinASecondWhateverTheSourcesDo) {
    for (const char* host : {"www.shuhaige.test", "www.qingyun.test", "api.xinghe.test",
                             "www.zhulin.test"})
        sites.faults().set(SimScope::site(host), SimFault::stall());
    sink.hits.clear();
    (new CSearchEngin)->doSearch(wxString::FromUTF8("星辰"), 0);
    ASSERT_TRUE(sink.pumpUntil([&] {
        int asked = 0;
        for (const auto& r : sites.requests().entries())
            if (r.host.find(".test") != std::string::npos) ++asked;
        return asked == 4;
    })) << "the sources are asked together";
    auto asked = std::chrono::steady_clock::now();
    CSearchEngin::stopRunningSearches();
    ASSERT_TRUE(sink.pumpUntil([this] { return sink.searchEnded(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1500));
}

TEST_F(SourceSession, EndlessIndexAndChapterPagesAreCutOff) {
    // A source whose every page links to a new one.
    nlohmann::json endless = {
        {"bookSourceName", "无尽"},
        {"bookSourceUrl", std::string("http://") + SimSites::ListingHost},
        {"ruleBookInfo", {{"name", "tag.title@text"}}},
        {"ruleToc",
         {{"chapterList", "tag.a.0"}, {"chapterName", "text"}, {"chapterUrl", "{{baseUrl}}c"},
          {"nextTocUrl", "{{baseUrl}}x"}}},
        {"ruleContent", {{"content", "tag.title@text"}, {"nextContentUrl", "{{baseUrl}}y"}}}};
    list->sources().importText(endless.dump());
    list->sourcesChanged();
    std::unique_ptr<CDownEngin> down(
        CSourceEngin::createSourceDownEngin(endless["bookSourceUrl"].get<std::string>()));
    ASSERT_TRUE(down);
    CURL* handle = curl_easy_init();
    sites.requests().clear();
    std::unique_ptr<ChapterList> chapters(
        down->getChapterList(handle, wxString(SimSites::ListingHost) + "/book"));
    ASSERT_TRUE(chapters);
    EXPECT_EQ(static_cast<size_t>(CSourceDownEngin::MaxIndexPages), chapters->size());
    EXPECT_EQ(static_cast<size_t>(CSourceDownEngin::MaxIndexPages), sites.requests().size())
        << "the book page is the first index page";
    sites.requests().clear();
    down->getChapterText(handle, wxString::FromUTF8((*chapters)[0].url.c_str()));
    EXPECT_EQ(static_cast<size_t>(CSourceDownEngin::MaxChapterPages), sites.requests().size());
    curl_easy_cleanup(handle);
}

TEST_F(SourceSession, ABookFromEveryRuleSiteDownloadsIntoATxtBookByteForByte) {
    for (const auto& [site, name] : SourceSites) {
        int id = addSourceTask(site, SimCatalogue::FirstBookId)->id;
        list->start(id);
        ASSERT_TRUE(tickUntil([&] { return complete(id); }))
            << name << ": " << statusText(*list->find(id));
        EXPECT_EQ(simExpectedSourceTxtBook(sites.catalogue(), site, SimCatalogue::FirstBookId),
                  readFile(bookPath(*list->find(id), ".txt")))
            << name;
    }
    EXPECT_TRUE(chapterFilesLeft().empty());
}

TEST_F(SourceSession, ABookFromEveryRuleSiteDownloadsIntoAnEpubBook) {
    SaveFormat = 1;
    const int bookId = SimCatalogue::FirstBookId + 1;
    SimBook book = *sites.catalogue().book(bookId);
    for (const auto& [site, name] : SourceSites) {
        int id = addSourceTask(site, bookId)->id;
        list->start(id);
        ASSERT_TRUE(tickUntil([&] { return complete(id); })) << name;
        std::vector<ZipItem> items = readZip(bookPath(*list->find(id), ".epub"));
        // 青云文学 shows covers: its book has the picture and its page.
        const size_t cover = site == "qingyun" ? 2 : 0;
        ASSERT_EQ(static_cast<size_t>(7 + book.chapterCount) + cover, items.size()) << name;
        for (int n = 1; n <= book.chapterCount; ++n) {
            const ZipItem& page = items[static_cast<size_t>(4 + n) + cover];
            std::string text = fromCrLf(simExpectedSourceChapterText(sites.catalogue(), site,
                                                                     bookId, n));
            for (size_t from = 0; from < text.size();) {
                size_t end = text.find('\n', from);
                std::string line = text.substr(from, end - from);
                bool plain = line.find_first_of("&<>") == std::string::npos;
                EXPECT_TRUE(!plain || page.data.find("<p class=\"calibre1\">" + gbkToUtf8(line) +
                                                     "</p>") != std::string::npos)
                    << name << " chapter " << n << ": " << gbkToUtf8(line);
                from = end + 1;
            }
        }
    }
}

TEST_F(SourceSession, ADownloadResumesAfterARestartWithOnlyTheMissingChapters) {
    const int bookId = SimCatalogue::FirstBookId;
    const std::string stalled = stallChapter("shuhaige", bookId, 4);
    int id = addSourceTask("shuhaige", bookId)->id;
    list->start(id);
    // Chapters are fetched several at once: the stop comes once those
    // before the stalled one are in.
    ASSERT_TRUE(sink.pumpUntil([&] {
        const ChapterList& chapters = *list->find(id)->chapters;
        return requestsFor(stalled) == 1 && chapters.size() > 3 && chapters[0].done &&
               chapters[1].done && chapters[2].done;
    }));
    stopAll();
    list.reset();
    sites.faults().clear();
    sites.requests().clear();

    list = std::make_unique<TaskList>();
    SaveTo = wxString::FromUTF8(booksFolder().c_str());
    CTask* task = list->find(id);
    ASSERT_NE(nullptr, task);
    EXPECT_EQ(sourceUrlOf("shuhaige"), task->sourceUrl) << "the task knows its source";
    list->start(id);
    ASSERT_TRUE(tickUntil([&] { return complete(id); })) << statusText(*list->find(id));
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(0, requestsFor(sites.chapterUrl("shuhaige", bookId, n))) << "chapter " << n;
    EXPECT_EQ(1, requestsFor(stalled));
    EXPECT_EQ(simExpectedSourceTxtBook(sites.catalogue(), "shuhaige", bookId),
              readFile(bookPath(*list->find(id), ".txt")));
}

TEST_F(SourceSession, ARemovedSourceFailsItsTasksAndComingBackLetsThemGoOn) {
    TaskCount = 0;  // the task waits
    const std::string url = sourceUrlOf("zhulin");
    int id = addSourceTask("zhulin", SimCatalogue::FirstBookId)->id;
    ASSERT_TRUE(list->sources().remove(url));
    list->sourcesChanged();
    EXPECT_EQ(wxString::FromUTF8("网络错误"), statusText(*list->find(id)));
    TaskCount = 4;
    list->start(id);
    EXPECT_FALSE(CThread::isRunning(id)) << "nothing runs a task whose source is gone";

    importSource("zhulin");
    list->sourcesChanged();
    EXPECT_EQ(RUN_WAITING, list->find(id)->runState);
    ASSERT_TRUE(tickUntil([&] { return complete(id); })) << statusText(*list->find(id));
}

TEST_F(SourceSession, AFailingRunStopsWhenItsSourceIsDisabled) {
    const std::string url = sourceUrlOf("qingyun");
    const int bookId = SimCatalogue::FirstBookId;
    const std::string stalled = stallChapter("qingyun", bookId, 2);
    int id = addSourceTask("qingyun", bookId)->id;
    list->start(id);
    ASSERT_TRUE(sink.pumpUntil([&] {
        return requestsFor(stalled) == 1 && list->find(id)->stage == STAGE_DOWNLOADING;
    }));
    list->sources().find(url)->setEnabled(false);
    list->sourcesChanged();
    EXPECT_FALSE(CThread::isRunning(id)) << "stopped as a pause stops it";
    EXPECT_EQ(wxString::FromUTF8("网络错误"), statusText(*list->find(id)));
}
