#include "store/textfile.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/string.h>

#include "support/sandbox.h"

namespace {

class TextFileTest : public Sandbox {
protected:
    wxString path(const std::string& name) const { return wxString::FromUTF8(m_home + "/" + name); }

    // Every piece readLine gives for `bytes`, with "|" after a cut piece.
    std::vector<std::string> pieces(const std::string& bytes, size_t maxBytes) {
        writeFile(m_home + "/in.txt", bytes);
        TextFileReader in(path("in.txt"));
        std::vector<std::string> out;
        std::string line;
        for (;;) {
            TextFileReader::Line got = in.readLine(line, maxBytes);
            if (got == TextFileReader::Line::None) break;
            out.push_back(got == TextFileReader::Line::Cut ? line + "|" : line);
        }
        return out;
    }
};

}  // namespace

TEST(CrLf, WritingAddsACrOnlyWhereNoneStandsBeforeTheLineFeed) {
    const struct {
        std::string text, written;
    } cases[] = {
        {"", ""},         {"a\nb\n", "a\r\nb\r\n"}, {"a\r\nb", "a\r\nb"}, {"\n\n", "\r\n\r\n"},
        {"a\rb", "a\rb"}, {"a\r\r\n", "a\r\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.written, toCrLf(c.text)) << c.text;
}

TEST(CrLf, AStreamWrittenInPiecesRemembersACrAtTheEndOfAPiece) {
    CrLfEncoder encoder;
    std::string out;
    encoder.append("a\r", out);
    encoder.append("\nb\n", out);
    EXPECT_EQ("a\r\nb\r\n", out);
}

TEST(CrLf, ReadingTurnsCrLfIntoLfAndLeavesLoneLineEnds) {
    const struct {
        std::string bytes, read;
    } cases[] = {
        {"a\r\nb\r\n", "a\nb\n"},
        {"a\nb", "a\nb"},
        {"a\rb\r", "a\rb\r"},
        {"\r\r\n", "\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.read, fromCrLf(c.bytes)) << c.bytes;
}

TEST(GbkSafeLength, NeverEndsInsideADoubleByteOrFourByteCharacter) {
    // U+20BB7 is stored as its four-byte code 95 34 B2 35.
    const struct {
        std::string text;
        size_t safe;
    } cases[] = {
        {"abc", 3},          {"\xD6\xD0", 2},     {"a\xD6", 1},
        {"\xD6\xD0\xCE", 2}, {"\x81\x5C\x81", 2},  // trail byte 0x5C is no character of its own
        {"\x81\x81\x81", 2},
        {"a\x95\x34\xB2\x35", 5}, {"a\x95\x34\xB2", 1}, {"a\x95\x34", 1},
        {"\xD6\xD0\x95", 2},     {"\x95\x34\xB2\x35\x95\x34", 4},
        // a lead byte and a digit not followed by a lead byte: a pair
        {"\x95\x34x", 3},        {"\x95\x34\x41\x35", 4},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.safe, gbkSafeLength(c.text.data(), c.text.size())) << c.text;
}

TEST_F(TextFileTest, LinesAreReadInTextModeAndCutWithoutSplittingACharacter) {
    const struct {
        std::string bytes;
        size_t max;
        std::vector<std::string> pieces;
    } cases[] = {
        {"", 10, {}},
        {"ab\r\ncd\n\nlast", 10, {"ab", "cd", "", "last"}},
        {"ab\r\n", 10, {"ab"}},
        {"a\rb\r\n", 10, {"a\rb"}},
        {"abcd\r\nef", 4, {"abcd", "ef"}},  // exactly the limit: complete
        {"abcdefghij\n", 4, {"abcd|", "efgh|", "ij"}},
        {"a\xD6\xD0\xD6\xD0\n", 4, {"a\xD6\xD0|", "\xD6\xD0"}},
        {"\xD6\xD0\xD6\xD0x\n", 4, {"\xD6\xD0\xD6\xD0|", "x"}},
        {"abc\xD6\r\n", 4, {"abc\xD6"}},  // a lone lead byte at the end of a line stays
        {"abc\xD6\rx", 4, {"abc|", "\xD6\rx"}},
        // a four-byte code (U+20BB7) goes whole into the next piece
        {"a\x95\x34\xB2\x35\n", 4, {"a|", "\x95\x34\xB2\x35"}},
        {"ab\x95\x34\xB2\x35x\n", 4, {"ab|", "\x95\x34\xB2\x35|", "x"}},
        {"abc\x95\x34\xB2\x35\n", 5, {"abc|", "\x95\x34\xB2\x35"}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.pieces, pieces(c.bytes, c.max)) << c.bytes;
}

TEST_F(TextFileTest, ACrLfSplitAcrossTheReadBufferStillReadsAsOneLineEnd) {
    std::string big(64 * 1024 - 1, 'x');
    EXPECT_EQ((std::vector<std::string>{big, "y"}), pieces(big + "\r\ny", 1 << 20));
}

TEST_F(TextFileTest, AnOverLongLineEndsTheLineFileReader) {
    writeFile(m_home + "/in.txt", "one\n" + std::string(MaxTextLine + 5, 'x') + "\nthree\n");
    LineFileReader in(path("in.txt"));
    std::string line;
    ASSERT_TRUE(in.next(line));
    EXPECT_EQ("one", line);
    ASSERT_TRUE(in.next(line));
    EXPECT_EQ(std::string(MaxTextLine, 'x'), line);
    EXPECT_FALSE(in.next(line));
    EXPECT_EQ("", line);
}

TEST(ParseLeadingInt, ReadsTheNumberAtTheStartAndClampsToInt) {
    const struct {
        std::string line;
        bool ok;
        int value;
    } cases[] = {
        {"12", true, 12},
        {" -3 rest", true, -3},
        {"7x", true, 7},
        {"", false, 99},
        {"x7", false, 99},
        {"+4", true, 4},
        {"99999999999", true, 2147483647},
        {"-99999999999", true, -2147483647 - 1},
    };
    for (const auto& c : cases) {
        int value = 99;
        EXPECT_EQ(c.ok, parseLeadingInt(c.line, value)) << c.line;
        EXPECT_EQ(c.value, value) << c.line;
    }
}

TEST_F(TextFileTest, AFileIsReplacedOnlyWhenItsNewContentIsComplete) {
    writeFile(m_home + "/f.txt", "old");
    {
        AtomicFile file(path("f.txt"));
        ASSERT_TRUE(file.write("half of the new"));
        EXPECT_EQ("old", readFile(m_home + "/f.txt"));
    }  // never committed
    EXPECT_EQ("old", readFile(m_home + "/f.txt"));
    ASSERT_TRUE(replaceFileAtomically(path("f.txt"), "new"));
    EXPECT_EQ("new", readFile(m_home + "/f.txt"));
    // Nothing but the file is left in the folder.
    size_t entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(m_home)) entries += !e.path().empty();
    EXPECT_EQ(1u, entries);
}

TEST_F(TextFileTest, AFileInAMissingFolderIsNotWrittenAndSaysSo) {
    EXPECT_FALSE(replaceFileAtomically(path("no/such/folder/f.txt"), "x"));
}

TEST_F(TextFileTest, BytesWrittenEarlierCanBePatchedAndReadBackWhereverTheyAre) {
    std::string expected;
    AtomicFile file(path("p.bin"));
    for (int i = 0; i < 70; ++i) {
        std::string chunk(1000, static_cast<char>('a' + i % 26));
        ASSERT_TRUE(file.write(chunk));
        expected += chunk;
    }
    // In the file, in the buffer and across the boundary between them.
    for (long long offset : {0LL, 10LL, 64998LL, 65534LL, 65536LL, 69996LL}) {
        ASSERT_TRUE(file.patch(offset, "WXYZ", 4)) << offset;
        expected.replace(static_cast<size_t>(offset), 4, "WXYZ");
    }
    EXPECT_FALSE(file.patch(69998, "WXYZ", 4)) << "past the end";
    char back[4];
    ASSERT_TRUE(file.readAt(64998, back, 4));
    EXPECT_EQ("WXYZ", std::string(back, 4));
    EXPECT_EQ(70000, file.size());
    ASSERT_TRUE(file.commit());
    EXPECT_TRUE(readFile(m_home + "/p.bin") == expected);
}

TEST_F(TextFileTest, AWriteCutOffByAKillLeavesATemporaryFileThatTheNextStartRemoves) {
    writeFile(m_home + "/book.txt", "old");
    // A writer killed after its first bytes: no destructor, no rename.
    pid_t child = fork();
    if (child == 0) {
        AtomicFile* file = new AtomicFile(path("book.txt"));
        file->write(std::string(200000, 'x'));
        _exit(0);
    }
    waitpid(child, nullptr, 0);
    ASSERT_EQ(2u, filesIn(m_home).size());

    EXPECT_EQ(1, removeLeftoverTemporaryFiles(wxString::FromUTF8(m_home)));
    EXPECT_EQ(std::vector<std::string>{"book.txt"}, filesIn(m_home));
    EXPECT_EQ("old", readFile(m_home + "/book.txt"));
}

TEST_F(TextFileTest, OnlyTemporaryFilesOfEndedProcessesAreRemoved) {
    const std::string ended = std::to_string(endedProcessId());
    const struct {
        std::string name;
        bool removed;
    } cases[] = {
        {".tomeferry-" + ended + "-0.tmp", true},
        {".tomeferry-" + ended + "-17.tmp", true},
        {".tomeferry-" + std::to_string(getpid()) + "-3.tmp", false},   // being written here
        {".tomeferry-" + std::to_string(getppid()) + "-3.tmp", false},  // its writer runs
        {".tomeferry-" + ended + ".tmp", false},
        {".tomeferry-" + ended + "-x.tmp", false},
        {".tomeferry--1.tmp", false},
        {".tomeferry-" + ended + "-1.tmp.bak", false},
        {"tomeferry-" + ended + "-1.tmp", false},
        {"notes.tmp", false},
        {"00001.cfg", false},
    };
    for (const auto& c : cases) writeFile(m_home + "/" + c.name, "x");
    // A folder that happens to carry the name is not a file of ours.
    const std::string folder = ".tomeferry-" + ended + "-9.tmp";
    std::filesystem::create_directory(m_home + "/" + folder);

    removeLeftoverTemporaryFiles(wxString::FromUTF8(m_home));
    for (const auto& c : cases)
        EXPECT_EQ(!c.removed, std::filesystem::exists(m_home + "/" + c.name)) << c.name;
    EXPECT_TRUE(std::filesystem::is_directory(m_home + "/" + folder));
    EXPECT_EQ(0, removeLeftoverTemporaryFiles(wxString::FromUTF8(m_home + "/missing")));
}
