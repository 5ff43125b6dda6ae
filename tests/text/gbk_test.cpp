#include "text/gbk.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/string.h>

#include "sites/cengin.h"

namespace {

std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += static_cast<char>(v);
    return s;
}

std::string hex(const std::string& s) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (!out.empty()) out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Runs gbkToUtf8Buf with the buffer size its contract promises is enough.
std::string viaGbkToUtf8Buf(const std::string& in) {
    std::vector<char> buf(in.size() * 3 / 2 + 1, '\x7f');
    char* p = buf.data();
    size_t n = 12345;
    EXPECT_EQ(0, gbkToUtf8Buf(in.data(), in.size(), &p, &n));
    EXPECT_LT(n, buf.size());
    EXPECT_EQ('\0', buf[n]) << "terminator";
    return std::string(buf.data(), n);
}

std::string viaUtf8ToGbkBuf(const std::string& in) {
    std::vector<char> buf(in.size() + 1, '\x7f');
    char* p = buf.data();
    size_t n = 12345;
    EXPECT_EQ(0, utf8ToGbkBuf(in.data(), in.size(), &p, &n));
    EXPECT_LT(n, buf.size());
    EXPECT_EQ('\0', buf[n]) << "terminator";
    return std::string(buf.data(), n);
}

}  // namespace

TEST(GbkTables, ExactlyTheDescribedCodesMapInEachDirectionAndRoundTrip) {
    const uint16_t* toUnicode = gbkToUnicodeTable();
    const uint16_t* toGbk = unicodeToGbkTable();
    int forward = 0, backward = 0;
    for (unsigned g = 0; g < 0x10000; ++g) {
        if (toUnicode[g] == 0) continue;
        ++forward;
        ASSERT_GE(g, 0x8000u);
        ASSERT_EQ(g, toGbk[toUnicode[g]]) << std::hex << g;
    }
    for (unsigned u = 0; u < 0x10000; ++u) {
        if (toGbk[u] == 0) continue;
        ++backward;
        ASSERT_GE(u, 0x80u) << "ASCII never goes through the table";
        ASSERT_EQ(u, toUnicode[toGbk[u]]) << std::hex << u;
    }
    EXPECT_EQ(21874, forward);
    EXPECT_EQ(21874, backward);
}

TEST(GbkTables, TellingRowsAndUnmappedCodes) {
    const uint16_t* t = gbkToUnicodeTable();
    struct Row {
        unsigned gbk, unicode;
    } rows[] = {
        {0xA1A1, 0x3000}, {0xA1A4, 0x00B7}, {0xA1AA, 0x2014}, {0xA1AB, 0xFF5E},
        {0xA844, 0x2015}, {0xA3A4, 0xFFE5}, {0xA8BC, 0xE7C7}, {0xA8BF, 0xE7C8},
        {0xFE50, 0xE815}, {0xFE7F, 0xE815 + 0x2F}, {0xFEA0, 0xE865}, {0xD6D0, 0x4E2D},
        // user-defined areas and vertical forms have no mapping
        {0xAAA1, 0}, {0xF8A1, 0}, {0xA140, 0}, {0xA6D9, 0}, {0xFEA1, 0},
    };
    for (const Row& r : rows) EXPECT_EQ(r.unicode, t[r.gbk]) << std::hex << r.gbk;
}

TEST(GbkToUtf8, ByteWalk) {
    struct Case {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"two CJK", bytes({0xD6, 0xD0, 0xCE, 0xC4}), bytes({0xE4, 0xB8, 0xAD, 0xE6, 0x96, 0x87})},
        {"middle dot", bytes({0xA1, 0xA4}), bytes({0xC2, 0xB7})},
        {"PUA", bytes({0xFE, 0x50}), bytes({0xEE, 0xA0, 0x95})},
        {"ASCII kept", "abc\r\n", "abc\r\n"},
        {"lead + ASCII unmapped pair dropped", bytes({'a', 0xA1, 0x41, 'b'}), "ab"},
        {"lead + ASCII mapped pair", bytes({0x81, 0x40}), bytes({0xE4, 0xB8, 0x82})},
        {"lone lead at end dropped", bytes({'x', 0xD6}), "x"},
        {"0x80 is no euro", bytes({0x80, 'a', 'b'}), "b"},
        {"user-defined dropped", bytes({0xAA, 0xA1, 0xF8, 0xA1, 0xA1, 0x40, 0xA6, 0xD9, 'z'}), "z"},
    };
    for (const Case& c : cases) EXPECT_EQ(hex(c.out), hex(viaGbkToUtf8Buf(c.in))) << c.what;
}

TEST(Utf8ToGbk, ByteWalk) {
    struct Case {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"two CJK", bytes({0xE4, 0xB8, 0xAD, 0xE6, 0x96, 0x87}), bytes({0xD6, 0xD0, 0xCE, 0xC4})},
        {"middle dot", bytes({0xC2, 0xB7}), bytes({0xA1, 0xA4})},
        {"PUA", bytes({0xEE, 0xA0, 0x95}), bytes({0xFE, 0x50})},
        {"euro dropped", bytes({'a', 0xE2, 0x82, 0xAC, 'b'}), "ab"},
        {"four-byte dropped", bytes({'a', 0xF0, 0x9F, 0x98, 0x80, 'b'}), "ab"},
        {"two-byte lead last ends", bytes({'a', 0xC2}), "a"},
        {"three-byte lead short ends", bytes({'a', 0xE4, 0xB8}), "a"},
        {"three-byte lead alone ends", bytes({0xE5}), ""},
        {"two-byte lead alone ends", bytes({0xC3}), ""},
        {"continuation bytes not validated", bytes({'a', 0xE4, 0xB8, 'c'}), bytes({'a', 0x81, 0x4A})},
        {"continuation skipped", bytes({0x80, 'a', 0xBF, 0xC0, 0xC1, 'b'}), "ab"},
        {"overlong ASCII dropped", bytes({0xE0, 0x81, 0x81, 'q'}), "q"},
        {"no GBK code dropped", bytes({0xE2, 0x98, 0x83, 'x'}), "x"},
    };
    for (const Case& c : cases) EXPECT_EQ(hex(c.out), hex(viaUtf8ToGbkBuf(c.in))) << c.what;
}

TEST(Converters, RefuseEmptyInputAndMissingBuffersWithoutWriting) {
    char buf[8] = "keep";
    char* p = buf;
    size_t n = 99;
    EXPECT_EQ(-1, gbkToUtf8Buf("a", 0, &p, &n));
    EXPECT_EQ(-1, utf8ToGbkBuf("a", 0, &p, &n));
    EXPECT_EQ(-1, gbkToUtf8Buf("a", 1, nullptr, &n));
    EXPECT_EQ(-1, utf8ToGbkBuf("a", 1, &p, nullptr));
    char* none = nullptr;
    EXPECT_EQ(-1, utf8ToGbkBuf("a", 1, &none, &n));
    EXPECT_STREQ("keep", buf);
    EXPECT_EQ(99u, n);
}

TEST(Converters, EveryMappedCodeRoundTripsThroughUtf8) {
    const uint16_t* t = gbkToUnicodeTable();
    std::string all;
    for (unsigned g = 0x8000; g < 0x10000; ++g)
        if (t[g] != 0) {
            all += static_cast<char>(g >> 8);
            all += static_cast<char>(g & 0xFF);
        }
    std::string utf8 = viaGbkToUtf8Buf(all);
    EXPECT_EQ(all, viaUtf8ToGbkBuf(utf8));
    EXPECT_EQ(all, gbkToUtf8(all).empty() ? std::string() : utf8ToGbkString(gbkToUtf8(all)));
}

TEST(CEnginUtf8ToGbk, StopsAtFirstNulAndHandlesEmpty) {
    EXPECT_EQ("", CEngin::utf8ToGbk(""));
    EXPECT_EQ(bytes({0xD6, 0xD0}),
              CEngin::utf8ToGbk(bytes({0xE4, 0xB8, 0xAD, 0x00, 0xE6, 0x96, 0x87})));
    EXPECT_EQ("", CEngin::utf8ToGbk(std::string("\0abc", 4)));
}

TEST(WideGbk, WideToGbkAndBack) {
    struct Case {
        const char* what;
        wxString wide;
        std::string gbk;
        bool roundTrips;
    } cases[] = {
        {"ascii", wxString(L"abc/1"), "abc/1", true},
        {"CJK", wxString(L"\u4e2d\u6587"), bytes({0xD6, 0xD0, 0xCE, 0xC4}), true},
        {"mixed", wxString(L"a\u4e2db"), bytes({'a', 0xD6, 0xD0, 'b'}), true},
        {"a GB18030 pair and a four-byte code", wxString(L"x\u20ac\u2603y"),
         bytes({'x', 0xA2, 0xE3, 0x81, 0x37, 0xA3, 0x30, 'y'}), true},
        {"beyond the BMP", wxString(L"x\U0001F600y"), bytes({'x', 0x94, 0x39, 0xFC, 0x36, 'y'}),
         true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex(c.gbk), hex(wideToGbk(c.wide))) << c.what;
        if (c.roundTrips) {
            EXPECT_EQ(c.wide, gbkToWide(c.gbk)) << c.what;
        }
    }
    EXPECT_EQ(wxString(L"a\u4e2d"), gbkToWide(bytes({'a', 0xD6, 0xD0, 0xD6})));
    EXPECT_EQ(wxString(L"\ue000q"), gbkToWide(bytes({0xAA, 0xA1, 'q'})))
        << "a pair only GB18030 maps";
}
