// Sites whose book sources run scripts (signed API requests, encrypted
// chapters, a session cookie with values carried across rules, pages read
// with Jsoup in JavaScript), through the search worker and the task list as
// the window drives them, against the simulated sites.
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/cookiejar.h"
#include "net/sitegate.h"
#include "sites/csearchengin.h"
#include "sources/booksourcestore.h"
#include "store/textfile.h"
#include "support/tasklistsession.h"
#include "support/zipreading.h"
#include "text/gbk.h"

namespace {

// Each scripted simulated site and the name its source shows.
const std::map<std::string, std::string> ScriptedSites = {
    {"moxiang", "墨香书阁"}, {"lanting", "兰亭书苑"}, {"tingyu", "听雨轩"}, {"qiushui", "秋水文学"}};

class ScriptedSourceSession : public TaskListSession {
protected:
    void SetUp() override {
        TaskListSession::SetUp();
        for (const auto& site : ScriptedSites) {
            SourceImportReport report = list->sources().importText(
                readFile(std::string(TOMEFERRY_TEST_DATA) + "/booksources/" + site.first + ".json"));
            ASSERT_EQ(1, report.usable) << site.first;
        }
        ASSERT_TRUE(list->sources().save());
        list->sourcesChanged();
    }

    std::string sourceUrlOf(const std::string& site) {
        for (const auto& source : list->sources().sources())
            if (source->name() == ScriptedSites.at(site)) return source->url();
        return std::string();
    }

    std::vector<SearchResult> search(const std::string& keyword) {
        sink.hits.clear();
        (new CSearchEngin)->doSearch(wxString::FromUTF8(keyword.c_str()), 0);
        EXPECT_TRUE(sink.pumpUntil([this] { return sink.searchEnded(); }));
        EventSink::pump();
        return std::vector<SearchResult>(sink.hits.begin(), sink.hits.end() - 1);
    }

    CTask* addSourceTask(const std::string& site, int bookId) {
        SimBook book = *sites.catalogue().book(bookId);
        CTask* task = new CTask(wxString::FromUTF8(ScriptedSites.at(site).c_str()),
                                wxString::FromUTF8(book.title.c_str()),
                                wxString::FromUTF8(sites.bookUrl(site, bookId).c_str()),
                                wxString::FromUTF8(book.author.c_str()), wxString(),
                                sourceUrlOf(site));
        list->append(task);
        list->saveIndex();
        return task;
    }

    std::string expectedBook(const std::string& site, int bookId) {
        return simExpectedSourceTxtBook(sites.catalogue(), site, bookId);
    }
};

}  // namespace

TEST_F(ScriptedSourceSession, SearchFindsTheBookOnEveryScriptedSite) {
    SimBook book = *sites.catalogue().book(SimCatalogue::FirstBookId);
    std::map<std::string, const SearchResult*> found;
    const std::vector<SearchResult> hits = search(book.title);
    for (const SearchResult& hit : hits)
        if (hit.title == wxString::FromUTF8(book.title.c_str()))
            found[std::string(hit.site.utf8_str())] = &hit;
    for (const auto& [site, name] : ScriptedSites) {
        ASSERT_TRUE(found.count(name)) << name << " (a signed search, a Jsoup page, a cookie)";
        EXPECT_EQ(sites.bookUrl(site, book.id), std::string(found[name]->bookUrl.utf8_str()))
            << name;
        EXPECT_EQ(wxString::FromUTF8(book.author.c_str()), found[name]->author) << name;
    }
}

TEST_F(ScriptedSourceSession, ABookFromEveryScriptedSiteDownloadsIntoATxtBookByteForByte) {
    // Two books each: one of lanting's is decrypted through Java's Cipher,
    // the other through createSymmetricCrypto; moxiang's longer index comes
    // in signed pages fetched by the index rule's own script.
    for (const int bookId : {SimCatalogue::FirstBookId, SimCatalogue::FirstBookId + 1}) {
        for (const auto& [site, name] : ScriptedSites) {
            int id = addSourceTask(site, bookId)->id;
            list->start(id);
            ASSERT_TRUE(tickUntil([&] { return complete(id); }))
                << name << " book " << bookId << ": " << statusText(*list->find(id));
            EXPECT_EQ(expectedBook(site, bookId), readFile(bookPath(*list->find(id), ".txt")))
                << name << " book " << bookId;
        }
    }
    EXPECT_TRUE(chapterFilesLeft().empty());
    // tingyu refuses its index without the cookie its book page set.
    EXPECT_NE("", CookieJar::of(sourceUrlOf("tingyu"))->cookieHeaderFor("http://www.tingyu.test/"));
}

TEST_F(ScriptedSourceSession, ABookFromEveryScriptedSiteDownloadsIntoAnEpubBook) {
    SaveFormat = 1;
    const int bookId = SimCatalogue::FirstBookId + 2;
    SimBook book = *sites.catalogue().book(bookId);
    for (const auto& [site, name] : ScriptedSites) {
        int id = addSourceTask(site, bookId)->id;
        list->start(id);
        ASSERT_TRUE(tickUntil([&] { return complete(id); })) << name;
        std::vector<ZipItem> items = readZip(bookPath(*list->find(id), ".epub"));
        size_t pages = 0;
        for (const ZipItem& item : items)
            if (item.name.size() == 9 && item.name.compare(4, 5, ".html") == 0) ++pages;
        EXPECT_EQ(static_cast<size_t>(std::max(book.chapterCount, 1)), pages) << name;
        for (int n = 1; n <= book.chapterCount; ++n) {
            const std::string text =
                gbkToUtf8(fromCrLf(simExpectedSourceChapterText(sites.catalogue(), site, bookId, n)));
            const std::string firstLine = text.substr(0, text.find('\n'));
            bool inBook = false;
            for (const ZipItem& item : items)
                inBook = inBook || (firstLine.find_first_of("&<>") != std::string::npos ||
                                    item.data.find(firstLine) != std::string::npos);
            EXPECT_TRUE(inBook) << name << " chapter " << n << ": " << firstLine;
        }
    }
}

TEST_F(ScriptedSourceSession, ADownloadKilledMidwayResumesWithOnlyTheMissingChapters) {
    // tingyu's chapters need the values its book page put (java.put) and the
    // cookie it set: both must survive the kill.
    const int bookId = SimCatalogue::FirstBookId;
    TaskCount = 1;
    MaxConnections = 1;
    SiteGates::connectionsChanged();
    const std::string stalled = sites.chapterUrl("tingyu", bookId, 4);
    const size_t path = stalled.find('/', stalled.find("://") + 3);
    sites.faults().set(SimScope::path(stalled.substr(7, path - 7), stalled.substr(path)),
                       SimFault::stall());
    int id = addSourceTask("tingyu", bookId)->id;
    list->start(id);
    ASSERT_TRUE(sink.pumpUntil([&] { return requestsFor(stalled) == 1; }));
    // What a kill leaves: the data folder as it is on disk now, the marks
    // the mark saver had written.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_TRUE(CookieJar::saveAll(DataFolder + wxFILE_SEP_PATH + "cookies.json"));
    const std::filesystem::path data(std::string(DataFolder.utf8_str()));
    const std::filesystem::path kept = data.string() + ".killed";
    std::filesystem::copy(data, kept, std::filesystem::copy_options::recursive);
    stopAll();
    list.reset();
    std::filesystem::remove_all(data);
    std::filesystem::rename(kept, data);
    sites.faults().clear();
    sites.requests().clear();
    CookieJar::reset();

    list = std::make_unique<TaskList>();
    SaveTo = wxString::FromUTF8(booksFolder().c_str());
    list->start(id);
    ASSERT_TRUE(tickUntil([&] { return complete(id); })) << statusText(*list->find(id));
    // Chapters whose marks had reached the disk are not asked for again;
    // the others once.
    for (int n = 1; n <= 3; ++n)
        EXPECT_GE(1, requestsFor(sites.chapterUrl("tingyu", bookId, n))) << "chapter " << n;
    EXPECT_EQ(1, requestsFor(stalled));
    EXPECT_EQ(expectedBook("tingyu", bookId), readFile(bookPath(*list->find(id), ".txt")));
}

TEST_F(ScriptedSourceSession, EightTasksOnScriptedSitesRunAtOnce) {
    TaskCount = 8;
    std::vector<int> ids;
    const int books[] = {SimCatalogue::FirstBookId + 2, SimCatalogue::FirstBookId + 3};
    for (const int bookId : books)
        for (const auto& site : ScriptedSites) ids.push_back(addSourceTask(site.first, bookId)->id);
    for (int id : ids) list->start(id);
    ASSERT_TRUE(tickUntil([&] {
        for (int id : ids)
            if (!complete(id)) return false;
        return true;
    }));
    for (int id : ids) {
        const CTask& task = *list->find(id);
        std::string site;
        for (const auto& [key, name] : ScriptedSites)
            if (task.site == wxString::FromUTF8(name.c_str())) site = key;
        int bookId = 0;
        for (const int candidate : books)
            if (task.bookUrl == wxString::FromUTF8(sites.bookUrl(site, candidate).c_str()))
                bookId = candidate;
        EXPECT_EQ(expectedBook(site, bookId), readFile(bookPath(task, ".txt"))) << site;
    }
}
