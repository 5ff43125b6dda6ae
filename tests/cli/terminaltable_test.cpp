// Display cells measured without the locale, and the fixed-width columns of
// tomeferry-cli's tables.
#include "cli/terminaltable.h"

#include <string>

#include <gtest/gtest.h>

#include "text/displaycells.h"

TEST(DisplayCellsTest, EachCodePointTakesTheCellsOfItsEastAsianWidth) {
    const struct {
        char32_t c;
        int cells;
        const char* what;
    } table[] = {
        {U'a', 1, "ASCII letter"},
        {U' ', 1, "space"},
        {U'é', 1, "Latin-1 letter"},
        {U'Ж', 1, "Cyrillic"},
        {U'…', 1, "ellipsis (ambiguous: narrow)"},
        {U'·', 1, "middle dot (ambiguous: narrow)"},
        {U'书', 2, "CJK ideograph"},
        {U'\u3400', 2, "CJK extension A"},
        {U'\U00020000', 2, "CJK extension B"},
        {U'\U0003134A', 2, "CJK extension G"},
        {U'\u3000', 2, "ideographic space (fullwidth)"},
        {U'。', 2, "ideographic full stop"},
        {U'あ', 2, "hiragana"},
        {U'カ', 2, "katakana"},
        {U'ｶ', 1, "halfwidth katakana"},
        {U'한', 2, "Hangul syllable"},
        {U'\u1100', 2, "Hangul choseong"},
        {U'\u1160', 0, "Hangul jungseong (joins the syllable)"},
        {U'Ａ', 2, "fullwidth Latin"},
        {U'！', 2, "fullwidth exclamation"},
        {U'￥', 2, "fullwidth yen"},
        {U'\U0001F600', 2, "emoji"},
        {U'\U0001F38B', 2, "tanabata tree emoji"},
        {U'⌚', 2, "watch (emoji presentation)"},
        {U'☺', 1, "smiley (text presentation)"},
        {U'\u0301', 0, "combining acute"},
        {U'\u200B', 0, "zero-width space"},
        {U'\u200D', 0, "zero-width joiner"},
        {U'\uFE0F', 0, "variation selector"},
        {U'\u00AD', 1, "soft hyphen"},
        {U'\t', 0, "tab (control)"},
        {U'\x1b', 0, "escape (control)"},
        {U'\u009B', 0, "C1 control"},
    };
    for (const auto& row : table) EXPECT_EQ(row.cells, DisplayCells::of(row.c)) << row.what;
}

TEST(DisplayCellsTest, TextsAddUpTheirCharacters) {
    const struct {
        const char* text;
        int cells;
    } table[] = {
        {"", 0},
        {"abc", 3},
        {"斗破苍穹", 8},
        {"17k.com", 7},
        {"第1章 开始", 10},
        {"e\xCC\x81", 1},     // e + combining acute
        {"\xFF", 1},          // not UTF-8: one cell
        {"\xE4\xB9", 2},      // a cut-off sequence: a cell per byte
        {"\xED\xA0\x80", 3},  // a surrogate: no character
        {"\xC0\xAF", 2},      // an overlong form: no character
        {"🎋竹林小说", 10},
    };
    for (const auto& row : table) EXPECT_EQ(row.cells, DisplayCells::of(row.text)) << row.text;
}

TEST(DisplayCellsTest, ControlsAndBrokenBytesBecomeReplacementCharacters) {
    EXPECT_EQ("a\xEF\xBF\xBD[2Jb", DisplayCells::printable("a\x1b[2Jb"));
    EXPECT_EQ("\xEF\xBF\xBD\xEF\xBF\xBD", DisplayCells::printable("\r\n"));
    EXPECT_EQ("x\xEF\xBF\xBDy", DisplayCells::printable("x\xFFy"));
    EXPECT_EQ("\xEF\xBF\xBD", DisplayCells::printable("\xC2\x9B"));  // C1 CSI
    EXPECT_EQ("书名", DisplayCells::printable("书名"));
}

TEST(DisplayCellsTest, TooLongATextIsCutWithAnEllipsisWithinItsCells) {
    const struct {
        const char* text;
        int cells;
        const char* fitted;
    } table[] = {
        {"abcdef", 6, "abcdef"},
        {"abcdef", 5, "abcd…"},
        {"abcdef", 1, "…"},
        {"abcdef", 0, ""},
        {"斗破苍穹", 8, "斗破苍穹"},
        {"斗破苍穹", 7, "斗破苍…"},
        {"斗破苍穹", 6, "斗破…"},  // 苍 would straddle the edge
        {"斗破苍穹", 2, "…"},
        {"ae\xCC\x81z", 3, "ae\xCC\x81z"},
        {"ae\xCC\x81zz", 3, "ae\xCC\x81…"},  // the mark stays with its letter
    };
    for (const auto& row : table) {
        const std::string fitted = DisplayCells::fit(row.text, row.cells);
        EXPECT_EQ(row.fitted, fitted) << row.text << " in " << row.cells;
        EXPECT_LE(DisplayCells::of(fitted), row.cells) << row.text;
    }
}

TEST(DisplayCellsTest, PaddingFillsExactlyTheCells) {
    EXPECT_EQ("书名  ", DisplayCells::padRight("书名", 6));
    EXPECT_EQ("  书名", DisplayCells::padLeft("书名", 6));
    EXPECT_EQ("斗破… ", DisplayCells::padRight("斗破苍穹", 6));
    EXPECT_EQ(6, DisplayCells::of(DisplayCells::padRight("斗破苍穹", 6)));
}

TEST(TerminalTableTest, ColumnsLineUpInCellsWhateverTheScript) {
    TerminalTable table({{3, TerminalTable::Align::Right}, {8}, {6}});
    EXPECT_EQ("  1  斗破苍穹  17k", table.row({"1", "斗破苍穹", "17k"}));
    EXPECT_EQ(" 12  Dou Po    起点", table.row({"12", "Dou Po", "起点"}));
    EXPECT_EQ("123  很长很…   yisou…", table.row({"123", "很长很长的书名", "yisou.com"}));
    // Missing cells are empty; no line ends in blanks.
    EXPECT_EQ("  7", table.row({"7"}));
    EXPECT_EQ("  7  a", table.row({"7", "a", ""}));
    EXPECT_EQ("  7  a         b", table.row({"7", "a", "b", "extra"}));
}
