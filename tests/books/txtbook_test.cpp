#include "tasks/ctask.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/string.h>

#include "books/bookconversion.h"
#include "store/chapterarchive.h"
#include "store/settings.h"
#include "store/textfile.h"
#include "support/booktesting.h"
#include "text/gbk.h"

namespace {

wxString W(const char* utf8) { return wxString::FromUTF8(utf8); }

class TxtBookTest : public BookSandbox {};

}  // namespace

TEST_F(TxtBookTest, EveryChapterIsAnEmptyLineItsTitleAndItsText) {
    auto task = makeTask(W("长夜"), W("17k.com"), {"\xB5\xDA\xD2\xBB\xD5\xC2", "empty", "lone"},
                         {"\xD6\xD0 1\r\nline 2\r\n", "", "a\nb"});
    task->writeTxtBook();
    EXPECT_EQ(
        "\r\n\xB5\xDA\xD2\xBB\xD5\xC2\r\n\xD6\xD0 1\r\nline 2\r\n"
        "\r\nempty\r\n"
        "\r\nlone\r\na\r\nb",
        readFile(booksFolder() + "/\xE9\x95\xBF\xE5\xA4\x9C"
                                 "17k.com.txt"));
    // The chapter files are gone into the task's archive; the task file
    // stays and says complete, so that a crash while the chapter files go
    // cannot make a later start write the book again from what is left.
    EXPECT_EQ((std::vector<std::string>{"00001.cfg", "00001.zip"}), filesIn(dataFolder()));
    EXPECT_EQ(STAGE_COMPLETE, CTask(task->id).stage);
}

TEST_F(TxtBookTest, AMissingChapterIsLeftOutAndTheOthersKeepTheirOrder) {
    auto task = makeTask("t", "s", {"one", "two", "three"}, {"1\r\n", Missing, "3\r\n"});
    task->writeTxtBook();
    EXPECT_EQ("\r\none\r\n1\r\n\r\nthree\r\n3\r\n", readFile(bookPath(*task, ".txt")));
}

TEST_F(TxtBookTest, AnEmptyListGivesAnEmptyBookAndASecondBookReplacesTheFirst) {
    auto first = makeTask("same", "s", {"x"}, {"first\r\n"});
    first->writeTxtBook();
    auto empty = makeTask("same", "s", {}, {});
    empty->writeTxtBook();
    EXPECT_TRUE(std::filesystem::exists(bookPath(*empty, ".txt")));
    EXPECT_EQ("", readFile(bookPath(*empty, ".txt")));
    EXPECT_EQ((std::vector<std::string>{"sames.txt"}), filesIn(booksFolder()));
}

TEST_F(TxtBookTest, TheTitleInTheBookEndsAtItsFirstNul) {
    auto task = makeTask("t", "s", {std::string("ab\0cd", 5)}, {"x"});
    task->writeTxtBook();
    EXPECT_EQ("\r\nab\r\nx", readFile(bookPath(*task, ".txt")));
}

TEST_F(TxtBookTest, ANulInTheBookTitleBecomesAnUnderscoreInTheBookName) {
    wxString title = "ab";
    title += wxUniChar(0);
    title += "cd";
    auto task = makeTask(title, "s", {"c"}, {"x"});
    EXPECT_EQ(wxString("ab_cds.txt"), task->bookFileName(".txt"));
    task->writeTxtBook();
    EXPECT_EQ((std::vector<std::string>{"ab_cds.txt"}), filesIn(booksFolder()));
}

TEST_F(TxtBookTest, BookNamesReplaceTheTenReservedCharactersOnly) {
    const struct {
        const char* title;
        const char* site;
        const char* name;
    } cases[] = {
        {"a/b:c", "99Reader", "a_b_c99Reader.txt"},
        {"\"'*/:<>?\\|", "s", "__________s.txt"},
        // 乗 is 81 5C and 億 is 83 7C in GBK: whole characters, kept.
        {"\xE4\xB9\x97\xE5\x84\x84", "yisou.com", "\xE4\xB9\x97\xE5\x84\x84yisou.com.txt"},
        {"a.b-c_d (1)", "", "a.b-c_d (1).txt"},
        // Characters GBK lacks are kept too.
        {"x\xF0\x9F\x98\x80y", "s", "x\xF0\x9F\x98\x80ys.txt"},
    };
    for (const auto& c : cases) {
        CTask task(W(c.site), W(c.title), "u", "a", "z");
        EXPECT_EQ(W(c.name), task.bookFileName(".txt")) << c.title;
    }
}

TEST_F(TxtBookTest, ALongTitleIsShortenedToWhatTheFileSystemTakes) {
    wxString title;
    for (int i = 0; i < 200; ++i) title += W("\xE5\xA4\x9C");  // 夜, three bytes in UTF-8
    auto task = makeTask(title, "17k.com", {"c"}, {"x"});
    wxString name = task->bookFileName(".txt");
    EXPECT_TRUE(
        name.EndsWith(W("\xE5\xA4\x9C"
                        "17k.com.txt")))
        << name;
    EXPECT_LE(std::string(name.utf8_str()).size(), 255u);
    task->writeTxtBook();
    EXPECT_EQ("\r\nc\r\nx", readFile(bookPath(*task, ".txt")));
}

TEST_F(TxtBookTest, ALongTitleOfOneByteCharactersKeepsAsManyAsFit) {
    const std::string letters(1000, 'a');
    CTask task("17k.com", wxString::FromUTF8(letters), "u", "a", "z");
    EXPECT_EQ(wxString::FromUTF8(letters.substr(0, 255 - 11)) + "17k.com.txt",
              task.bookFileName(".txt"));
}

TEST_F(TxtBookTest, TheOutputFolderIsMadeWithItsParents) {
    SaveTo = W((booksFolder() + "/deep/er").c_str());
    auto task = makeTask("t", "s", {"c"}, {"x"});
    task->writeTxtBook();
    EXPECT_EQ("\r\nc\r\nx", readFile(booksFolder() + "/deep/er/ts.txt"));
}

TEST_F(TxtBookTest, AFolderThatCannotBeMadeThrowsBeforeAnythingIsTouched) {
    writeFile(m_home + "/blocker", "a file, not a folder");
    SaveTo = W((m_home + "/blocker/books").c_str());
    auto task = makeTask("t", "s", {"c"}, {"x"});
    EXPECT_EQ(FolderCreateFailedText, thrownText([&] { task->writeTxtBook(); }));
    EXPECT_EQ("\xCE\xC4\xBC\xFE\xBC\xD0\xB4\xB4\xBD\xA8\xCA\xA7\xB0\xDC",
              std::string(FolderCreateFailedText));
    EXPECT_EQ("x", readFile(chapterFile(*task, 0)));
}

TEST_F(TxtBookTest, AChapterThatCannotBeReadLeavesTheOldBookAndEveryChapter) {
    auto task = makeTask("t", "s", {"a", "b"}, {"1", Missing});
    std::filesystem::create_directories(booksFolder());
    writeFile(bookPath(*task, ".txt"), "old book");
    // A folder in place of chapter file 1: it opens but cannot be read.
    std::filesystem::create_directory(chapterFile(*task, 1));
    EXPECT_EQ(BookWriteFailedText, thrownText([&] { task->writeTxtBook(); }));
    EXPECT_EQ("old book", readFile(bookPath(*task, ".txt")));
    EXPECT_EQ("1", readFile(chapterFile(*task, 0)));
    EXPECT_EQ((std::vector<std::string>{"ts.txt"}), filesIn(booksFolder()));
}

// The Simplified/Traditional conversion of the settings: the book's title
// (and so its file name), chapter titles and texts, never what is stored.
struct ConversionCase {
    const char* option;
    const char* title;  // the task's, as stored
    const char* chapterTitle;
    const char* text;
    const char* bookName;  // the book's file name as converted
    const char* book;      // what the book holds, as UTF-8
};
const ConversionCase Conversions[] = {
    {"none", "软件后台", "头发", "他看着鼠标和内存。\n", "软件后台s.txt",
     "\r\n头发\r\n他看着鼠标和内存。\r\n"},
    {"t", "软件后台", "头发", "他看着鼠标和内存。\n", "軟件後臺s.txt",
     "\r\n頭髮\r\n他看着鼠標和內存。\r\n"},
    {"tw", "软件后台", "头发", "他看着鼠标和内存。\n", "軟體後臺s.txt",
     "\r\n頭髮\r\n他看著滑鼠和記憶體。\r\n"},
    {"hk", "软件后台", "头发", "他看着鼠标和内存。\n", "軟件後台s.txt",
     "\r\n頭髮\r\n他看着鼠標和內存。\r\n"},
    {"s", "軟件後臺", "頭髮", "他看着鼠標和內存。\n", "软件后台s.txt",
     "\r\n头发\r\n他看着鼠标和内存。\r\n"},
};

TEST_F(TxtBookTest, EachConversionAppliesToTheTitleChapterTitlesAndTextsButNotToWhatIsStored) {
    for (const ConversionCase& c : Conversions) {
        ChineseConversion = c.option;
        const std::string storedTitle = utf8ToGbkString(c.chapterTitle);
        const std::string storedText = utf8ToGbkString(c.text);
        auto task = makeTask(W(c.title), "s", {storedTitle}, {storedText});
        task->writeTxtBook();
        EXPECT_EQ(W(c.bookName), task->bookFileName(".txt")) << c.option;
        EXPECT_EQ(c.book, gbkToUtf8(readFile(booksFolder() + "/" + c.bookName))) << c.option;
        // The task, its archive and so any later book keep the site's words.
        const CTask reread(task->id);
        EXPECT_EQ(W(c.title), reread.title) << c.option;
        ChapterArchive archive(task->archivePath());
        std::string archived;
        ASSERT_TRUE(archive.text(0, archived)) << c.option;
        EXPECT_EQ(fromCrLf(storedText), archived) << c.option;
        EXPECT_EQ(storedTitle, archive.chapters()[0].title) << c.option;
    }
}

TEST_F(TxtBookTest, WithoutAConversionTheStoredBytesGoIntoTheBookAsTheyAre) {
    // A four-byte code beyond GB18030's ranges and a character cut off at
    // the end: bytes a trip through Unicode would lose.
    TextEncoding = "gb18030";
    const std::string text = "a\x84\x31\xA5\x30 b\r\n\x81";
    auto task = makeTask("t", "s", {"c"}, {text});
    task->writeTxtBook();
    EXPECT_EQ("\r\nc\r\n" + text, readFile(bookPath(*task, ".txt")));
}

TEST_F(TxtBookTest, AConversionThatCannotBeLoadedFailsTheBookBeforeAnythingIsTouched) {
    const std::string empty = m_home + "/no-opencc";
    std::filesystem::create_directories(empty);
    BookConversion::useConfigurationFolder(empty);
    ChineseConversion = "hk";
    auto task = makeTask("t", "s", {"c"}, {"x"});
    EXPECT_EQ(ChineseConversionFailedText, thrownText([&] { task->writeTxtBook(); }));
    BookConversion::useConfigurationFolder("");
    EXPECT_EQ("\xBC\xF2\xB7\xB1\xD7\xAA\xBB\xBB\xCA\xA7\xB0\xDC",  // 简繁转换失败
              std::string(ChineseConversionFailedText));
    EXPECT_FALSE(std::filesystem::exists(booksFolder()));
    EXPECT_EQ((std::vector<std::string>{"00001-0000.txt", "00001.cfg"}), filesIn(dataFolder()));
    EXPECT_EQ(STAGE_DOWNLOADED, CTask(task->id).stage);
}
