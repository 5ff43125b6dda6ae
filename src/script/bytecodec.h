#pragma once

#include <string>

// Text and bytes the way book-source scripts written for a Java host on
// Android expect them: android.util.Base64, hex, Java's charsets and
// java.net.URLEncoder / URLDecoder. Text is UTF-8; bytes are any bytes, held
// in a std::string as well. Stateless; safe to call from several threads at
// once.
//
// Charsets go by their Java names and aliases, case-insensitive:
//   UTF-8 (UTF8), GBK (CP936, MS936, windows-936), GB2312 (EUC-CN), GB18030,
//   Big5, ISO-8859-1 (latin1, ISO8859_1, …), US-ASCII (ASCII, …),
//   UTF-16 (unicode, UnicodeBig), UTF-16BE, UTF-16LE.
// GBK and GB18030 are the program's own (text/gbk.h): GBK is its plain GBK
// tables, GB18030 is the stored form (GBK extended by GB18030), GB2312 is the
// plain GBK pairs of GB2312's rows (A1-A9 and B0-F7, trail A1-FE, the
// Private Use Area left out). Big5 goes through glibc's iconv.
//
// As Java's String.getBytes(charset) and new String(bytes, charset): a
// character the charset cannot hold becomes '?' on encode (so do bytes of
// the text that are no UTF-8, which is what a lone surrogate leaves), and
// malformed or unmapped input becomes U+FFFD on decode. Data never throws;
// an unknown charset name throws std::invalid_argument("unsupported
// charset: NAME").
class ByteCodec {
public:
    // android.util.Base64's flags, combined with '|'.
    enum Base64Flags : int {
        Base64Default = 0,    // lines of 76 characters ending in "\n", padded
        Base64NoPadding = 1,  // no trailing '='
        Base64NoWrap = 2,     // one line, no line end at all
        Base64Crlf = 4,       // lines end in "\r\n" (without NoWrap)
        Base64UrlSafe = 8,    // '-' and '_' instead of '+' and '/'
        Base64NoClose = 16,   // a stream flag; means nothing here
    };

    // Base64.encodeToString(bytes, flags). Unless NoWrap is given, every
    // non-empty result ends in a line end, as Android's does.
    static std::string base64Encode(const std::string& bytes, int flags = Base64Default);
    // Base64.decode(text, flags), as lenient as Android: every byte outside
    // the alphabet that flags choose (whitespace, but also '-' and '_'
    // without UrlSafe, '+' and '/' with it, any other byte) is skipped, and
    // padding is optional. Throws std::invalid_argument("bad base-64") for
    // what Android rejects: a single character left over, '=' where no
    // padding can be, a wrong count of '=' or data after the padding.
    static std::string base64Decode(const std::string& text, int flags = Base64Default);

    // Lower-case hex of the bytes.
    static std::string hexEncode(const std::string& bytes);
    // Hex of either case to bytes. Throws std::invalid_argument for an odd
    // length or any character that is no hex digit (spaces included).
    static std::string hexDecode(const std::string& text);

    // Whether the name (or alias) is a charset the functions below know.
    static bool isSupportedCharset(const std::string& charset);
    // String.getBytes(charset). UTF-16 starts with the byte-order mark
    // FE FF (none for empty text); UTF-16BE/LE write none.
    static std::string encode(const std::string& utf8, const std::string& charset);
    // new String(bytes, charset). UTF-16 honours a leading byte-order mark
    // (and drops it) and is big-endian without one; UTF-16BE/LE keep a
    // leading FE FF / FF FE as U+FEFF.
    static std::string decode(const std::string& bytes, const std::string& charset);

    // URLEncoder.encode(text, charset): 'a'-'z', 'A'-'Z', '0'-'9', '.', '-',
    // '*' and '_' stay, a space becomes '+', every other character becomes
    // %XX (upper case) of its bytes in the charset.
    static std::string urlEncode(const std::string& utf8, const std::string& charset = "UTF-8");
    // URLDecoder.decode(text, charset): '+' becomes a space, each run of %XX
    // escapes is decoded as bytes of the charset, the rest is kept. Throws
    // std::invalid_argument, as Java throws IllegalArgumentException, for an
    // escape cut off at the end or one whose two characters are no hex
    // number.
    static std::string urlDecode(const std::string& text, const std::string& charset = "UTF-8");
};
