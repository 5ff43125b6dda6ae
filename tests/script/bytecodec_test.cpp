#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "script/bytecodec.h"

namespace {

std::string allByteValues() {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    return bytes;
}

std::string repeated(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// The message of the std::invalid_argument the call throws; empty when it
// throws none.
template <typename Call>
std::string invalidArgumentOf(Call call) {
    try {
        call();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return std::string();
}

constexpr int NoPadding = ByteCodec::Base64NoPadding;
constexpr int NoWrap = ByteCodec::Base64NoWrap;
constexpr int Crlf = ByteCodec::Base64Crlf;
constexpr int UrlSafe = ByteCodec::Base64UrlSafe;

}  // namespace

// ---------------------------------------------------------------- Base64

TEST(ByteCodecBase64, EncodesAsAndroidDoesForEachFlag) {
    const std::string a57(57, 'a'), a58(58, 'a');
    const std::string line = repeated("YWFh", 19);
    const struct {
        std::string bytes;
        int flags;
        std::string encoded;
    } cases[] = {
        {"", 0, ""},
        {"", NoWrap, ""},
        {"f", 0, "Zg==\n"},
        {"f", NoWrap, "Zg=="},
        {"f", NoPadding, "Zg\n"},
        {"f", NoPadding | NoWrap, "Zg"},
        {"fo", NoWrap, "Zm8="},
        {"fo", NoPadding | NoWrap, "Zm8"},
        {"foo", 0, "Zm9v\n"},
        {"foo", Crlf, "Zm9v\r\n"},
        {"foo", Crlf | NoWrap, "Zm9v"},
        {"foobar", NoWrap, "Zm9vYmFy"},
        {"\xFB\xFF", NoWrap, "+/8="},
        {"\xFB\xFF", NoWrap | UrlSafe, "-_8="},
        {"\xFB\xFF", ByteCodec::Base64NoClose | NoWrap, "+/8="},
        // 57 bytes fill one line of 76 characters exactly: one line end.
        {a57, 0, line + "\n"},
        {a57, Crlf, line + "\r\n"},
        {a58, 0, line + "\nYQ==\n"},
        {a58, NoPadding, line + "\nYQ\n"},
        {a58, NoWrap, line + "YQ=="},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.encoded, ByteCodec::base64Encode(c.bytes, c.flags))
            << "length " << c.bytes.size() << ", flags " << c.flags;
}

TEST(ByteCodecBase64, DecodesPaddedUnpaddedAndWrappedTextSkippingWhatIsNotInTheAlphabet) {
    const struct {
        const char* text;
        int flags;
        std::string bytes;
    } cases[] = {
        {"", 0, ""},
        {"Zm9vYmFy", 0, "foobar"},
        {"Zm9vYg==", 0, "foob"},
        {"Zm9vYg", 0, "foob"},
        {"Zm9vYmE=", 0, "fooba"},
        {"Zm9vYmE", 0, "fooba"},
        {"Zm9v\nYmFy\n", 0, "foobar"},
        {"Zm9v\r\nYmFy\r\n", 0, "foobar"},
        {" Z m 9 v ", 0, "foo"},
        {"Zm8=  \n", 0, "fo"},
        {"Zg= =", 0, "f"},
        // Android skips every byte outside the alphabet, not only spaces.
        {"Zm9v!YmFy", 0, "foobar"},
        {"Zm9v\xE4\xB8\xADYmFy", 0, "foobar"},
        {"+/8=", 0, "\xFB\xFF"},
        {"-_8=", UrlSafe, "\xFB\xFF"},
        {"-_8", UrlSafe, "\xFB\xFF"},
        // Each alphabet skips the other's two characters.
        {"Zm-9v", 0, "foo"},
        {"Zm+9v", UrlSafe, "foo"},
        {"Zm9v", NoWrap | NoPadding | Crlf, "foo"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.bytes, ByteCodec::base64Decode(c.text, c.flags)) << c.text;
}

TEST(ByteCodecBase64, RefusesWhatAndroidRefusesWithItsMessage) {
    const struct {
        const char* text;
        int flags;
    } cases[] = {
        {"Z", 0},           // one character left over
        {"Zm9vY", 0},       // five: one left over
        {"Zg=", 0},         // one '=' where two belong
        {"Zg===", 0},       // a third '='
        {"Zm8==", 0},       // a second '=' after three characters
        {"Zm8=Zm8=", 0},    // data after the padding
        {"=Zm9v", 0},       // padding before any data
        {"Zm9v=", 0},       // padding after a whole quad
        {"Z=", 0},          // padding after one character
        {"-_8=", 0},        // "8=" once '-' and '_' are skipped
        {"+/8=", UrlSafe},  // the same with the other alphabet
    };
    for (const auto& c : cases)
        EXPECT_EQ("bad base-64", invalidArgumentOf([&] { ByteCodec::base64Decode(c.text, c.flags); }))
            << c.text;
}

TEST(ByteCodecBase64, EveryByteAndEveryLengthComesBackUnderEveryFlag) {
    const std::string bytes = allByteValues() + allByteValues();
    for (int flags = 0; flags < 32; ++flags)
        for (size_t length : {0, 1, 2, 3, 4, 56, 57, 58, 114, 200, 512}) {
            const std::string part = bytes.substr(0, length);
            ASSERT_EQ(part, ByteCodec::base64Decode(ByteCodec::base64Encode(part, flags), flags))
                << "length " << length << ", flags " << flags;
        }
}

TEST(ByteCodecBase64, HugeInputComesBack) {
    std::string bytes;
    bytes.reserve(8 << 20);
    for (size_t i = 0; i < (8u << 20); ++i) bytes += static_cast<char>(i * 2654435761u >> 24);
    const std::string encoded = ByteCodec::base64Encode(bytes, 0);
    EXPECT_EQ((bytes.size() + 2) / 3 * 4 + (bytes.size() + 56) / 57, encoded.size());
    EXPECT_EQ(bytes, ByteCodec::base64Decode(encoded, 0));
}

// ---------------------------------------------------------------- Hex

TEST(ByteCodecHex, EncodesLowerCaseAndDecodesEitherCase) {
    EXPECT_EQ("", ByteCodec::hexEncode(""));
    EXPECT_EQ("0001abff7f80", ByteCodec::hexEncode(std::string("\x00\x01\xAB\xFF\x7F\x80", 6)));
    EXPECT_EQ(std::string("\x00\x01\xAB\xFF", 4), ByteCodec::hexDecode("0001ABff"));
    EXPECT_EQ("", ByteCodec::hexDecode(""));
    const std::string bytes = allByteValues();
    EXPECT_EQ(bytes, ByteCodec::hexDecode(ByteCodec::hexEncode(bytes)));
}

TEST(ByteCodecHex, RefusesOddLengthsAndCharactersThatAreNoHexDigits) {
    for (const char* text : {"a", "abc", "zz", "0g", "g0", " 00", "00 ", "0x00", "\xEF\xBC\x90\xEF\xBC\x90"})
        EXPECT_FALSE(invalidArgumentOf([&] { ByteCodec::hexDecode(text); }).empty()) << text;
}

// ---------------------------------------------------------------- Charsets

TEST(ByteCodecCharsets, EncodeGivesJavasBytesForEachCharset) {
    const struct {
        const char* charset;
        const char* text;
        std::string bytes;
    } cases[] = {
        {"UTF-8", "中文", "\xE4\xB8\xAD\xE6\x96\x87"},
        {"UTF-8", "😀", "\xF0\x9F\x98\x80"},
        {"GBK", "中文a", "\xD6\xD0\xCE\xC4" "a"},
        {"GB2312", "中文", "\xD6\xD0\xCE\xC4"},
        {"GB18030", "中文", "\xD6\xD0\xCE\xC4"},
        {"GB18030", "😀", "\x94\x39\xFC\x36"},
        {"GB18030", "\xC2\x80", "\x81\x30\x81\x30"},  // U+0080
        {"Big5", "中文", "\xA4\xA4\xA4\xE5"},
        {"ISO-8859-1", "é", "\xE9"},
        {"US-ASCII", "abc", "abc"},
        {"UTF-16", "A", std::string("\xFE\xFF\x00\x41", 4)},
        {"UTF-16", "", ""},
        {"UTF-16BE", "A中", std::string("\x00\x41\x4E\x2D", 4)},
        {"UTF-16LE", "A中", std::string("\x41\x00\x2D\x4E", 4)},
        {"UTF-16BE", "😀", std::string("\xD8\x3D\xDE\x00", 4)},
        {"UTF-16LE", "😀", std::string("\x3D\xD8\x00\xDE", 4)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.bytes, ByteCodec::encode(c.text, c.charset)) << c.charset << " " << c.text;
}

TEST(ByteCodecCharsets, CharactersACharsetLacksBecomeQuestionMarks) {
    const struct {
        const char* charset;
        std::string text;
        std::string bytes;
    } cases[] = {
        {"GBK", "a😀b", "a?b"},
        {"GB2312", "a😀b", "a?b"},
        {"GB2312", "\xEE\x80\x80", "?"},  // U+E000: Private Use, in GBK only
        {"Big5", "简", "?"},               // simplified, not in Big5
        {"Big5", "a😀b", "a?b"},
        {"ISO-8859-1", "中é", "?\xE9"},
        {"US-ASCII", "é", "?"},
        // What a lone surrogate leaves in UTF-8, and bytes that are no UTF-8.
        {"UTF-8", "a\xED\xA0\x80z", "a?z"},
        {"UTF-8", "a\xFFz", "a?z"},
        {"UTF-8", "a\xE4\xB8", "a?"},
        {"GBK", "\xED\xB0\x80", "?"},
        {"Big5", "a\xFF", "a?"},
        {"Big5", "\xC2\x80", "?"},  // U+0080, which glibc would pass through
        {"GB18030", "\xFF", "?"},
        {"UTF-16BE", "\xFF", std::string("\x00\x3F", 2)},
        {"UTF-16", "\xFF", std::string("\xFE\xFF\x00\x3F", 4)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.bytes, ByteCodec::encode(c.text, c.charset)) << c.charset << " " << c.text;
}

TEST(ByteCodecCharsets, DecodeGivesJavasTextWithReplacementsForBadBytes) {
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        const char* charset;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"UTF-8", "\xE4\xB8\xAD", "中"},
        {"UTF-8", "a\xFF" "b", "a" + fffd + "b"},
        {"UTF-8", "a\xE4\xB8", "a" + fffd},
        {"UTF-8", "\xE1\x80" "A", fffd + "A"},
        {"UTF-8", "\xC0\xAF", fffd + fffd},               // an overlong '/'
        {"UTF-8", "\xE0\x80\x80", fffd + fffd + fffd},    // an overlong NUL
        {"UTF-8", "\xED\xA0\x80", fffd},                  // a surrogate: one
        {"UTF-8", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"UTF-8", "\xEF\xBB\xBF" "a", "\xEF\xBB\xBF" "a"},  // the BOM stays
        {"GBK", "\xD6\xD0\xCE\xC4", "中文"},
        {"GBK", "\x81", fffd},
        {"GBK", "\x81\x30", fffd + "0"},  // no trail byte: the '0' is read again
        {"GBK", "\x80" "a\xFF", fffd + "a" + fffd},
        {"GB2312", "\xD6\xD0", "中"},
        {"GB2312", "\xA1\x40", fffd + "@"},
        {"GB2312", "\x81\x40", fffd + "@"},
        {"GB2312", "\xAA\xA1", fffd},  // a GBK user-defined pair, no GB2312
        {"GB18030", "\x94\x39\xFC\x36", "😀"},
        {"GB18030", "\x81\x30\x81\x30", "\xC2\x80"},
        {"GB18030", "\xD6\xD0\x81\x30", "中" + fffd + "0"},
        {"GB18030", "\x80", fffd},
        {"Big5", "\xA4\xA4\xA4\xE5", "中文"},
        {"Big5", "\xA4\x40", "一"},
        {"Big5", "\xA4", fffd},
        {"Big5", "\x80" "a", fffd + "a"},  // glibc would pass 0x80 through
        {"Big5", "\xA4\x30", fffd + "0"},
        {"Big5", "\xFA\x40", fffd + "@"},   // past Big5's lead bytes
        {"ISO-8859-1", "\xE9\xFF", "é\xC3\xBF"},
        {"US-ASCII", "a\xE9", "a" + fffd},
        {"UTF-16", std::string("\xFE\xFF\x00\x41", 4), "A"},
        {"UTF-16", std::string("\xFF\xFE\x41\x00", 4), "A"},
        {"UTF-16", std::string("\x00\x41", 2), "A"},  // big-endian without a mark
        {"UTF-16BE", std::string("\xFE\xFF\x00\x41", 4), "\xEF\xBB\xBF" "A"},
        {"UTF-16LE", std::string("\xFF\xFE\x41\x00", 4), "\xEF\xBB\xBF" "A"},
        {"UTF-16BE", std::string("\xD8\x3D\xDE\x00", 4), "😀"},
        {"UTF-16BE", std::string("\x00\x41\x00", 3), "A" + fffd},
        {"UTF-16BE", "\xD8\x3D", fffd},
        {"UTF-16BE", std::string("\xD8\x3D\x00\x41", 4), fffd},  // both units spoilt
        {"UTF-16BE", std::string("\xDE\x00\x00\x41", 4), fffd + "A"},
        {"UTF-16BE", "\xFF\xFE", fffd},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, ByteCodec::decode(c.bytes, c.charset)) << c.charset << " " << ByteCodec::hexEncode(c.bytes);
}

TEST(ByteCodecCharsets, TextEachCharsetHoldsComesBack) {
    const struct {
        const char* charset;
        const char* text;
    } cases[] = {
        {"UTF-8", "Legado 阅读 😀 é"},
        {"GBK", "第一章 风起云涌，“你好”！"},
        {"GB2312", "第一章 风起云涌"},
        {"GB18030", "第一章 😀 ㄅ é €"},
        {"Big5", "第一章 風起雲湧"},
        {"ISO-8859-1", "café ÿ"},
        {"US-ASCII", "plain text ~"},
        {"UTF-16", "阅读 😀"},
        {"UTF-16BE", "阅读 😀"},
        {"UTF-16LE", "阅读 😀"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, ByteCodec::decode(ByteCodec::encode(c.text, c.charset), c.charset)) << c.charset;
}

TEST(ByteCodecCharsets, NamesAreJavasAliasesInAnyCaseAndOthersAreRefused) {
    for (const char* name : {"utf8", "Utf-8", "cp936", "Windows-936", "euc-cn", "GB18030-2000", "csBig5",
                             "latin1", "ISO8859_1", "ascii", "Unicode", "UnicodeBigUnmarked",
                             "x-utf-16le"})
        EXPECT_TRUE(ByteCodec::isSupportedCharset(name)) << name;
    EXPECT_EQ(ByteCodec::encode("中", "gbk"), ByteCodec::encode("中", "CP936"));
    EXPECT_EQ(ByteCodec::encode("中", "UTF-16BE"), ByteCodec::encode("中", "unicodebigunmarked"));

    for (const char* name : {"", "utf-9", " UTF-8", "EBCDIC", "Shift_JIS", "gbk\n"}) {
        EXPECT_FALSE(ByteCodec::isSupportedCharset(name)) << name;
        EXPECT_EQ(std::string("unsupported charset: ") + name,
                  invalidArgumentOf([&] { ByteCodec::encode("a", name); }));
        EXPECT_EQ(std::string("unsupported charset: ") + name,
                  invalidArgumentOf([&] { ByteCodec::decode("a", name); }));
    }
}

TEST(ByteCodecCharsets, HugeTextComesBackThroughTheDoubleByteCharsets) {
    const std::string text = repeated("第一章 大中小 abc。", 100000);
    for (const char* charset : {"GBK", "GB2312", "GB18030", "Big5", "UTF-16"})
        EXPECT_EQ(text, ByteCodec::decode(ByteCodec::encode(text, charset), charset)) << charset;
    EXPECT_EQ(repeated("\xB5\xDA\xD2\xBB\xD5\xC2 \xB4\xF3\xD6\xD0\xD0\xA1 abc\xA1\xA3", 100000),
              ByteCodec::encode(text, "GBK"));
}

// ---------------------------------------------------------------- URLs

TEST(ByteCodecUrl, EncodesAsUrlEncoderDoes) {
    const struct {
        const char* text;
        const char* charset;
        const char* encoded;
    } cases[] = {
        {"", "UTF-8", ""},
        {"azAZ09.-*_", "UTF-8", "azAZ09.-*_"},
        {"a b~!'()", "UTF-8", "a+b%7E%21%27%28%29"},
        {"中文", "UTF-8", "%E4%B8%AD%E6%96%87"},
        {"中文", "GBK", "%D6%D0%CE%C4"},
        {"a😀", "GBK", "a%3F"},
        {"k=v&x", "ISO-8859-1", "k%3Dv%26x"},
        // Java encodes each run of such characters on its own: in UTF-16
        // each run starts with a byte-order mark.
        {"中 文", "UTF-16", "%FE%FF%4E%2D+%FE%FF%65%87"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.encoded, ByteCodec::urlEncode(c.text, c.charset)) << c.text;
    EXPECT_EQ("%E4%B8%AD", ByteCodec::urlEncode("中"));
}

TEST(ByteCodecUrl, DecodesAsUrlDecoderDoes) {
    const struct {
        const char* text;
        const char* charset;
        std::string decoded;
    } cases[] = {
        {"", "UTF-8", ""},
        {"a+b%20c", "UTF-8", "a b c"},
        {"%E4%B8%AD%e6%96%87", "UTF-8", "中文"},
        {"%D6%D0%CE%C4", "GBK", "中文"},
        {"%41%42c%43", "UTF-8", "ABcC"},
        {"中%20", "UTF-8", "中 "},
        {"%E4%B8", "UTF-8", "\xEF\xBF\xBD"},
        {"%FE%FF%4E%2D", "UTF-16", "中"},
        // Integer.parseInt reads a sign: Java takes these.
        {"%+1", "UTF-8", "\x01"},
        {"%-0", "UTF-8", std::string(1, '\0')},
    };
    for (const auto& c : cases) EXPECT_EQ(c.decoded, ByteCodec::urlDecode(c.text, c.charset)) << c.text;
    EXPECT_EQ("中", ByteCodec::urlDecode("%E4%B8%AD"));
}

TEST(ByteCodecUrl, DecodeRefusesBadEscapesWithJavasMessages) {
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"%", "URLDecoder: Incomplete trailing escape (%) pattern"},
        {"ab%4", "URLDecoder: Incomplete trailing escape (%) pattern"},
        {"%41%", "URLDecoder: Incomplete trailing escape (%) pattern"},
        {"%G1", "URLDecoder: Illegal hex characters in escape (%) pattern"},
        {"%1G", "URLDecoder: Illegal hex characters in escape (%) pattern"},
        {"%%41", "URLDecoder: Illegal hex characters in escape (%) pattern"},
        {"%-1", "URLDecoder: Illegal hex characters in escape (%) pattern - negative value"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.message, invalidArgumentOf([&] { ByteCodec::urlDecode(c.text, "UTF-8"); })) << c.text;
}

TEST(ByteCodecUrl, UnknownCharsetsAreRefusedEvenWithNothingToEncode) {
    EXPECT_EQ("unsupported charset: nope", invalidArgumentOf([] { ByteCodec::urlEncode("abc", "nope"); }));
    EXPECT_EQ("unsupported charset: nope", invalidArgumentOf([] { ByteCodec::urlDecode("abc", "nope"); }));
}

TEST(ByteCodecUrl, EveryTextComesBack) {
    for (const char* text : {"a b+c%d", "第一章 ~!@#$%^&*()", "😀 é", ""})
        for (const char* charset : {"UTF-8", "GB18030", "UTF-16"})
            EXPECT_EQ(text, ByteCodec::urlDecode(ByteCodec::urlEncode(text, charset), charset))
                << text << " " << charset;
}
