#include <gtest/gtest.h>

#include <string>

#include "text/utf8text.h"

TEST(Utf8Text, EveryCodePointGetsItsBytesAndOnesWithoutAFormBecomeTheReplacement) {
    const struct {
        char32_t codePoint;
        const char* bytes;
    } cases[] = {
        {U'A', "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {U'书', "\xE4\xB9\xA6"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {U'𠮷', "\xF0\xA0\xAE\xB7"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0xD800, "\xEF\xBF\xBD"},  // a lone surrogate
        {0xDFFF, "\xEF\xBF\xBD"},
        {0x110000, "\xEF\xBF\xBD"},
        {0xFFFFFF, "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        std::string out = "x";
        appendUtf8(out, c.codePoint);
        EXPECT_EQ(std::string("x") + c.bytes, out) << std::hex << c.codePoint;
    }
}

TEST(Utf8Text, TrimTakesSpacesTabsAndLineEndsFromBothEndsOnly) {
    const struct {
        const char* text;
        const char* trimmed;
    } cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"  书 名 \r\n", "书 名"},
        {"\t中\n文\t", "中\n文"},
        {"\xE3\x80\x80全角\xE3\x80\x80", "\xE3\x80\x80全角\xE3\x80\x80"},  // not ASCII space
    };
    for (const auto& c : cases) EXPECT_EQ(c.trimmed, trim(c.text)) << '"' << c.text << '"';
}
