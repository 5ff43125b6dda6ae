// Complete tasks brought up to date with what their site added since:
// through the task list as the window drives it, against simulated sites
// whose books change between the download and the check.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/cthread.h"
#include "net/cthreadtarget.h"
#include "sources/booksourcestore.h"
#include "store/chapterarchive.h"
#include "store/textfile.h"
#include "support/tasklistsession.h"
#include "support/zipreading.h"
#include "text/gbk.h"

namespace {

using namespace std::chrono_literals;

// The site keys of the program's own sites, the four-letter names of the
// simulated sites, and one book source.
struct UpdateSite {
    const char* key;   // registry key, or the source's name
    const char* name;  // the simulated site
    bool source;
};
const UpdateSite Sites[] = {
    {"yisou.com", "yisou", false},     {"qidian.com", "qidian", false},
    {"baishuku.com", "baishuku", false}, {"99Reader", "99reader", false},
    {"17k.com", "17k", false},         {"书海阁", "shuhaige", true},
};

// One change an author makes between two visits of a reader; returns how
// many chapters the check must fetch (new ones and the last one held).
using Edit = std::function<int(SimCatalogue&, int bookId)>;
struct EditCase {
    const char* name;
    Edit edit;
};

SimChapter chapterText(const std::string& title, const std::string& html) {
    SimChapter c;
    c.title = title;
    c.html = html;
    return c;
}

const EditCase Edits[] = {
    {"nothing new", [](SimCatalogue&, int) { return 1; }},
    {"two appended",
     [](SimCatalogue& c, int id) {
         c.appendChapters(id, {chapterText("第七章 新篇", "新的一章。<br />第二行。"),
                               chapterText("第八章 再续", "又一章。")});
         return 3;
     }},
    {"one deleted in the middle",
     [](SimCatalogue& c, int id) {
         c.removeChapter(id, c.chapterKey(id, 3));
         return 1;
     }},
    {"a title changed",
     [](SimCatalogue& c, int id) {
         c.retitleChapter(id, c.chapterKey(id, 2), "第二章 改了名字");
         return 1;
     }},
    {"the last text replaced",
     [](SimCatalogue& c, int id) {
         c.replaceChapterText(id, c.chapterKey(id, 6), "作者的正文终于来了。");
         return 1;
     }},
    {"reordered",
     [](SimCatalogue& c, int id) {
         c.moveChapter(id, c.chapterKey(id, 1), 4);
         return 1;
     }},
};

// Stands in for a download's worker that is still ending after its book was
// shown complete (it removes the chapter files then): runs as the task's
// worker until released.
std::atomic<bool> EndingWorkerReleased{false};
class EndingWorker : public CThreadTarget {
public:
    explicit EndingWorker(int id) : m_id(id) {}
    int run() override {
        while (!EndingWorkerReleased) std::this_thread::sleep_for(1ms);
        return 0;
    }
    CThreadTarget* clone() const override { return new EndingWorker(*this); }
    int targetId() const override { return m_id; }

private:
    int m_id;
};

class UpdateSession : public TaskListSession {
protected:
    UpdateSession() : TaskListSession(SimCatalogueOptions{5, 3, 6}) {}

    void SetUp() override {
        TaskListSession::SetUp();
        SourceImportReport report = list->sources().importText(
            readFile(std::string(TOMEFERRY_TEST_DATA) + "/booksources/shuhaige.json"));
        ASSERT_EQ(1, report.usable);
        list->sourcesChanged();
    }

    // A book of the catalogue downloaded from a site to the end.
    CTask* downloaded(const UpdateSite& site, int bookId) {
        SimBook book = *sites.catalogue().book(bookId);
        SearchResult hit{wxString::FromUTF8(book.title.c_str()),
                         wxString::FromUTF8(sites.bookUrl(site.name, bookId).c_str()),
                         wxString::FromUTF8(book.author.c_str()), wxString(),
                         wxString::FromUTF8(site.key)};
        if (site.source) hit.sourceUrl = list->sources().sources().front()->url();
        CTask* task = list->addHit(hit);
        const int id = task->id;
        list->start(id);
        EXPECT_TRUE(tickUntil([&] { return complete(id); })) << site.key;
        return list->find(id);
    }

    // Requests for any address a chapter of the book has had on the site.
    int chapterRequests(const std::string& site, int bookId, int highestKey) {
        int n = 0;
        for (int key = 1; key <= highestKey; ++key)
            n += requestsFor(sites.chapterUrlByKey(site, bookId, key));
        return n;
    }

    std::string expectedBook(const UpdateSite& site, int bookId) {
        return site.source ? simExpectedSourceTxtBook(sites.catalogue(), site.name, bookId)
                           : simExpectedTxtBook(sites.catalogue(), site.key, bookId);
    }
};

}  // namespace

TEST_F(UpdateSession, EveryChangeOfTheIndexGivesTheBookOfTodaysIndexFetchingOnlyWhatIsNew) {
    for (const UpdateSite& site : Sites) {
        for (const EditCase& edit : Edits) {
            // Each case on a book of its own, as downloaded before the edit.
            SimNewBook fresh;
            fresh.title = std::string("连载") + site.name + edit.name;
            fresh.author = "作者";
            fresh.generatedChapters = 6;
            const int id = sites.catalogue().addBook(fresh);
            CTask* task = downloaded(site, id);
            ASSERT_NE(nullptr, task);
            const int taskId = task->id;
            const std::string bookFile = bookPath(*task, ".txt");
            const int fetches = edit.edit(sites.catalogue(), id);
            sites.requests().clear();

            ASSERT_EQ(UPDATE_DONE, checked(taskId)) << site.key << ": " << edit.name;
            EXPECT_EQ(fetches, chapterRequests(site.name, id, 9)) << site.key << ": " << edit.name;
            EXPECT_EQ(expectedBook(site, id), readFile(bookFile)) << site.key << ": " << edit.name;
            EXPECT_EQ(sites.catalogue().chapterKeys(id).size(), list->find(taskId)->chapters->size());
            EXPECT_TRUE(chapterFilesLeft().empty()) << site.key << ": " << edit.name;
        }
    }
    // A restart reads the updated tasks back complete with their new index.
    list.reset();
    TaskList again;
    for (CTask* t : again.tasks) EXPECT_EQ(STAGE_COMPLETE, t->stage) << t->site;
}

TEST_F(UpdateSession, RowsSayWhatTheCheckDoesAndWhatItAdded) {
    CTask* task = downloaded(Sites[4], SimCatalogue::FirstBookId);
    const int id = task->id;
    sites.catalogue().appendChapters(SimCatalogue::FirstBookId, 2);
    // The last chapter held is fetched first, slowly.
    const std::string slow = sites.chapterUrl("17k", SimCatalogue::FirstBookId, 6);
    sites.faults().setLatency(SimScope::path("www.17k.com", slow.substr(18)), 700);
    sites.requests().clear();
    list->checkForUpdate(id);
    EXPECT_EQ(wxString::FromUTF8("检查更新..."), statusText(*list->find(id)));
    ASSERT_TRUE(sink.pumpUntil([&] { return requestsFor(slow) == 1; }));
    EventSink::pump();
    EXPECT_EQ(wxString::FromUTF8("正在下载:0/3"), statusText(*list->find(id)));
    EXPECT_EQ(wxString::FromUTF8("任务:1 已完成:0 下载中:1 错误:0"), list->countsLine())
        << "a check counts as running";
    ASSERT_EQ(UPDATE_DONE, checked(id));
    EXPECT_EQ(wxString::FromUTF8("完成 (新增2章)"), statusText(*list->find(id)));
    ASSERT_EQ(UPDATE_DONE, checked(id));
    EXPECT_EQ(wxString::FromUTF8("完成"), statusText(*list->find(id))) << "nothing new";
    list.reset();
    TaskList again;
    EXPECT_EQ(wxString::FromUTF8("完成"), statusText(*again.find(id))) << "after a restart";
}

TEST_F(UpdateSession, ACheckAskedWhileTheDownloadsWorkerEndsRunsOnceThatWorkerHasGone) {
    const int id = downloaded(Sites[4], SimCatalogue::FirstBookId)->id;
    sites.catalogue().appendChapters(SimCatalogue::FirstBookId, 2);
    EndingWorkerReleased = false;
    ASSERT_TRUE((new CThread(EndingWorker(id)))->start());

    list->checkForUpdate(id);
    EXPECT_TRUE(list->checkQueued(id)) << "asked while the worker ends: kept in turn";
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_EQ(UPDATE_NONE, list->find(id)->update) << "no check beside a running worker";

    EndingWorkerReleased = true;
    ASSERT_TRUE(tickUntil([&] { return list->find(id)->update == UPDATE_CHECKING; }));
    list->checkForUpdate(id);
    EXPECT_FALSE(list->checkQueued(id)) << "asked while its check runs: nothing more";
    ASSERT_TRUE(tickUntil([&] { return list->find(id)->update == UPDATE_DONE && idle(id); }));
    EXPECT_EQ(2, list->find(id)->updateAdded);
}

TEST_F(UpdateSession, NothingNewLeavesTheBookAsItWasAndAMissingOrEditedBookIsRebuilt) {
    for (long format : {0L, 1L}) {
        SaveFormat = format;
        const int bookId = SimCatalogue::FirstBookId + static_cast<int>(format);
        CTask* task = downloaded(Sites[4], bookId);
        const int id = task->id;
        const std::string book = bookPath(*task, format == 0 ? ".txt" : ".epub");
        const std::string before = readFile(book);
        auto sameBook = [&] {
            return format == 0 ? readFile(book) == before
                               : readZip(book) == readZip(booksFolder() + "/before.epub");
        };
        if (format == 1) std::filesystem::copy_file(book, booksFolder() + "/before.epub");

        ASSERT_EQ(UPDATE_DONE, checked(id));
        EXPECT_EQ(before, readFile(book)) << format << ": nothing new, the same bytes";

        std::remove(book.c_str());
        sites.requests().clear();
        ASSERT_EQ(UPDATE_DONE, checked(id));
        EXPECT_EQ(1, chapterRequests("17k", bookId, 6))
            << format << ": only the last chapter held is fetched";
        EXPECT_TRUE(sameBook()) << format << ": a deleted book is made again";

        {
            std::ofstream edited(book, std::ios::binary | std::ios::app);
            edited << "a reader's note";
        }
        ASSERT_EQ(UPDATE_DONE, checked(id));
        EXPECT_TRUE(sameBook()) << format << ": an edited book is made again";
    }
}

TEST_F(UpdateSession, AnEpubKeepsItsIdentifierAndEqualsAFreshDownload) {
    SaveFormat = 1;
    const int bookId = SimCatalogue::FirstBookId + 1;
    CTask* task = downloaded(Sites[0], bookId);
    const int id = task->id;
    const std::string book = bookPath(*task, ".epub");
    const std::string identifier = ChapterArchive(wxString(task->archivePath())).info().identifier;
    ASSERT_FALSE(identifier.empty());
    sites.catalogue().appendChapters(bookId, 3);
    ASSERT_EQ(UPDATE_DONE, checked(id));
    std::vector<ZipItem> updated = readZip(book);
    ASSERT_GT(updated.size(), 4u);
    EXPECT_EQ("content.opf", updated[3].name);
    EXPECT_NE(std::string::npos, updated[3].data.find(identifier));

    // A fresh download of today's index, in another books folder.
    SaveTo = wxString::FromUTF8((booksFolder() + "/fresh").c_str());
    CTask* other = downloaded(Sites[0], bookId);
    std::vector<ZipItem> fresh = readZip(bookPath(*other, ".epub"));
    const std::string otherId = ChapterArchive(other->archivePath()).info().identifier;
    ASSERT_EQ(fresh.size(), updated.size());
    for (size_t i = 0; i < fresh.size(); ++i) {
        std::string data = fresh[i].data;
        for (size_t at; (at = data.find(otherId)) != std::string::npos;)
            data.replace(at, otherId.size(), identifier);
        EXPECT_EQ(fresh[i].name, updated[i].name);
        EXPECT_EQ(data, updated[i].data) << fresh[i].name;
    }
}

TEST_F(UpdateSession, TheBookGoesWhereTodaysSettingsSayAndTheOldOneStays) {
    CTask* task = downloaded(Sites[4], SimCatalogue::FirstBookId);
    const int id = task->id;
    const std::string txt = bookPath(*task, ".txt");
    const std::string before = readFile(txt);
    SaveFormat = 1;
    sites.catalogue().appendChapters(SimCatalogue::FirstBookId, 1);
    ASSERT_EQ(UPDATE_DONE, checked(id));
    EXPECT_EQ(before, readFile(txt)) << "the TXT book written earlier is left alone";
    EXPECT_EQ(static_cast<size_t>(7 + 7), readZip(bookPath(*list->find(id), ".epub")).size());
}

TEST_F(UpdateSession, ATaskWithoutAnArchiveFetchesEveryChapter) {
    CTask* task = downloaded(Sites[4], SimCatalogue::FirstBookId);
    const int id = task->id;
    std::remove(nativePath(task->archivePath()).c_str());
    sites.requests().clear();
    ASSERT_EQ(UPDATE_DONE, checked(id));
    EXPECT_EQ(6, chapterRequests("17k", SimCatalogue::FirstBookId, 6));
    EXPECT_EQ(expectedTxtBook("17k.com", SimCatalogue::FirstBookId),
              readFile(bookPath(*list->find(id), ".txt")));
    EXPECT_TRUE(ChapterArchive(list->find(id)->archivePath()).isOpen());
}

TEST_F(UpdateSession, AStopOrAFailureLeavesTheOldBookArchiveAndTask) {
    CTask* task = downloaded(Sites[4], SimCatalogue::FirstBookId);
    const int id = task->id;
    const std::string book = bookPath(*task, ".txt");
    const std::string bookBefore = readFile(book);
    const std::string archiveBefore = readFile(nativePath(task->archivePath()));
    const std::string taskBefore = readFile(nativePath(task->filePath));
    sites.catalogue().appendChapters(SimCatalogue::FirstBookId, 2);
    const std::string stalled = sites.chapterUrl("17k", SimCatalogue::FirstBookId, 8);
    sites.faults().set(SimScope::path("www.17k.com", stalled.substr(18)), SimFault::stall());
    list->checkForUpdate(id);
    ASSERT_TRUE(sink.pumpUntil([&] { return requestsFor(stalled) == 1; }));
    auto asked = std::chrono::steady_clock::now();
    list->stop(id);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1500ms);
    EventSink::pump();
    EXPECT_EQ(wxString::FromUTF8("完成"), statusText(*list->find(id)));
    EXPECT_EQ(bookBefore, readFile(book));
    EXPECT_EQ(archiveBefore, readFile(nativePath(list->find(id)->archivePath())));
    EXPECT_EQ(taskBefore, readFile(nativePath(list->find(id)->filePath)));
    EXPECT_TRUE(chapterFilesLeft().empty());

    sites.faults().clear();
    sites.faults().set(SimScope::site("www.17k.com"), SimFault::httpStatus(500));
    sites.faults().set(SimScope::site("www.17k.com"), SimFault::reset());
    ASSERT_EQ(UPDATE_FAILED, checked(id));
    EXPECT_EQ(wxString::FromUTF8("更新失败"), statusText(*list->find(id)));
    EXPECT_EQ(STAGE_COMPLETE, list->find(id)->stage);
    EXPECT_EQ(bookBefore, readFile(book));
    EXPECT_EQ(taskBefore, readFile(nativePath(list->find(id)->filePath)));

    sites.faults().clear();
    ASSERT_EQ(UPDATE_DONE, checked(id)) << "a later check starts over";
    EXPECT_EQ(expectedTxtBook("17k.com", SimCatalogue::FirstBookId), readFile(book));
}

// The moments after a check's point of no return: its new archive waits
// beside the old one, and then the task file may already say it is new.
TEST_F(UpdateSession, AnUpdateCutOffAfterItsNewArchiveIsFinishedAtTheNextStart) {
    for (const bool taskFileSaved : {false, true}) {
        SCOPED_TRACE(taskFileSaved ? "the task file saved" : "only the new archive written");
        CTask* task = downloaded(Sites[4], SimCatalogue::FirstBookId);
        const int id = task->id;
        const std::string book = bookPath(*task, ".txt");
        sites.catalogue().appendChapters(SimCatalogue::FirstBookId, 1);
        const std::vector<SimIndexedChapter> index = sites.catalogue().index(SimCatalogue::FirstBookId);
        {
            ChapterArchive old(task->archivePath());
            ChapterArchiveWriter pending(task->pendingArchivePath());
            for (const SimIndexedChapter& c : index) {
                std::string text =
                    fromCrLf(expectedText("17k.com", SimCatalogue::FirstBookId, c.number));
                pending.add(sites.chapterUrl("17k", SimCatalogue::FirstBookId, c.number),
                            utf8ToGbkString(c.chapter.title), &text);
            }
            ASSERT_TRUE(pending.commit(old.info()));
        }
        if (taskFileSaved) {
            ChapterArchive pending(task->pendingArchivePath());
            task->chapters->clear();
            for (const ArchivedChapter& c : pending.chapters())
                task->chapters->push_back(ChapterEntry{c.title, c.url, true});
            task->chapterCount = static_cast<int>(task->chapters->size());
            task->saveFile();
        }
        ASSERT_TRUE(saveSettings()) << "the next start makes the book in the same folder";
        list.reset();
        list = std::make_unique<TaskList>();
        EXPECT_EQ(index.size(), list->find(id)->chapters->size());
        EXPECT_FALSE(wxFileExists(list->find(id)->pendingArchivePath()));
        EXPECT_EQ(index.size(), ChapterArchive(list->find(id)->archivePath()).chapters().size());
        EXPECT_EQ(expectedTxtBook("17k.com", SimCatalogue::FirstBookId), readFile(book));
        EXPECT_EQ(STAGE_COMPLETE, TaskList(TaskList::Access::ReadOnly).find(id)->stage);
        list->remove(id);
    }
}

TEST_F(UpdateSession, CheckingEveryBookKeepsTheLimitAndOneCheckPerSiteAtATime) {
    std::vector<int> ids;
    for (int k = 0; k < 3; ++k) ids.push_back(downloaded(Sites[4], SimCatalogue::FirstBookId + k)->id);
    ids.push_back(downloaded(Sites[0], SimCatalogue::FirstBookId)->id);
    sites.faults().setLatency(SimScope::site("www.17k.com"), 150);
    auto checking = [&](const char* site) {
        int n = 0;
        for (int id : ids) {
            const CTask* t = list->find(id);
            if (t->site == site && (t->update == UPDATE_CHECKING || t->update == UPDATE_FETCHING))
                ++n;
        }
        return n;
    };
    list->checkAllForUpdates();
    EXPECT_EQ(1, checking("17k.com"));
    EXPECT_EQ(1, checking("yisou.com"));
    int most = 0;
    ASSERT_TRUE(tickUntil([&] {
        most = std::max(most, checking("17k.com"));
        return std::all_of(ids.begin(), ids.end(), [&](int id) {
            return list->find(id)->update == UPDATE_DONE && idle(id);
        });
    }));
    EXPECT_EQ(1, most) << "never two checks of one site at once";
}
