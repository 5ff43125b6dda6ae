#include "script/bytecodec.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <stdexcept>

#include "text/gbk.h"
#include "text/utf8text.h"

namespace {

// ---------------------------------------------------------------- Base64

constexpr char StandardAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char UrlSafeAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Android's decoder tables: a byte is a digit, '=' or skipped, whatever it
// is, which is why its decoder reads text with line ends and stray bytes.
constexpr int8_t Skip = -1;
constexpr int8_t Equals = -2;
// Android groups 19 quads, 76 characters, on each line.
constexpr int GroupsPerLine = 19;

constexpr std::array<int8_t, 256> decodeTable(const char* alphabet) {
    std::array<int8_t, 256> table{};
    for (auto& entry : table) entry = Skip;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    table['='] = Equals;
    return table;
}

constexpr std::array<int8_t, 256> StandardDecode = decodeTable(StandardAlphabet);
constexpr std::array<int8_t, 256> UrlSafeDecode = decodeTable(UrlSafeAlphabet);

// Android's decoding state machine: states 0-3 inside a quad, 4 after one
// '=' that needs a second, 5 after the padding, where only skipped bytes
// may follow.
class Base64Decoder {
public:
    explicit Base64Decoder(size_t inputSize) { m_out.reserve(inputSize / 4 * 3 + 3); }

    // False when the text cannot be Base64 any more.
    bool take(int d) {
        if (d == Skip) return true;
        switch (m_state) {
        case 0:
        case 1:
            return d >= 0 && addDigit(d);
        case 2:
            if (d >= 0) return addDigit(d);
            // One byte of data, and one more '=' to come.
            m_out += static_cast<char>(m_value >> 4);
            m_state = 4;
            return true;
        case 3:
            if (d >= 0) {
                addDigit(d);
                putThreeBytes();
                m_state = 0;
                return true;
            }
            putTwoBytes();
            m_state = 5;
            return true;
        case 4:
            if (d != Equals) return false;
            m_state = 5;
            return true;
        default:
            return false;
        }
    }

    // The data, or nothing when the text ends where no Base64 may end.
    std::optional<std::string> finish() {
        switch (m_state) {
        case 1:
        case 4:
            return std::nullopt;
        case 2:
            m_out += static_cast<char>(m_value >> 4);
            break;
        case 3:
            putTwoBytes();
            break;
        default:
            break;
        }
        return std::move(m_out);
    }

private:
    bool addDigit(int d) {
        m_value = m_value << 6 | static_cast<uint32_t>(d);
        ++m_state;
        return true;
    }
    void putThreeBytes() {
        m_out += static_cast<char>(m_value >> 16);
        m_out += static_cast<char>(m_value >> 8);
        m_out += static_cast<char>(m_value);
    }
    void putTwoBytes() {
        m_out += static_cast<char>(m_value >> 10);
        m_out += static_cast<char>(m_value >> 2);
    }

    int m_state = 0;
    uint32_t m_value = 0;
    std::string m_out;
};

// ---------------------------------------------------------------- Hex

int hexDigitValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendPercentEscape(std::string& out, unsigned char byte) {
    static const char upperHex[] = "0123456789ABCDEF";
    out += '%';
    out += upperHex[byte >> 4];
    out += upperHex[byte & 0x0F];
}

// ---------------------------------------------------------------- Charsets

enum class Charset { Utf8, Gbk, Gb2312, Gb18030, Big5, Latin1, Ascii, Utf16, Utf16Be, Utf16Le };

struct CharsetName {
    const char* lowerName;
    Charset charset;
};

// Java's canonical names and aliases, in lower case.
constexpr CharsetName CharsetNames[] = {
    {"utf-8", Charset::Utf8},
    {"utf8", Charset::Utf8},
    {"unicode-1-1-utf-8", Charset::Utf8},
    {"gbk", Charset::Gbk},
    {"cp936", Charset::Gbk},
    {"windows-936", Charset::Gbk},
    {"x-mswin-936", Charset::Gbk},
    {"ms936", Charset::Gbk},
    {"ms_936", Charset::Gbk},
    {"gb2312", Charset::Gb2312},
    {"euc-cn", Charset::Gb2312},
    {"euc_cn", Charset::Gb2312},
    {"euccn", Charset::Gb2312},
    {"x-euc-cn", Charset::Gb2312},
    {"gb2312-80", Charset::Gb2312},
    {"gb2312-1980", Charset::Gb2312},
    {"gb18030", Charset::Gb18030},
    {"gb18030-2000", Charset::Gb18030},
    {"gb18030-2022", Charset::Gb18030},
    {"big5", Charset::Big5},
    {"csbig5", Charset::Big5},
    {"iso-8859-1", Charset::Latin1},
    {"iso8859-1", Charset::Latin1},
    {"iso8859_1", Charset::Latin1},
    {"iso_8859-1", Charset::Latin1},
    {"iso_8859_1", Charset::Latin1},
    {"iso_8859-1:1987", Charset::Latin1},
    {"8859_1", Charset::Latin1},
    {"iso-ir-100", Charset::Latin1},
    {"latin1", Charset::Latin1},
    {"l1", Charset::Latin1},
    {"ibm819", Charset::Latin1},
    {"ibm-819", Charset::Latin1},
    {"cp819", Charset::Latin1},
    {"819", Charset::Latin1},
    {"csisolatin1", Charset::Latin1},
    {"us-ascii", Charset::Ascii},
    {"ascii", Charset::Ascii},
    {"ascii7", Charset::Ascii},
    {"us", Charset::Ascii},
    {"iso646-us", Charset::Ascii},
    {"iso_646.irv:1991", Charset::Ascii},
    {"iso_646.irv:1983", Charset::Ascii},
    {"iso-ir-6", Charset::Ascii},
    {"ansi_x3.4-1986", Charset::Ascii},
    {"ansi_x3.4-1968", Charset::Ascii},
    {"ibm367", Charset::Ascii},
    {"cp367", Charset::Ascii},
    {"csascii", Charset::Ascii},
    {"646", Charset::Ascii},
    {"default", Charset::Ascii},
    {"utf-16", Charset::Utf16},
    {"utf_16", Charset::Utf16},
    {"utf16", Charset::Utf16},
    {"unicode", Charset::Utf16},
    {"unicodebig", Charset::Utf16},
    {"utf-16be", Charset::Utf16Be},
    {"utf_16be", Charset::Utf16Be},
    {"x-utf-16be", Charset::Utf16Be},
    {"iso-10646-ucs-2", Charset::Utf16Be},
    {"unicodebigunmarked", Charset::Utf16Be},
    {"utf-16le", Charset::Utf16Le},
    {"utf_16le", Charset::Utf16Le},
    {"x-utf-16le", Charset::Utf16Le},
    {"unicodelittleunmarked", Charset::Utf16Le},
};

std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::optional<Charset> findCharset(const std::string& name) {
    const std::string lower = lowerAscii(name);
    for (const CharsetName& entry : CharsetNames)
        if (lower == entry.lowerName) return entry.charset;
    return std::nullopt;
}

Charset charsetNamed(const std::string& name) {
    if (const auto charset = findCharset(name)) return *charset;
    throw std::invalid_argument("unsupported charset: " + name);
}

constexpr char32_t Replacement = 0xFFFD;
const char ReplacementUtf8[] = "\xEF\xBF\xBD";

// One character of UTF-8: its code point and how many bytes it takes.
// Malformed bytes are not `valid` and take as many bytes as Java's decoder
// replaces by one U+FFFD: the maximal well-formed start of a sequence (at
// least one byte), except that a surrogate written as UTF-8 (what a lone
// surrogate of a Java or JavaScript string becomes) is one bad character
// of three bytes.
struct Utf8Char {
    char32_t codePoint;
    size_t length;
    bool valid;
};

bool isContinuation(unsigned b) { return b >= 0x80 && b <= 0xBF; }

Utf8Char readUtf8Char(const unsigned char* s, size_t available) {
    const unsigned lead = s[0];
    if (lead < 0x80) return {lead, 1, true};
    if (lead == 0xED && available >= 3 && s[1] >= 0xA0 && isContinuation(s[2]))
        return {Replacement, 3, false};
    size_t length;
    char32_t codePoint;
    // The range of the second byte narrows for the leads that could start
    // an overlong form, a surrogate or a value past U+10FFFF.
    unsigned low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, codePoint = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, codePoint = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {Replacement, 1, false};
    }
    for (size_t k = 1; k < length; ++k) {
        if (k >= available || s[k] < low || s[k] > high) return {Replacement, k, false};
        codePoint = codePoint << 6 | (s[k] & 0x3F);
        low = 0x80, high = 0xBF;
    }
    return {codePoint, length, true};
}

const unsigned char* bytesOf(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// --- Encoders: append one character, or return false when the charset
// lacks it.

bool putUtf8(std::string& out, char32_t c) {
    appendUtf8(out, c);
    return true;
}

bool putLatin1(std::string& out, char32_t c) {
    if (c > 0xFF) return false;
    out += static_cast<char>(c);
    return true;
}

bool putAscii(std::string& out, char32_t c) {
    if (c > 0x7F) return false;
    out += static_cast<char>(c);
    return true;
}

void putGbkCode(std::string& out, unsigned code) {
    if (code > 0xFF) out += static_cast<char>(code >> 8);
    out += static_cast<char>(code & 0xFF);
}

bool putGbk(std::string& out, char32_t c) {
    if (c < 0x80) return putAscii(out, c);
    const unsigned code = c < 0x10000 ? unicodeToGbkTable()[c] : 0;
    if (code == 0) return false;
    putGbkCode(out, code);
    return true;
}

bool isPrivateUse(char32_t c) { return c >= 0xE000 && c <= 0xF8FF; }

bool isGb2312Pair(unsigned lead, unsigned trail) {
    return ((lead >= 0xA1 && lead <= 0xA9) || (lead >= 0xB0 && lead <= 0xF7)) && trail >= 0xA1 &&
           trail <= 0xFE;
}

bool putGb2312(std::string& out, char32_t c) {
    if (c < 0x80) return putAscii(out, c);
    if (c >= 0x10000 || isPrivateUse(c)) return false;
    const unsigned code = unicodeToGbkTable()[c];
    if (!isGb2312Pair(code >> 8, code & 0xFF)) return false;
    putGbkCode(out, code);
    return true;
}

bool putGb18030(std::string& out, char32_t c) {
    if (c < 0x80) return putAscii(out, c);
    std::string utf8;
    appendUtf8(utf8, c);
    const std::string stored = utf8ToGbkString(utf8);
    out += stored;
    return !stored.empty();
}

void putUtf16Unit(std::string& out, unsigned unit, bool bigEndian) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    out += bigEndian ? high : low;
    out += bigEndian ? low : high;
}

void putUtf16(std::string& out, char32_t c, bool bigEndian) {
    if (c < 0x10000) {
        putUtf16Unit(out, c, bigEndian);
        return;
    }
    putUtf16Unit(out, 0xD800 + ((c - 0x10000) >> 10), bigEndian);
    putUtf16Unit(out, 0xDC00 + ((c - 0x10000) & 0x3FF), bigEndian);
}

bool putUtf16Be(std::string& out, char32_t c) {
    putUtf16(out, c, true);
    return true;
}

bool putUtf16Le(std::string& out, char32_t c) {
    putUtf16(out, c, false);
    return true;
}

// put(out, c) appends the character or returns false when the charset
// lacks it.
template <typename Put>
std::string encodeEach(const std::string& text, Put put) {
    std::string out;
    out.reserve(text.size());
    const unsigned char* s = bytesOf(text);
    for (size_t i = 0; i < text.size();) {
        const Utf8Char c = readUtf8Char(s + i, text.size() - i);
        if (!c.valid || !put(out, c.codePoint)) put(out, U'?');
        i += c.length;
    }
    return out;
}

// --- Decoders

std::string decodeUtf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    const unsigned char* s = bytesOf(bytes);
    for (size_t i = 0; i < bytes.size();) {
        const Utf8Char c = readUtf8Char(s + i, bytes.size() - i);
        if (c.valid)
            out.append(bytes, i, c.length);
        else
            out += ReplacementUtf8;
        i += c.length;
    }
    return out;
}

std::string decodeLatin1(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char b : bytes) appendUtf8(out, b);
    return out;
}

std::string decodeAscii(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char b : bytes) {
        if (b < 0x80)
            out += static_cast<char>(b);
        else
            out += ReplacementUtf8;
    }
    return out;
}

bool isGbkLead(unsigned b) { return b >= 0x81 && b <= 0xFE; }
bool isGbkTrail(unsigned b) { return b >= 0x40 && b <= 0xFE && b != 0x7F; }
bool isAsciiDigit(unsigned b) { return b >= 0x30 && b <= 0x39; }

// A double-byte decoder: a lead byte with a trail byte makes a pair, which
// is a character or one U+FFFD; a lead byte without one is a U+FFFD of its
// own and the byte after it is read again, as Java's decoders do.
template <typename IsLead, typename IsTrail, typename PairToUtf8>
std::string decodeDoubleByte(const std::string& bytes, IsLead isLead, IsTrail isTrail,
                             PairToUtf8 pairToUtf8) {
    std::string out;
    out.reserve(bytes.size() * 3 / 2);
    const unsigned char* s = bytesOf(bytes);
    for (size_t i = 0; i < bytes.size();) {
        if (s[i] < 0x80) {
            out += static_cast<char>(s[i++]);
            continue;
        }
        if (isLead(s[i]) && i + 1 < bytes.size() && isTrail(s[i + 1])) {
            if (!pairToUtf8(out, s[i], s[i + 1])) out += ReplacementUtf8;
            i += 2;
            continue;
        }
        out += ReplacementUtf8;
        ++i;
    }
    return out;
}

bool plainGbkPairToUtf8(std::string& out, unsigned lead, unsigned trail) {
    const uint16_t c = gbkToUnicodeTable()[lead << 8 | trail];
    if (c == 0) return false;
    appendUtf8(out, c);
    return true;
}

std::string decodeGbk(const std::string& bytes) {
    return decodeDoubleByte(bytes, isGbkLead, isGbkTrail, plainGbkPairToUtf8);
}

std::string decodeGb2312(const std::string& bytes) {
    const auto isEucByte = [](unsigned b) { return b >= 0xA1 && b <= 0xFE; };
    return decodeDoubleByte(bytes, isEucByte, isEucByte, [](std::string& out, unsigned lead, unsigned trail) {
        if (!isGb2312Pair(lead, trail)) return false;
        const uint16_t c = gbkToUnicodeTable()[lead << 8 | trail];
        if (c == 0 || isPrivateUse(c)) return false;
        appendUtf8(out, c);
        return true;
    });
}

// The stored form's converter decides what a sequence means; an empty
// result is a sequence that means nothing.
bool storedToUtf8(std::string& out, const std::string& code) {
    const std::string utf8 = gbkToUtf8(code);
    out += utf8;
    return !utf8.empty();
}

bool isFourByteCode(const unsigned char* s, size_t available) {
    return available >= 4 && isGbkLead(s[0]) && isAsciiDigit(s[1]) && isGbkLead(s[2]) &&
           isAsciiDigit(s[3]);
}

std::string decodeGb18030(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() * 3 / 2);
    const unsigned char* s = bytesOf(bytes);
    for (size_t i = 0; i < bytes.size();) {
        const size_t left = bytes.size() - i;
        size_t length = 1;
        if (s[i] < 0x80) {
            out += static_cast<char>(s[i]);
        } else if (isFourByteCode(s + i, left)) {
            length = 4;
            if (!storedToUtf8(out, bytes.substr(i, 4))) out += ReplacementUtf8;
        } else if (isGbkLead(s[i]) && left >= 2 && isGbkTrail(s[i + 1])) {
            length = 2;
            if (!storedToUtf8(out, bytes.substr(i, 2))) out += ReplacementUtf8;
        } else {
            out += ReplacementUtf8;
        }
        i += length;
    }
    return out;
}

unsigned utf16Unit(const unsigned char* p, bool bigEndian) {
    return bigEndian ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
}

bool isHighSurrogate(unsigned u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(unsigned u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Java's UTF-16 decoders: a reversed byte-order mark (U+FFFE) and an
// unpaired low surrogate are malformed units; a high surrogate not followed
// by a low one spoils both units; whatever is cut off at the end is one
// U+FFFD.
std::string decodeUtf16(const std::string& bytes, bool bigEndian, bool honourByteOrderMark) {
    const unsigned char* s = bytesOf(bytes);
    size_t i = 0;
    if (honourByteOrderMark && bytes.size() >= 2) {
        const unsigned mark = utf16Unit(s, true);
        if (mark == 0xFEFF || mark == 0xFFFE) {
            bigEndian = mark == 0xFEFF;
            i = 2;
        }
    }
    std::string out;
    out.reserve(bytes.size() * 3 / 2);
    while (i + 2 <= bytes.size()) {
        const unsigned unit = utf16Unit(s + i, bigEndian);
        if (!isHighSurrogate(unit)) {
            const bool malformed = isLowSurrogate(unit) || unit == 0xFFFE;
            appendUtf8(out, malformed ? Replacement : unit);
            i += 2;
            continue;
        }
        if (i + 4 > bytes.size()) break;
        const unsigned next = utf16Unit(s + i + 2, bigEndian);
        if (isLowSurrogate(next))
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
        else
            out += ReplacementUtf8;
        i += 4;
    }
    if (i < bytes.size()) out += ReplacementUtf8;
    return out;
}

// --- Big5 through iconv. glibc's BIG5 also passes 0x80 through as U+0080,
// which Java's Big5 has not, so only ASCII and whole pairs reach it, one
// character at a time.

class Iconv {
public:
    Iconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {
        if (m_cd == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error(std::string("charset not available: iconv cannot convert ") + from +
                                     " to " + to);
    }
    ~Iconv() { iconv_close(m_cd); }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    // Appends the conversion of the few bytes of one character; false, with
    // nothing appended, when iconv cannot convert all of them.
    bool convertCharacter(const char* in, size_t length, std::string& out) {
        char buffer[16];
        char* inPointer = const_cast<char*>(in);
        char* o = buffer;
        size_t left = length, room = sizeof buffer;
        const size_t rc = iconv(m_cd, &inPointer, &left, &o, &room);
        iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        if (rc == static_cast<size_t>(-1) || left != 0) return false;
        out.append(buffer, static_cast<size_t>(o - buffer));
        return true;
    }

private:
    iconv_t m_cd;
};

bool isBig5Lead(unsigned b) { return b >= 0xA1 && b <= 0xF9; }
bool isBig5Trail(unsigned b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE); }

std::string encodeBig5(const std::string& text) {
    Iconv iconv("BIG5", "UTF-8");
    return encodeEach(text, [&iconv](std::string& out, char32_t c) {
        if (c < 0x80) return putAscii(out, c);
        std::string utf8, big5;
        appendUtf8(utf8, c);
        if (!iconv.convertCharacter(utf8.data(), utf8.size(), big5) || big5.size() != 2) return false;
        out += big5;
        return true;
    });
}

std::string decodeBig5(const std::string& bytes) {
    Iconv iconv("UTF-8", "BIG5");
    return decodeDoubleByte(bytes, isBig5Lead, isBig5Trail, [&iconv](std::string& out, unsigned lead, unsigned trail) {
        const char pair[] = {static_cast<char>(lead), static_cast<char>(trail)};
        return iconv.convertCharacter(pair, 2, out);
    });
}

std::string encodeText(const std::string& text, Charset charset) {
    switch (charset) {
    case Charset::Utf8:
        return encodeEach(text, putUtf8);
    case Charset::Gbk:
        return encodeEach(text, putGbk);
    case Charset::Gb2312:
        return encodeEach(text, putGb2312);
    case Charset::Gb18030:
        return encodeEach(text, putGb18030);
    case Charset::Big5:
        return encodeBig5(text);
    case Charset::Latin1:
        return encodeEach(text, putLatin1);
    case Charset::Ascii:
        return encodeEach(text, putAscii);
    case Charset::Utf16:
        return text.empty() ? std::string() : "\xFE\xFF" + encodeEach(text, putUtf16Be);
    case Charset::Utf16Be:
        return encodeEach(text, putUtf16Be);
    case Charset::Utf16Le:
        return encodeEach(text, putUtf16Le);
    }
    throw std::logic_error("charset without an encoder");
}

std::string decodeBytes(const std::string& bytes, Charset charset) {
    switch (charset) {
    case Charset::Utf8:
        return decodeUtf8(bytes);
    case Charset::Gbk:
        return decodeGbk(bytes);
    case Charset::Gb2312:
        return decodeGb2312(bytes);
    case Charset::Gb18030:
        return decodeGb18030(bytes);
    case Charset::Big5:
        return decodeBig5(bytes);
    case Charset::Latin1:
        return decodeLatin1(bytes);
    case Charset::Ascii:
        return decodeAscii(bytes);
    case Charset::Utf16:
        return decodeUtf16(bytes, true, true);
    case Charset::Utf16Be:
        return decodeUtf16(bytes, true, false);
    case Charset::Utf16Le:
        return decodeUtf16(bytes, false, false);
    }
    throw std::logic_error("charset without a decoder");
}

// ---------------------------------------------------------------- URLs

bool keptByUrlEncoder(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '*' || c == '_';
}

// What Java's Integer.parseInt(two characters, 16) makes of an escape,
// sign and all ("%-0" is a zero byte there, "%+F" is 15); none when it
// throws NumberFormatException.
std::optional<int> javaParseHexPair(unsigned char first, unsigned char second) {
    const int low = hexDigitValue(second);
    if (low < 0) return std::nullopt;
    if (first == '+') return low;
    if (first == '-') return -low;
    const int high = hexDigitValue(first);
    if (high < 0) return std::nullopt;
    return high << 4 | low;
}

// The bytes of the run of escapes at text[i]; moves i past it.
std::string percentEscapedBytes(const std::string& text, size_t& i) {
    std::string bytes;
    while (i + 2 < text.size() && text[i] == '%') {
        const auto value = javaParseHexPair(static_cast<unsigned char>(text[i + 1]),
                                            static_cast<unsigned char>(text[i + 2]));
        if (!value) throw std::invalid_argument("URLDecoder: Illegal hex characters in escape (%) pattern");
        if (*value < 0)
            throw std::invalid_argument(
                "URLDecoder: Illegal hex characters in escape (%) pattern - negative value");
        bytes += static_cast<char>(*value);
        i += 3;
    }
    if (i < text.size() && text[i] == '%')
        throw std::invalid_argument("URLDecoder: Incomplete trailing escape (%) pattern");
    return bytes;
}

}  // namespace

std::string ByteCodec::base64Encode(const std::string& bytes, int flags) {
    const char* alphabet = (flags & Base64UrlSafe) ? UrlSafeAlphabet : StandardAlphabet;
    const bool pad = (flags & Base64NoPadding) == 0;
    const bool wrap = (flags & Base64NoWrap) == 0;
    const char* lineEnd = (flags & Base64Crlf) ? "\r\n" : "\n";
    const unsigned char* s = bytesOf(bytes);
    const size_t n = bytes.size();

    std::string out;
    out.reserve((n + 2) / 3 * 4 + (wrap ? (n / 57 + 1) * 2 : 0));
    int groupsOnLine = 0;
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = static_cast<uint32_t>(s[i]) << 16 | s[i + 1] << 8 | s[i + 2];
        out += alphabet[v >> 18 & 0x3F];
        out += alphabet[v >> 12 & 0x3F];
        out += alphabet[v >> 6 & 0x3F];
        out += alphabet[v & 0x3F];
        if (wrap && ++groupsOnLine == GroupsPerLine) {
            out += lineEnd;
            groupsOnLine = 0;
        }
    }
    const size_t rest = n - i;
    if (rest > 0) {
        const uint32_t v = static_cast<uint32_t>(s[i]) << 16 | (rest == 2 ? s[i + 1] << 8 : 0);
        out += alphabet[v >> 18 & 0x3F];
        out += alphabet[v >> 12 & 0x3F];
        if (rest == 2) out += alphabet[v >> 6 & 0x3F];
        if (pad) out.append(3 - rest, '=');
    }
    // Android ends the last line too, unless it has just been ended.
    if (wrap && (rest > 0 || groupsOnLine > 0)) out += lineEnd;
    return out;
}

std::string ByteCodec::base64Decode(const std::string& text, int flags) {
    const std::array<int8_t, 256>& table = (flags & Base64UrlSafe) ? UrlSafeDecode : StandardDecode;
    Base64Decoder decoder(text.size());
    for (unsigned char c : text)
        if (!decoder.take(table[c])) throw std::invalid_argument("bad base-64");
    std::optional<std::string> bytes = decoder.finish();
    if (!bytes) throw std::invalid_argument("bad base-64");
    return std::move(*bytes);
}

std::string ByteCodec::hexEncode(const std::string& bytes) {
    static const char lowerHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += lowerHex[b >> 4];
        out += lowerHex[b & 0x0F];
    }
    return out;
}

std::string ByteCodec::hexDecode(const std::string& text) {
    if (text.size() % 2 != 0) throw std::invalid_argument("hex text of odd length");
    std::string out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = hexDigitValue(static_cast<unsigned char>(text[i]));
        const int low = hexDigitValue(static_cast<unsigned char>(text[i + 1]));
        if (high < 0 || low < 0) throw std::invalid_argument("not a hex digit in hex text");
        out += static_cast<char>(high << 4 | low);
    }
    return out;
}

bool ByteCodec::isSupportedCharset(const std::string& charset) {
    return findCharset(charset).has_value();
}

std::string ByteCodec::encode(const std::string& utf8, const std::string& charset) {
    return encodeText(utf8, charsetNamed(charset));
}

std::string ByteCodec::decode(const std::string& bytes, const std::string& charset) {
    return decodeBytes(bytes, charsetNamed(charset));
}

std::string ByteCodec::urlEncode(const std::string& utf8, const std::string& charset) {
    const Charset target = charsetNamed(charset);
    std::string out;
    out.reserve(utf8.size() * 3);
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (keptByUrlEncoder(c)) {
            out += static_cast<char>(c);
            ++i;
        } else if (c == ' ') {
            out += '+';
            ++i;
        } else {
            // Java encodes each run of such characters as one string: in
            // UTF-16 each run gets its own byte-order mark.
            size_t end = i + 1;
            while (end < utf8.size() && !keptByUrlEncoder(static_cast<unsigned char>(utf8[end])) &&
                   utf8[end] != ' ')
                ++end;
            for (unsigned char b : encodeText(utf8.substr(i, end - i), target)) appendPercentEscape(out, b);
            i = end;
        }
    }
    return out;
}

std::string ByteCodec::urlDecode(const std::string& text, const std::string& charset) {
    const Charset source = charsetNamed(charset);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        if (text[i] == '+') {
            out += ' ';
            ++i;
        } else if (text[i] == '%') {
            out += decodeBytes(percentEscapedBytes(text, i), source);
        } else {
            out += text[i++];
        }
    }
    return out;
}
