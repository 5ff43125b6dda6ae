// Rules' regular expressions keep Java's meaning on Boost.Regex.
#include "rules/javaregex.h"

#include <string>

#include <gtest/gtest.h>

namespace {

struct ReplaceCase {
    const char* pattern;
    const char* text;
    const char* replacement;
    const char* expected;  // replaceAll
};

// Where Java and Boost's defaults differ, Java holds.
const ReplaceCase JavaMeaning[] = {
    // '.' stops at line ends: an ad line goes, the lines after it stay.
    {"推荐下.*更新快！", "正文一\n推荐下本站，更新快！\n正文二", "", "正文一\n\n正文二"},
    {"a.c", "a\nc abc", "X", "a\nc X"},
    // (?s) lets it cross them.
    {"(?s)a.c", "a\nc", "X", "X"},
    // '^' and '$' hold at the ends of the text only.
    {"^", "一\n二", ">", ">一\n二"},
    {"\\n.*\\(本章完\\)$", "正文\n结尾(本章完)", "", "正文"},
    {"(?m)^", "一\n二", ">", ">一\n>二"},
    // A class of Chinese characters is a class of characters, not bytes.
    {"[。！？]+", "好。！走？", "|", "好|走|"},
    {"第.章", "第一章第二章", "#", "##"},
    // \d, \w and \s are ASCII.
    {"\\d+", "第12章第１２章", "N", "第N章第１２章"},
    {"\\w+", "abc中文_1", "W", "W中文W"},
    {"\\s+", "a \t b\u3000c", "_", "a_b\u3000c"},
    // \uXXXX escapes and the Han classes.
    {"\\u5730\\u5740", "地址：xx", "网址", "网址：xx"},
    {"[\\u4e00-\\u9fa5]+", "ab中文cd", "-", "ab-cd"},
    {"\\p{InCJKUnifiedIdeographs}+", "x汉字y", "_", "x_y"},
    {"[\\p{IsHan}]", "a汉b", "_", "a_b"},
    // Java's replacement syntax: $n, greedy digits only while a group
    // exists, ${name}, a backslash quoting the next character.
    {"(a)(b)", "ab", "$2$1", "ba"},
    {"(a)", "a", "$12", "a2"},
    {"(?<n>x)", "x", "[${n}]", "[x]"},
    {"a", "a", "\\$1\\n", "$1n"},
    {"a", "a", "(?x)", "(?x)"},
    // Possessive and atomic forms exist in both.
    {"a++b", "aaab", "X", "X"},
};

TEST(JavaRegex, KeepsJavasMeaning) {
    for (const ReplaceCase& c : JavaMeaning)
        EXPECT_EQ(c.expected, JavaRegex(c.pattern).replaceAll(c.text, c.replacement))
            << c.pattern << " on " << c.text;
}

TEST(JavaRegex, ReplaceFirstAndTheFirstMatchAlone) {
    JavaRegex regex("《(.*?)》");
    EXPECT_EQ("圣墟 作者 《二》", regex.replaceFirst("《圣墟》 作者 《二》", "$1"));
    // The "###" form keeps only the first match, replaced; nothing when
    // nothing matches.
    EXPECT_EQ("圣墟", regex.firstMatchReplaced("《圣墟》 作者 《二》", "$1").value());
    EXPECT_FALSE(regex.firstMatchReplaced("没有书名号", "$1").has_value());
    // The help's own example: the value of a meta tag cut out of a page.
    const std::string page =
        "<meta property=\"og:novel:book_name\" content=\"圣墟\"/>\n"
        "<meta property=\"og:novel:author\" content=\"辰东\"/>";
    EXPECT_EQ("辰东",
              JavaRegex(":author\"[^\"]+\"([^\"]*)").firstMatchReplaced(page, "$1").value());
}

TEST(JavaRegex, AllMatchesGiveTheirGroups) {
    auto matches = JavaRegex("href=\"([^\"]*)\">([^<]*)").allMatches(
        "<a href=\"/1.html\">第一章</a><a href=\"/2.html\">第二章</a>");
    ASSERT_EQ(2u, matches.size());
    EXPECT_EQ((std::vector<std::string>{"href=\"/2.html\">第二章", "/2.html", "第二章"}),
              matches[1]);
}

TEST(JavaRegex, CaseFoldingIsOptional) {
    EXPECT_TRUE(JavaRegex("abc", true).search("xABCx"));
    EXPECT_FALSE(JavaRegex("abc").search("xABCx"));
}

TEST(JavaRegex, BadPatternsAreRefused) {
    for (const char* bad : {"(", "[a", "a{2,1}", "*a", "(?<n>a"})
        EXPECT_THROW(JavaRegex{bad}, JavaRegexError) << bad;
}

TEST(JavaRegex, RunawayBacktrackingEndsTheMatchNotTheProgram) {
    JavaRegex regex("(a*)*b");
    EXPECT_THROW(regex.search(std::string(40, 'a')), RegexTooComplex);
    EXPECT_THROW(regex.replaceAll(std::string(40, 'a'), "x"), RegexTooComplex);
}

TEST(JavaRegex, Utf8ConversionReplacesWhatIsNotUtf8) {
    EXPECT_EQ(U"a\uFFFDb", utf8ToUtf32("a\xFF" "b"));
    EXPECT_EQ(U"\uFFFD\uFFFD", utf8ToUtf32("\xC0\xAF")) << "overlong, byte by byte";
    EXPECT_EQ(U"\uFFFD\uFFFD", utf8ToUtf32("\xED\xA0\x80").substr(0, 2)) << "surrogate";
    EXPECT_EQ("😀中", utf32ToUtf8(utf8ToUtf32("😀中")));
}

}  // namespace
