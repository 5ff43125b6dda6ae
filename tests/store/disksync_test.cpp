// What reaches the disk for good, and in what order: the syncs go through
// DiskSync's calls, which these tests replace with their own. They see every
// file and folder synced, keep a small model of what a power cut would leave
// (a file's data as of its last sync, a folder's names as of its last
// sync), and check the program's promises against it at the moment each
// task file is synced, just before it is renamed into place: every chapter
// it marks done is on the disk, and a complete task's archive and book are.
#include "store/disksync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/textfile.h"
#include "support/sandbox.h"
#include "support/tasklistsession.h"
#include "text/gbk.h"

namespace {

std::string pathOf(int fd) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool isTemporary(const std::string& path) { return nameOf(path).rfind(".tomeferry-", 0) == 0; }

ino_t inodeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// What the replaced calls saw and are told to do. Worker threads sync, so
// everything is behind one lock.
struct SyncWatch {
    std::mutex mutex;
    std::vector<std::string> events;  // "data NAME" or "folder NAME", with what `watched` held
    std::string watched;              // a file whose content each event notes
    std::vector<std::string> notes;
    int dataError = 0, folderError = 0;
    std::string failDataOf;  // only files whose name has this in it ("" for all)
    // The model of the disk after a power cut.
    std::map<ino_t, std::string> durableData;
    std::map<std::string, ino_t> durableNames;
    // Called with every temporary file about to be renamed into place,
    // while the lock is held.
    std::function<void(const std::string& bytes)> onSave;

    void reset() {
        std::lock_guard<std::mutex> lock(mutex);
        events.clear();
        watched.clear();
        notes.clear();
        dataError = folderError = 0;
        failDataOf.clear();
        durableData.clear();
        durableNames.clear();
        onSave = nullptr;
    }
    void configure(const std::string& watchedFile, int dataFailure, int folderFailure,
                   const std::string& failDataOfNames,
                   std::function<void(const std::string&)> onSaving = nullptr) {
        std::lock_guard<std::mutex> lock(mutex);
        watched = watchedFile;
        dataError = dataFailure;
        folderError = folderFailure;
        failDataOf = failDataOfNames;
        onSave = std::move(onSaving);
    }
    // True when `path` would be there after a power cut now, holding what
    // it holds now.
    bool durable(const std::string& path) {
        const ino_t inode = inodeOf(path);
        auto name = durableNames.find(path);
        auto data = durableData.find(inode);
        return inode != 0 && name != durableNames.end() && name->second == inode &&
               data != durableData.end() && data->second == Sandbox::readFile(path);
    }
};

SyncWatch Watch;

int watchedSyncData(int fd) {
    const std::string path = pathOf(fd);
    std::lock_guard<std::mutex> lock(Watch.mutex);
    Watch.events.push_back("data " + std::string(isTemporary(path) ? "temporary" : nameOf(path)) +
                           " / " + Sandbox::readFile(Watch.watched));
    if (Watch.dataError != 0 && nameOf(path).find(Watch.failDataOf) != std::string::npos) {
        errno = Watch.dataError;
        return -1;
    }
    if (::fdatasync(fd) != 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) == 0) Watch.durableData[st.st_ino] = Sandbox::readFile(path);
    if (isTemporary(path) && Watch.onSave) Watch.onSave(Sandbox::readFile(path));
    return 0;
}

int watchedSyncFolder(int fd) {
    const std::string path = pathOf(fd);
    std::lock_guard<std::mutex> lock(Watch.mutex);
    Watch.events.push_back("folder " + nameOf(path) + " / " + Sandbox::readFile(Watch.watched));
    if (Watch.folderError != 0) {
        errno = Watch.folderError;
        return -1;
    }
    if (::fsync(fd) != 0) return -1;
    // The folder's own names, not those of the folders in it.
    auto inFolder = [&](const std::string& name) {
        return name.rfind(path + "/", 0) == 0 &&
               name.find('/', path.size() + 1) == std::string::npos;
    };
    for (auto it = Watch.durableNames.begin(); it != Watch.durableNames.end();)
        it = inFolder(it->first) ? Watch.durableNames.erase(it) : std::next(it);
    for (const std::string& name : Sandbox::filesIn(path))
        Watch.durableNames[path + "/" + name] = inodeOf(path + "/" + name);
    return 0;
}

void watchedNote(const std::string& line) {
    std::lock_guard<std::mutex> lock(Watch.mutex);
    Watch.notes.push_back(line);
}

// The watching calls in place for the test's lifetime.
class WatchedSyncs {
public:
    WatchedSyncs() {
        Watch.reset();
        m_before = DiskSync::replaceCalls({&watchedSyncData, &watchedSyncFolder, &watchedNote});
    }
    ~WatchedSyncs() { DiskSync::replaceCalls(m_before); }

private:
    DiskSync::Calls m_before;
};

class DurableFile : public Sandbox {
protected:
    std::string path() const { return m_home + "/saved.txt"; }
    bool save(const std::string& bytes, AtomicFile::Sync when = AtomicFile::Sync::Now) {
        AtomicFile file(wxString::FromUTF8(path().c_str()));
        return file.write(bytes) && file.commit(when);
    }
};

}  // namespace

TEST_F(DurableFile, DataIsSyncedBeforeTheRenameAndTheFolderAfterAndFailuresAreWhatTheyShouldBe) {
    const std::string folder = nameOf(m_home);
    const struct {
        const char* name;
        int dataError, folderError;
        bool committed;
        const char* holds;
        std::vector<std::string> events;
        size_t notesAfterTwoSaves;
    } cases[] = {
        {"both synced",
         0,
         0,
         true,
         "new",
         {"data temporary / old", "folder " + folder + " / new"},
         0},
        {"the file cannot be synced", EIO, 0, false, "old", {"data temporary / old"}, 0},
        {"the folder cannot be synced",
         0,
         EIO,
         false,
         "new",
         {"data temporary / old", "folder " + folder + " / new"},
         0},
        {"folder syncs refused (EINVAL)",
         0,
         EINVAL,
         true,
         "new",
         {"data temporary / old", "folder " + folder + " / new"},
         1},
        {"folder syncs refused (ENOTSUP)",
         0,
         ENOTSUP,
         true,
         "new",
         {"data temporary / old", "folder " + folder + " / new"},
         1},
    };
    for (const auto& c : cases) {
        WatchedSyncs syncs;
        writeFile(path(), "old");
        Watch.configure(path(), c.dataError, c.folderError, "");
        EXPECT_EQ(c.committed, save("new")) << c.name;
        EXPECT_EQ(c.holds, readFile(path())) << c.name;
        EXPECT_EQ(c.events, Watch.events) << c.name;
        EXPECT_EQ((std::vector<std::string>{"saved.txt"}), filesIn(m_home))
            << c.name << ": no temporary file is left";
        save("newer");
        EXPECT_EQ(c.notesAfterTwoSaves, Watch.notes.size()) << c.name << ": noted once";
    }
}

TEST_F(DurableFile, LaterSyncsNothingAndAnUnchangedFileIsNeitherWrittenNorSynced) {
    WatchedSyncs syncs;
    ASSERT_TRUE(save("text", AtomicFile::Sync::Later));
    EXPECT_EQ("text", readFile(path()));
    EXPECT_TRUE(Watch.events.empty()) << "the caller syncs it when it relies on it";
    ASSERT_TRUE(DiskSync::syncFile(path()) && DiskSync::syncFolderOf(path()));
    EXPECT_TRUE(Watch.durable(path()));

    const ino_t before = inodeOf(path());
    auto sameBytes = [](const std::string& a, const std::string& b) {
        return readFile(a) == readFile(b);
    };
    for (const char* bytes : {"text", "other"}) {
        Watch.events.clear();
        AtomicFile file(wxString::FromUTF8(path().c_str()));
        file.write(bytes);
        ASSERT_TRUE(file.commitUnlessSame(sameBytes));
        EXPECT_EQ(bytes, readFile(path()));
        EXPECT_EQ(std::string(bytes) == "text", inodeOf(path()) == before) << bytes;
        EXPECT_EQ(std::string(bytes) == "text" ? 0u : 2u, Watch.events.size()) << bytes;
        EXPECT_TRUE(Watch.durable(path())) << bytes;
    }
}

TEST_F(DurableFile, FoldersMadeForFilesAreSyncedIntoTheFoldersThatHoldThem) {
    WatchedSyncs syncs;
    ASSERT_TRUE(DiskSync::makeFolders(m_home + "/a/b"));
    EXPECT_EQ((std::vector<std::string>{"folder " + nameOf(m_home) + " / ", "folder a / "}),
              Watch.events);
    EXPECT_TRUE(DiskSync::makeFolders(m_home + "/a/b")) << "there already";
    writeFile(m_home + "/file", "");
    EXPECT_FALSE(DiskSync::makeFolders(m_home + "/file")) << "a file is no folder";
}

namespace {

// The task file's lines: title, paused, site, address, author, size, stage,
// count, then title, address and mark of each chapter.
std::vector<std::string> linesOf(const std::string& bytes) {
    std::vector<std::string> lines;
    const std::string text = fromCrLf(bytes);
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(from, end - from));
        from = end + 1;
    }
    return lines;
}

constexpr size_t HeaderLines = 8;

// Downloads and checks for new chapters with the syncs watched. At every
// task file's save, what it vouches for must be on the disk already.
class DurableOrder : public TaskListSession {
protected:
    DurableOrder() : TaskListSession(SimCatalogueOptions{11, 4, 8}) {}

    struct Known {
        int id;
        std::string book;  // in the format it is made in
    };
    // By title (GBK), to tell task files among the files saved.
    std::map<std::string, Known> m_tasks;
    std::vector<std::string> m_broken;
    int m_marksChecked = 0, m_completeChecked = 0;

    CTask* added(const std::string& key, int bookId) {
        CTask* task = addTask(key, bookId);
        std::lock_guard<std::mutex> lock(Watch.mutex);
        m_tasks[wideToGbk(task->title)] = {task->id, ""};
        return task;
    }
    void makesItsBookAs(const CTask& task, const char* extension) {
        std::lock_guard<std::mutex> lock(Watch.mutex);
        m_tasks[wideToGbk(task.title)].book = bookPath(task, extension);
    }

    void checkPromises(const std::string& bytes) {
        const std::vector<std::string> lines = linesOf(bytes);
        if (lines.size() < HeaderLines || m_tasks.count(lines[0]) == 0) return;
        const Known& task = m_tasks[lines[0]];
        char name[32];
        if (std::atoi(lines[6].c_str()) == STAGE_COMPLETE) {
            ++m_completeChecked;
            std::snprintf(name, sizeof name, "/%05d.zip", task.id);
            if (!Watch.durable(dataFolder() + name)) m_broken.push_back(lines[0] + ": its archive");
            if (!Watch.durable(task.book)) m_broken.push_back(lines[0] + ": its book");
            return;
        }
        for (size_t at = HeaderLines + 2, n = 0; at < lines.size(); at += 3, ++n) {
            if (lines[at] != "1") continue;
            ++m_marksChecked;
            std::snprintf(name, sizeof name, "/%05d-%04zu.txt", task.id, n);
            if (!Watch.durable(dataFolder() + name))
                m_broken.push_back(lines[0] + ": chapter " + std::to_string(n + 1));
        }
    }
};

}  // namespace

TEST_F(DurableOrder, AMarkOrACompleteTaskIsSavedOnlyOnceWhatItVouchesForIsOnTheDisk) {
    WatchedSyncs syncs;
    Watch.configure("", 0, 0, "", [this](const std::string& bytes) { checkPromises(bytes); });
    // A book fetched one chapter at a time into TXT and one on several
    // connections into EPUB, slowly enough for the marks to be saved
    // between chapters; then both checked for new chapters.
    const struct {
        const char* key;
        long format;
        long connections;
        const char* extension;
    } books[] = {{"17k.com", 0, 1, ".txt"}, {"qidian.com", 1, DefaultMaxConnections, ".epub"}};
    sites.faults().setLatency(SimScope::everywhere(), 60);
    std::vector<int> ids;
    for (size_t k = 0; k < 2; ++k) {
        SaveFormat = books[k].format;
        MaxConnections = books[k].connections;
        CTask* task = added(books[k].key, SimCatalogue::FirstBookId + static_cast<int>(k));
        makesItsBookAs(*task, books[k].extension);
        ids.push_back(task->id);
        list->start(task->id);
        ASSERT_TRUE(tickUntil([&] { return list->find(ids.back())->stage == STAGE_COMPLETE; }));
        settle(ids.back());
    }
    MaxConnections = DefaultMaxConnections;
    sites.faults().setLatency(SimScope::everywhere(), 0);
    for (size_t k = 0; k < 2; ++k) {
        sites.catalogue().appendChapters(SimCatalogue::FirstBookId + static_cast<int>(k), 2);
        SaveFormat = books[k].format;
        list->checkForUpdate(ids[k]);
        ASSERT_TRUE(tickUntil([&] {
            CTask* t = list->find(ids[k]);
            return t->update == UPDATE_DONE && idle(ids[k]);
        }));
    }
    std::lock_guard<std::mutex> lock(Watch.mutex);
    EXPECT_EQ(std::vector<std::string>(), m_broken);
    EXPECT_GT(m_marksChecked, 16) << "the marks of both downloads were checked";
    EXPECT_EQ(4, m_completeChecked) << "two downloads and two checks";
}

// Neither the worker, which goes on to its next attempt, nor the window,
// which heard of each chapter as it was written and saves its own copy at a
// stop, may save the mark of a chapter whose sync failed.
TEST_F(DurableOrder, AChapterThatCannotBeSyncedIsNeverSavedAsDone) {
    const struct {
        const char* name;
        int dataError, folderError;
        const char* failDataOf;
    } failures[] = {
        {"its file", EIO, 0, ".txt"},
        {"the data folder", 0, EIO, ""},
    };
    int book = SimCatalogue::FirstBookId;
    for (const auto& c : failures) {
        for (const bool stopped : {false, true}) {
            const std::string name =
                std::string(c.name) + (stopped ? ", stopped" : ", given up");
            WatchedSyncs syncs;
            Watch.configure("", c.dataError, c.folderError, c.failDataOf,
                            [this](const std::string& bytes) { checkPromises(bytes); });
            // Slowly enough for a save, and its failure learnt, well before
            // the last chapter.
            sites.faults().setLatency(SimScope::everywhere(), 100);
            CTask* task = added("17k.com", book++);
            const int id = task->id;
            list->start(id);
            if (stopped) {
                ASSERT_TRUE(tickUntil([&] {
                    for (const ChapterEntry& e : *list->find(id)->chapters)
                        if (e.done) return true;
                    return false;
                })) << name << ": the window hears of a chapter";
                list->stop(id);
            } else {
                ASSERT_TRUE(
                    tickUntil([&] { return list->find(id)->runState == RUN_ERROR && idle(id); }))
                    << name << ": the download gives up";
                list->pause(id);  // the window's copy saved
            }
            EXPECT_NE(STAGE_COMPLETE, list->find(id)->stage) << name;
            std::lock_guard<std::mutex> lock(Watch.mutex);
            EXPECT_EQ(0, m_marksChecked) << name << ": no task file ever marked a chapter done";
            Watch.onSave = nullptr;
        }
    }
    sites.faults().setLatency(SimScope::everywhere(), 0);
}
