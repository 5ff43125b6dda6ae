/*
 * Tests CTask::writeTxtBook and CTask::bookFileName on the BookSandbox fixture. makeTask builds a
 * task from a title, a site, chapter titles and chapter texts, and the fixture's folder helpers
 * read back what was written. Each test writes a book, or only names one, and then checks the
 * book's bytes, its file name, or the files left in the books and data folders. Failures are
 * matched by the exact text thrown.
 */
#include "ctask.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/string.h>

#include "booktesting.h"

namespace {

// Decodes the literal's bytes as UTF-8, so non-ASCII titles reach wxString as written.
wxString W(const char* utf8) { return wxString::FromUTF8(utf8); }

class TxtBookTest : public BookSandbox {};

}  // namespace

TEST_F(TxtBookTest, EveryChapterIsAnEmptyLineItsTitleAndItsText) {
    auto task = makeTask(W("长夜"), W("17k.com"), {"\xB5\xDA\xD2\xBB\xD5\xC2", "empty", "lone"},
                         {"\xD6\xD0 1\r\nline 2\r\n", "", "a\nb"});
    task->writeTxtBook();
    // Each chapter gives CRLF, its title, CRLF, then its text. Text that already ends in CRLF gets
    // nothing added, an empty text leaves only the title line, and the bare LF in "a\nb" becomes
    // CRLF with nothing after it. The book is named title, then site, then ".txt".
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
    // Missing gives chapter two no file, so its title is left out as well as its text.
    auto task = makeTask("t", "s", {"one", "two", "three"}, {"1\r\n", Missing, "3\r\n"});
    task->writeTxtBook();
    EXPECT_EQ("\r\none\r\n1\r\n\r\nthree\r\n3\r\n", readFile(bookPath(*task, ".txt")));
}

TEST_F(TxtBookTest, AnEmptyListGivesAnEmptyBookAndASecondBookReplacesTheFirst) {
    auto first = makeTask("same", "s", {"x"}, {"first\r\n"});
    first->writeTxtBook();
    // Same title and site give the same name, "sames.txt", so the empty task's book replaces the
    // first one: a zero-byte file that still exists.
    auto empty = makeTask("same", "s", {}, {});
    empty->writeTxtBook();
    EXPECT_TRUE(std::filesystem::exists(bookPath(*empty, ".txt")));
    EXPECT_EQ("", readFile(bookPath(*empty, ".txt")));
    EXPECT_EQ((std::vector<std::string>{"sames.txt"}), filesIn(booksFolder()));
}

TEST_F(TxtBookTest, TheTitleInTheBookEndsAtItsFirstNul) {
    // The five-byte title holds a NUL, and only "ab" before it reaches the book.
    auto task = makeTask("t", "s", {std::string("ab\0cd", 5)}, {"x"});
    task->writeTxtBook();
    EXPECT_EQ("\r\nab\r\nx", readFile(bookPath(*task, ".txt")));
}

TEST_F(TxtBookTest, ANulInTheBookTitleBecomesAnUnderscoreInTheBookName) {
    wxString title = "ab";
    title += wxUniChar(0);
    title += "cd";
    auto task = makeTask(title, "s", {"c"}, {"x"});
    // In the file name a NUL is replaced rather than ending the name.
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
    // The constructor takes the site before the title, yet every expected name puts the title
    // first.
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
    // 200 characters of three bytes are 600 bytes; the name is cut to at most 255 UTF-8 bytes
    // while keeping a whole last character, the site and the extension.
    EXPECT_LE(std::string(name.utf8_str()).size(), 255u);
    task->writeTxtBook();
    EXPECT_EQ("\r\nc\r\nx", readFile(bookPath(*task, ".txt")));
}

TEST_F(TxtBookTest, ALongTitleOfOneByteCharactersKeepsAsManyAsFit) {
    const std::string letters(1000, 'a');
    CTask task("17k.com", wxString::FromUTF8(letters), "u", "a", "z");
    // "17k.com.txt" takes 11 bytes, so 244 letters are kept and the name is exactly 255 bytes.
    EXPECT_EQ(wxString::FromUTF8(letters.substr(0, 255 - 11)) + "17k.com.txt",
              task.bookFileName(".txt"));
}

TEST_F(TxtBookTest, TheOutputFolderIsMadeWithItsParents) {
    // Neither "deep" nor "er" exists yet.
    SaveTo = W((booksFolder() + "/deep/er").c_str());
    auto task = makeTask("t", "s", {"c"}, {"x"});
    task->writeTxtBook();
    EXPECT_EQ("\r\nc\r\nx", readFile(booksFolder() + "/deep/er/ts.txt"));
}

TEST_F(TxtBookTest, AFolderThatCannotBeMadeThrowsBeforeAnythingIsTouched) {
    // A plain file where a parent folder must go makes creating the folder fail.
    writeFile(m_home + "/blocker", "a file, not a folder");
    SaveTo = W((m_home + "/blocker/books").c_str());
    auto task = makeTask("t", "s", {"c"}, {"x"});
    EXPECT_EQ(FolderCreateFailedText, thrownText([&] { task->writeTxtBook(); }));
    EXPECT_EQ("\xCE\xC4\xBC\xFE\xBC\xD0\xB4\xB4\xBD\xA8\xCA\xA7\xB0\xDC",
              std::string(FolderCreateFailedText));
    // The chapter file still holds its text, so nothing was archived or removed.
    EXPECT_EQ("x", readFile(chapterFile(*task, 0)));
}

TEST_F(TxtBookTest, AChapterThatCannotBeReadLeavesTheOldBookAndEveryChapter) {
    auto task = makeTask("t", "s", {"a", "b"}, {"1", Missing});
    std::filesystem::create_directories(booksFolder());
    writeFile(bookPath(*task, ".txt"), "old book");
    // A folder in place of chapter file 1: it opens but cannot be read.
    std::filesystem::create_directory(chapterFile(*task, 1));
    // The folder opens as chapter 1 but cannot be read, so writing the book fails partway.
    EXPECT_EQ(BookWriteFailedText, thrownText([&] { task->writeTxtBook(); }));
    EXPECT_EQ("old book", readFile(bookPath(*task, ".txt")));
    EXPECT_EQ("1", readFile(chapterFile(*task, 0)));
    // Only the old book is there: no temporary or partial book is left behind.
    EXPECT_EQ((std::vector<std::string>{"ts.txt"}), filesIn(booksFolder()));
}
