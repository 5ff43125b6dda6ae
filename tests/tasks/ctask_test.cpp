#include "tasks/ctask.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/string.h>

#include "support/tasksandbox.h"
#include "tasks/cdownevent.h"

namespace {

wxString W(const char* utf8) { return wxString::FromUTF8(utf8); }

ChapterEntry entry(const std::string& title, const std::string& url, bool done) {
    ChapterEntry e;
    e.title = title;
    e.url = url;
    e.done = done;
    return e;
}

class CTaskTest : public TaskSandbox {
protected:
    // Writes task file `id` with `bytes` and loads it.
    std::unique_ptr<CTask> load(const std::string& bytes, int id = 7) {
        char name[32];
        std::snprintf(name, sizeof name, "%05d.cfg", id);
        writeFile(inData(name), bytes);
        return std::make_unique<CTask>(id);
    }
};

// Header lines 1-8 of a task file, LF line ends.
std::string header(const std::string& stage, const std::string& count,
                   const std::string& paused = "0") {
    return "T\n" + paused + "\nS\nU\nA\nZ\n" + stage + "\n" + count + "\n";
}

std::string marks(const std::vector<std::string>& doneLines) {
    std::string out;
    for (size_t i = 0; i < doneLines.size(); ++i)
        out += "c" + std::to_string(i) + "\nu" + std::to_string(i) + "\n" + doneLines[i] + "\n";
    return out;
}

std::string doneFlags(const CTask& task) {
    std::string out;
    for (const ChapterEntry& e : *task.chapters) out += e.done ? '1' : '0';
    return out;
}

}  // namespace

TEST_F(CTaskTest, TheFirstTaskIsNumberOneAndWritesItsFileAtOnce) {
    CTask task(W("99Reader"), W("书名"), W("http://b/1"), W("作者"), W("12万字"));
    EXPECT_EQ(1, task.id);
    EXPECT_EQ(1, lastTaskId);
    EXPECT_EQ(W(inData("00001.cfg").c_str()), task.filePath);
    EXPECT_EQ(W(inData("00001-0000.txt").c_str()), task.chapterFilePath(0));
    // GBK text, CR LF, the fixed line order.
    EXPECT_EQ(
        "\xCA\xE9\xC3\xFB\r\n0\r\n99Reader\r\nhttp://b/1\r\n\xD7\xF7\xD5\xDF\r\n"
        "12\xCD\xF2\xD7\xD6\r\n0\r\n0\r\n",
        readFile(inData("00001.cfg")));
    CTask second(W("s"), W("t"), W("u"), W("a"), W("z"));
    EXPECT_EQ(2, second.id);
}

TEST_F(CTaskTest, FileNamesPadToFiveAndFourDigitsAndNeverCut) {
    lastTaskId = 123455;
    CTask task(W("s"), W("t"), W("u"), W("a"), W("z"));
    EXPECT_EQ(W(inData("123456.cfg").c_str()), task.filePath);
    EXPECT_EQ(W(inData("123456-12345.txt").c_str()), task.chapterFilePath(12345));
    EXPECT_EQ(W(inData("123456-0042.txt").c_str()), task.chapterFilePath(42));
}

TEST_F(CTaskTest, ATaskSurvivesASaveAndLoadWithEveryField) {
    CTask task(W("17k.com"), W("长夜"), W("http://b/1"), W("某人"), W("3MB"));
    task.paused = 1;
    task.stage = STAGE_DOWNLOADING;
    task.chapters->push_back(entry("\xB5\xDA\xD2\xBB\xD5\xC2", "http://c/1", true));
    task.chapters->push_back(entry("", "http://c/2", false));
    task.saveFile();
    EXPECT_EQ(2, task.chapterCount);

    CTask loaded(task.id);
    EXPECT_EQ(task.title, loaded.title);
    EXPECT_EQ(task.site, loaded.site);
    EXPECT_EQ(task.bookUrl, loaded.bookUrl);
    EXPECT_EQ(task.author, loaded.author);
    EXPECT_EQ(task.size, loaded.size);
    EXPECT_EQ(1, loaded.paused);
    EXPECT_EQ(STAGE_DOWNLOADING, loaded.stage);
    EXPECT_EQ(RUN_WAITING, loaded.runState);
    EXPECT_EQ(2, loaded.chapterCount);
    ASSERT_EQ(2u, loaded.chapters->size());
    EXPECT_EQ(task.chapters->at(0).title, loaded.chapters->at(0).title);
    EXPECT_EQ("http://c/2", loaded.chapters->at(1).url);
    EXPECT_EQ("10", doneFlags(loaded));
}

TEST_F(CTaskTest, LoadingAdjustsTheStageFromTheDoneMarks) {
    const struct {
        std::string stored;
        std::vector<std::string> marks;
        int stage;
        std::string done;
    } cases[] = {
        {"0", {}, STAGE_NEW, ""},
        {"1", {}, STAGE_INDEXED, ""},
        {"2", {}, STAGE_INDEXED, ""},
        {"2", {"0", "0"}, STAGE_INDEXED, "00"},
        {"1", {"1", "0"}, STAGE_DOWNLOADING, "10"},
        {"0", {"1"}, STAGE_DOWNLOADING, "1"},
        {"3", {"1", "1"}, STAGE_DOWNLOADED, "11"},
        {"3", {"1", "0"}, STAGE_DOWNLOADING, "10"},
        {"4", {"1", "1"}, STAGE_COMPLETE, "11"},  // chapter files gone with the book
        {"4", {"0"}, STAGE_DOWNLOADING, "0"},
        {"4", {}, STAGE_COMPLETE, ""},
        // Only a mark of exactly "1" is done.
        {"1", {"1 ", "01", "2", "", "1x", "1"}, STAGE_DOWNLOADING, "000001"},
    };
    for (const auto& c : cases) {
        std::string file = header(c.stored, std::to_string(c.marks.size())) + marks(c.marks);
        auto task = load(file);
        EXPECT_EQ(c.stage, task->stage) << file;
        EXPECT_EQ(c.done, doneFlags(*task)) << file;
        EXPECT_EQ(static_cast<int>(c.marks.size()), task->chapterCount) << file;
    }
}

TEST_F(CTaskTest, NumbersAreReadFromTheStartOfTheirLines) {
    const struct {
        std::string paused, stage, count;
        int pausedRead, stageRead, entries;
    } cases[] = {
        {"1 extra", "4abc", "2 chapters", 1, STAGE_DOWNLOADING, 2},
        {"x", "y", "z", 0, STAGE_NEW, 0},
        {"", "", "", 0, STAGE_NEW, 0},
        {"1", "0", "-5", 1, STAGE_NEW, 0},
    };
    for (const auto& c : cases) {
        std::string file = header(c.stage, c.count, c.paused);
        auto task = load(file);
        EXPECT_EQ(c.pausedRead, task->paused) << file;
        EXPECT_EQ(c.stageRead, task->stage) << file;
        EXPECT_EQ(c.entries, task->chapterCount) << file;
    }
}

TEST_F(CTaskTest, AMissingFileLoadsAsANewEmptyTask) {
    CTask task(31);
    EXPECT_EQ(W(inData("00031.cfg").c_str()), task.filePath);
    EXPECT_EQ("", task.title);
    EXPECT_EQ("", task.site);
    EXPECT_EQ(0, task.paused);
    EXPECT_EQ(STAGE_NEW, task.stage);
    EXPECT_EQ(0, task.chapterCount);
    EXPECT_TRUE(task.chapters->empty());
}

TEST_F(CTaskTest, AFileEndingEarlyStillGivesEveryCountedEntry) {
    const struct {
        std::string file;
        std::string done;
        int stage;
    } cases[] = {
        // Ends inside the header: values not read keep their initial values.
        {"T\n1\nS\n", "", STAGE_NEW},
        // Ends inside the chapter section: made-up entries are empty, not done.
        {header("3", "4") + "c0\nu0\n1\nc1\n", "1000", STAGE_DOWNLOADING},
        {header("1", "3") + "c0\nu0\n1", "100", STAGE_DOWNLOADING},
    };
    for (const auto& c : cases) {
        auto task = load(c.file);
        EXPECT_EQ(c.done, doneFlags(*task)) << c.file;
        EXPECT_EQ(c.stage, task->stage) << c.file;
        EXPECT_EQ(static_cast<int>(c.done.size()), task->chapterCount);
    }
    auto task = load(header("3", "4") + "c0\nu0\n1\nc1\n");
    EXPECT_EQ("c1", task->chapters->at(1).title);
    EXPECT_EQ("", task->chapters->at(1).url);
    EXPECT_EQ("", task->chapters->at(3).title);
    auto partial = load("T\n1\nS\n");
    EXPECT_EQ("T", partial->title);
    EXPECT_EQ(1, partial->paused);
    EXPECT_EQ("S", partial->site);
    EXPECT_EQ("", partial->bookUrl);
}

TEST_F(CTaskTest, EverythingAfterAnOverLongLineIsUnreadable) {
    std::string longTitle(1500, 'L');
    auto task = load(header("3", "3") + "c0\nu0\n1\n" + longTitle + "\nu1\n1\nc2\nu2\n1\n");
    ASSERT_EQ(3u, task->chapters->size());
    EXPECT_EQ(std::string(1023, 'L'), task->chapters->at(1).title);
    EXPECT_EQ("", task->chapters->at(1).url);
    EXPECT_EQ("", task->chapters->at(2).title);
    EXPECT_EQ("100", doneFlags(*task));
    EXPECT_EQ(STAGE_DOWNLOADING, task->stage);

    auto longHeader = load(std::string(2000, 'T') + "\n1\nS\n");
    EXPECT_EQ(1023u, longHeader->title.length());
    EXPECT_EQ(0, longHeader->paused);
    EXPECT_EQ("", longHeader->site);
}

TEST_F(CTaskTest, CrLfAndLoneLfBothEndLines) {
    const std::string lf = header("2", "2") + marks({"1", "0"});
    std::string crlf;
    for (char c : lf) crlf += (c == '\n') ? std::string("\r\n") : std::string(1, c);
    std::string mixed = "T\r\n0\nS\r\nU\nA\nZ\r\n2\n2\r\nc0\nu0\r\n1\r\nc1\nu1\n0";
    for (const std::string& file : {lf, crlf, mixed}) {
        auto task = load(file);
        EXPECT_EQ("T", task->title) << file;
        EXPECT_EQ("Z", task->size) << file;
        EXPECT_EQ(STAGE_DOWNLOADING, task->stage) << file;
        EXPECT_EQ("10", doneFlags(*task)) << file;
        EXPECT_EQ("u0", task->chapters->at(0).url) << file;
    }
    // A lone CR is part of the value.
    EXPECT_EQ(W("T\rX"), load("T\rX\r\n")->title);
}

TEST_F(CTaskTest, AHostileChapterCountNeitherExhaustsMemoryNorHangs) {
    for (const std::string count : {"2000000000", "2147483647", "99999999999999"}) {
        auto task = load(header("2", count) + marks({"1", "1"}));
        EXPECT_EQ("11", doneFlags(*task).substr(0, 2)) << count;
        // No more entries than the small file could ever have held.
        EXPECT_LE(task->chapters->size(), readFile(inData("00007.cfg")).size() / 3) << count;
        EXPECT_EQ(static_cast<int>(task->chapters->size()), task->chapterCount);
    }
    // A big file whose chapter section is one over-long line cannot make up
    // millions either: one entry is read, at most 100,000 are made up.
    auto padded = load(header("2", "2000000000") + std::string(4 << 20, 'x'));
    EXPECT_LE(padded->chapters->size(), 100001u);
    EXPECT_EQ(std::string(1023, 'x'), padded->chapters->at(0).title);
}

TEST_F(CTaskTest, ValuesThatWouldBreakTheLineLayoutAreStoredOnOneLine) {
    CTask task(W("s"), W("two\nlines"), W("u"), W("a"), W("z"));
    task.chapters->push_back(entry("c\r\nd", std::string(1100, 'u'), true));
    task.chapters->push_back(entry("next", "u2", true));
    task.saveFile();
    CTask loaded(task.id);
    EXPECT_EQ(W("two lines"), loaded.title);
    EXPECT_EQ("c  d", loaded.chapters->at(0).title);
    EXPECT_EQ(std::string(1023, 'u'), loaded.chapters->at(0).url);
    EXPECT_EQ("next", loaded.chapters->at(1).title);
    EXPECT_EQ("11", doneFlags(loaded));
}

TEST_F(CTaskTest, ACloneHasItsOwnChapterList) {
    CTask task(W("s"), W("t"), W("u"), W("a"), W("z"));
    task.chapters->push_back(entry("c", "u", false));
    task.runState = RUN_ACTIVE;
    std::unique_ptr<CTask> copy(task.clone());
    EXPECT_EQ(task.id, copy->targetId());
    EXPECT_EQ(RUN_ACTIVE, copy->runState);
    EXPECT_EQ(task.filePath, copy->filePath);
    copy->chapters->at(0).done = true;
    copy->chapters->push_back(entry("d", "v", true));
    EXPECT_FALSE(task.chapters->at(0).done);
    EXPECT_EQ(1u, task.chapters->size());
    CTask assigned(W("s2"), W("t2"), W("u2"), W("a2"), W("z2"));
    assigned = *copy;
    EXPECT_EQ(2u, assigned.chapters->size());
    EXPECT_NE(assigned.chapters.get(), copy->chapters.get());
}

TEST_F(CTaskTest, AChapterFileHoldsTheTextUpToItsFirstNulWithCrLf) {
    CTask task(W("s"), W("t"), W("u"), W("a"), W("z"));
    task.writeChapterFile(0, std::string("line 1\nline 2\r\n\xD6\xD0\0hidden", 24));
    EXPECT_EQ("line 1\r\nline 2\r\n\xD6\xD0", readFile(inData("00001-0000.txt")));
    task.writeChapterFile(0, "shorter");
    EXPECT_EQ("shorter", readFile(inData("00001-0000.txt")));
    task.writeChapterFile(10000, "");
    EXPECT_EQ("", readFile(inData("00001-10000.txt")));
    EXPECT_TRUE(std::filesystem::exists(inData("00001-10000.txt")));
}

TEST_F(CTaskTest, DeletingATaskRemovesItsChapterFilesAndTaskFileOnly) {
    CTask task(W("s"), W("t"), W("u"), W("a"), W("z"));
    CTask other(W("s"), W("t"), W("u"), W("a"), W("z"));
    for (int i = 0; i < 3; ++i) task.chapters->push_back(entry("c", "u", i != 1));
    task.writeChapterFile(0, "a");
    task.writeChapterFile(2, "c");
    other.writeChapterFile(0, "x");
    task.deleteFiles();
    EXPECT_EQ((std::vector<std::string>{"00002-0000.txt", "00002.cfg"}), filesIn(dataFolder()));
}

TEST_F(CTaskTest, WritingIntoAMissingDataFolderIsSilent) {
    std::filesystem::remove_all(dataFolder());
    CTask task(W("s"), W("t"), W("u"), W("a"), W("z"));
    task.writeChapterFile(0, "x");
    task.saveFile();
    EXPECT_FALSE(std::filesystem::exists(dataFolder()));
}

// What the progress column shows: the first matching rule decides.
TEST(CTaskStatus, StatusTextRules) {
    struct Case {
        int stage, paused, runState;
        const char* text;
    } cases[] = {
        {STAGE_COMPLETE, 1, RUN_ERROR, "完成"},
        {STAGE_DOWNLOADING, 1, RUN_WAITING, "用户暂停"},
        {STAGE_DOWNLOADING, 1, RUN_ACTIVE, "正在下载:1/3"},
        {STAGE_DOWNLOADED, 0, RUN_ACTIVE, "下载完成，等待生成文件"},
        {STAGE_INDEXED, 0, RUN_ACTIVE, "目录已下载"},
        {STAGE_NEW, 0, RUN_WAITING, "等待下载"},
        {STAGE_DOWNLOADING, 0, RUN_ACTIVE, "正在下载:1/3"},
        {STAGE_NEW, 0, RUN_STOPPED, "暂停"},
        {STAGE_NEW, 0, RUN_ERROR, "网络错误"},
        {STAGE_DOWNLOADING, 0, RUN_ERROR, "网络错误"},
    };
    for (const Case& c : cases) {
        CTask task(7);
        task.chapters->resize(3);
        (*task.chapters)[1].done = true;
        task.chapterCount = 3;
        task.stage = c.stage;
        task.paused = c.paused;
        task.runState = c.runState;
        EXPECT_EQ(wxString::FromUTF8(c.text), statusText(task))
            << c.stage << " " << c.paused << " " << c.runState;
    }
}

TEST(CTaskStatus, DoneChaptersAreCountedAmongTheFirstChapterCountOnly) {
    CTask task(7);
    task.chapters->resize(2);
    (*task.chapters)[0].done = (*task.chapters)[1].done = true;
    task.runState = RUN_ACTIVE;
    task.stage = STAGE_DOWNLOADING;
    task.chapterCount = 5;  // entries past the list's end count as not done
    EXPECT_EQ(wxString::FromUTF8("正在下载:2/5"), statusText(task));
    task.chapterCount = 1;
    EXPECT_EQ(wxString::FromUTF8("正在下载:1/1"), statusText(task));
}

// How each progress event changes the task list's copy.
TEST(CTaskProgress, ApplyProgressRules) {
    ChapterList sent(4);
    sent[0].title = "a";
    struct Case {
        const char* what;
        int kind, value;
        int stage, runState;  // before
        int stageAfter, runStateAfter;
    } cases[] = {
        {"index", KIND_INDEX, 3, STAGE_NEW, RUN_WAITING, STAGE_INDEXED, RUN_ACTIVE},
        {"chapter", KIND_CHAPTER, 1, STAGE_INDEXED, RUN_WAITING, STAGE_DOWNLOADING, RUN_ACTIVE},
        {"chapter outside the list", KIND_CHAPTER, 9, STAGE_INDEXED, RUN_ACTIVE, STAGE_DOWNLOADING,
         RUN_ACTIVE},
        {"chapter lost", KIND_CHAPTER_LOST, 1, STAGE_DOWNLOADING, RUN_ACTIVE, STAGE_DOWNLOADING,
         RUN_ACTIVE},
        {"lost outside the list", KIND_CHAPTER_LOST, 9, STAGE_DOWNLOADING, RUN_ACTIVE,
         STAGE_DOWNLOADING, RUN_ACTIVE},
        {"downloaded", KIND_DOWNLOADED, 0, STAGE_DOWNLOADING, RUN_ACTIVE, STAGE_DOWNLOADED,
         RUN_ACTIVE},
        {"complete", KIND_COMPLETE, 0, STAGE_DOWNLOADED, RUN_ACTIVE, STAGE_COMPLETE, RUN_WAITING},
        {"gave up", KIND_GAVE_UP, 2, STAGE_DOWNLOADING, RUN_ACTIVE, STAGE_DOWNLOADING, RUN_ERROR},
        {"ended", KIND_ENDED, 0, STAGE_DOWNLOADING, RUN_ACTIVE, STAGE_DOWNLOADING, RUN_WAITING},
        {"ended keeps an error", KIND_ENDED, 0, STAGE_NEW, RUN_ERROR, STAGE_NEW, RUN_ERROR},
        {"no kind 7", 7, 0, STAGE_NEW, RUN_ACTIVE, STAGE_NEW, RUN_ACTIVE},
    };
    for (const Case& c : cases) {
        CTask task(7);
        if (c.kind == KIND_CHAPTER || c.kind == KIND_CHAPTER_LOST) task.chapters->resize(3);
        if (c.kind == KIND_CHAPTER_LOST) (*task.chapters)[1].done = true;
        task.stage = c.stage;
        task.runState = c.runState;
        task.applyProgress(c.kind, c.value, &sent);
        EXPECT_EQ(c.stageAfter, task.stage) << c.what;
        EXPECT_EQ(c.runStateAfter, task.runState) << c.what;
        if (c.kind == KIND_INDEX) {
            EXPECT_EQ(3, task.chapterCount);
            ASSERT_EQ(3u, task.chapters->size()) << "the first value entries are copied";
            EXPECT_EQ("a", (*task.chapters)[0].title);
        }
        if ((c.kind == KIND_CHAPTER || c.kind == KIND_CHAPTER_LOST) && c.value == 1) {
            EXPECT_EQ(c.kind == KIND_CHAPTER, (*task.chapters)[1].done) << c.what;
        }
    }
    CTask listed(7);
    listed.chapters->resize(1);
    listed.applyProgress(KIND_INDEX, 3, &sent);
    EXPECT_EQ(1u, listed.chapters->size()) << "a list the copy already has stays";
}

TEST_F(CTaskTest, SavingOneDoneMarkWritesWhatAWholeSaveWould) {
    CTask task("17k.com", wxString::FromUTF8("书"), "http://b/1", "a", "9");
    task.chapters->resize(3);
    for (size_t k = 0; k < 3; ++k) (*task.chapters)[k].url = "http://c/" + std::to_string(k);
    task.stage = STAGE_DOWNLOADING;
    task.saveFile();
    (*task.chapters)[1].done = true;
    task.saveDoneMarks();
    std::string patched = readFile(std::string(task.filePath.utf8_str()));
    task.saveFile();
    EXPECT_EQ(readFile(std::string(task.filePath.utf8_str())), patched);
    EXPECT_NE(std::string::npos, patched.find("http://c/1\r\n1\r\n"));

    // Anything else changed since the last save: the whole file is written.
    task.title = wxString::FromUTF8("新书");
    task.stage = STAGE_DOWNLOADED;
    (*task.chapters)[2].done = true;
    task.saveDoneMarks();
    CTask stored(task.id);
    EXPECT_EQ(wxString::FromUTF8("新书"), stored.title);
    EXPECT_EQ(STAGE_DOWNLOADING, stored.stage) << "chapter 0 is not done";
    EXPECT_TRUE((*stored.chapters)[2].done);
    CTask copy(task);
    copy.saveDoneMarks();  // a copy has no saved bytes of its own: a whole save
    EXPECT_EQ(3, CTask(task.id).chapterCount);
}
