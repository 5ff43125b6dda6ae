#include "text/gbk.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include <wx/string.h>

#include "text/gb18030tables.h"
#include "text/gbktables.h"

namespace {

// Plain GBK.
uint16_t GbkToUnicode[65536];
uint16_t UnicodeToGbk[65536];
// The UTF-8 form of every double-byte code, ready to copy: bytes 0-2 in the
// low 24 bits (first byte lowest), the length in the top 8 (0 = unmapped).
// Indexed by the code's low 15 bits.
uint32_t GbkToUtf8Seq[32768];

// The stored form: the same for the pairs of GBK and GB18030's further
// pairs, and the four-byte codes of the Basic Multilingual Plane by linear
// index (code point; 0 = none) and by code point (index + 1; 0 = none, or
// held by a pair).
uint16_t StoredToUnicode[65536];
uint16_t UnicodeToStored[65536];
uint32_t StoredToUtf8Seq[32768];
uint16_t FourByteToUnicode[39420];
uint16_t UnicodeToFourByte[65536];

// Linear indexes of the four-byte codes: the BMP's from 0x81308130, the
// supplementary planes' from 0x90308130 (U+10000) to 0xE3329A35 (U+10FFFF).
constexpr unsigned BmpFourByteCodes = 39420;
constexpr unsigned SupplementaryStart = 189000;
constexpr unsigned HighestCodePoint = 0x10FFFF;

std::once_flag TablesBuilt;

void mapCode(uint16_t gbk, uint16_t unicode) {
    GbkToUnicode[gbk] = unicode;
    UnicodeToGbk[unicode] = gbk;
}

uint32_t utf8Sequence(unsigned u) {
    if (u == 0) return 0;
    if (u < 0x80) return 1u << 24 | u;
    if (u < 0x800) return 2u << 24 | (0xC0 | u >> 6) | (0x80 | (u & 0x3F)) << 8;
    return 3u << 24 | (0xE0 | u >> 12) | (0x80 | ((u >> 6) & 0x3F)) << 8 |
           (0x80 | (u & 0x3F)) << 16;
}

// Called once the GBK tables are there: the stored form starts from them.
void expandStoredTables() {
    std::copy(GbkToUnicode, GbkToUnicode + 65536, StoredToUnicode);
    std::copy(UnicodeToGbk, UnicodeToGbk + 65536, UnicodeToStored);
    for (unsigned i = 0; i < Gb18030TwoByteRunCount; ++i) {
        const uint16_t* run = Gb18030TwoByteRuns + 3 * i;
        for (unsigned code = run[0]; code <= run[1]; ++code) {
            const uint16_t unicode = static_cast<uint16_t>(run[2] + (code - run[0]));
            StoredToUnicode[code] = unicode;
            UnicodeToStored[unicode] = static_cast<uint16_t>(code);
        }
    }
    for (unsigned i = 0; i < 32768; ++i)
        StoredToUtf8Seq[i] = utf8Sequence(StoredToUnicode[0x8000 | i]);
    for (unsigned i = 0; i < Gb18030RangeCount; ++i) {
        const uint16_t* range = Gb18030Ranges + 3 * i;
        for (unsigned index = range[0]; index <= range[1]; ++index) {
            const unsigned unicode = range[2] + (index - range[0]);
            FourByteToUnicode[index] = static_cast<uint16_t>(unicode);
            // A character a pair holds is written as that pair; its
            // four-byte code still reads.
            if (UnicodeToStored[unicode] == 0)
                UnicodeToFourByte[unicode] = static_cast<uint16_t>(index + 1);
        }
    }
}

void expandTables() {
    for (unsigned i = 0; i < GbkPairCount; ++i) mapCode(GbkPairs[2 * i], GbkPairs[2 * i + 1]);
    for (unsigned i = 0; i < GbkRunCount; ++i) {
        const uint16_t* run = GbkRuns + 3 * i;
        for (unsigned g = run[0]; g <= run[1]; ++g)
            mapCode(static_cast<uint16_t>(g), static_cast<uint16_t>(run[2] + (g - run[0])));
    }
    for (unsigned i = 0; i < 32768; ++i) GbkToUtf8Seq[i] = utf8Sequence(GbkToUnicode[0x8000 | i]);
    expandStoredTables();
}

// The byte walk of the UTF-8 decoder: calls emit(gbk) with a byte below 0x80
// or a two-byte GBK code.
template <typename Emit>
inline void walkUtf8(const unsigned char* s, size_t len, Emit emit) {
    size_t i = 0;
    while (i < len) {
        unsigned b = s[i];
        unsigned cp;
        if (b < 0x80) {
            emit(b);
            ++i;
            continue;
        } else if (b < 0xC2) {
            ++i;
            continue;
        } else if (b < 0xE0) {
            if (len - i < 2) break;
            cp = (b & 0x1F) << 6 | (s[i + 1] & 0x3F);
            i += 2;
        } else if (b < 0xF0) {
            if (len - i < 3) break;
            cp = (b & 0x0F) << 12 | (s[i + 1] & 0x3F) << 6 | (s[i + 2] & 0x3F);
            i += 3;
        } else {
            i += 4;
            continue;
        }
        unsigned g = UnicodeToGbk[cp];
        if (g != 0) emit(g);
    }
}

// --- The stored form's rarer characters, off the table paths ---

// The code point of a four-byte code, 0 when it has none.
unsigned fourByteCodePoint(const unsigned char* p) {
    const unsigned index =
        ((p[0] - 0x81u) * 10 + (p[1] - 0x30u)) * 1260 + (p[2] - 0x81u) * 10 + (p[3] - 0x30u);
    if (index < BmpFourByteCodes) return FourByteToUnicode[index];
    if (index >= SupplementaryStart && index - SupplementaryStart <= HighestCodePoint - 0x10000)
        return 0x10000 + (index - SupplementaryStart);
    return 0;
}

// Writes the four-byte code of a character no pair holds to p; false when
// it has none (surrogates, code points above U+10FFFF, the few characters
// whose GB18030 pair means another character here).
bool fourByteCode(unsigned cp, unsigned char* p) {
    unsigned index;
    if (cp >= 0x10000) {
        if (cp > HighestCodePoint) return false;
        index = SupplementaryStart + (cp - 0x10000);
    } else {
        if (UnicodeToFourByte[cp] == 0) return false;
        index = UnicodeToFourByte[cp] - 1u;
    }
    p[3] = static_cast<unsigned char>(0x30 + index % 10);
    index /= 10;
    p[2] = static_cast<unsigned char>(0x81 + index % 126);
    index /= 126;
    p[1] = static_cast<unsigned char>(0x30 + index % 10);
    p[0] = static_cast<unsigned char>(0x81 + index / 10);
    return true;
}

// A character at p (available bytes left) that no pair of the tables maps:
// a four-byte code, an unmapped pair or a cut-off end. Sets cp (0 for
// nothing) and returns how many bytes it takes.
size_t readUnmapped(const unsigned char* p, size_t available, unsigned& cp) {
    const size_t length = gbkCharLength(reinterpret_cast<const char*>(p), available);
    if (length > available) {
        cp = 0;
        return available;
    }
    cp = length == 4 ? fourByteCodePoint(p) : 0;
    return length;
}

// The byte walk of the stored-form decoder: calls emit(code point) for every
// character; ASCII bytes come through as themselves.
template <typename Emit>
inline void walkStored(const unsigned char* s, size_t len, Emit emit) {
    size_t i = 0;
    while (i < len) {
        const unsigned b = s[i];
        if (b < 0x80) {
            emit(b);
            ++i;
            continue;
        }
        if (len - i >= 2) {
            const unsigned u = StoredToUnicode[b << 8 | s[i + 1]];
            if (u != 0) {
                emit(u);
                i += 2;
                continue;
            }
        }
        unsigned cp = 0;
        i += readUnmapped(s + i, len - i, cp);
        if (cp != 0) emit(cp);
    }
}

void putUtf8(unsigned char*& out, unsigned cp) {
    if (cp < 0x80) {
        *out++ = static_cast<unsigned char>(cp);
    } else if (cp < 0x800) {
        *out++ = static_cast<unsigned char>(0xC0 | cp >> 6);
        *out++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = static_cast<unsigned char>(0xE0 | cp >> 12);
        *out++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else {
        *out++ = static_cast<unsigned char>(0xF0 | cp >> 18);
        *out++ = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
        *out++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        *out++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    }
}

// A character no pair maps, at s, as UTF-8 at out (nothing for a byte
// sequence that is no character): the bytes it takes and where the next
// character goes. Kept out of line, as it is rare, and returning the output
// position rather than moving it through a reference, which would keep the
// loop's output pointer in memory.
struct Unmapped {
    size_t taken;
    unsigned char* out;
};
__attribute__((noinline)) Unmapped unmappedToUtf8(const unsigned char* s, size_t available,
                                                  unsigned char* out) {
    unsigned cp = 0;
    const size_t length = readUnmapped(s, available, cp);
    if (cp != 0) putUtf8(out, cp);
    return {length, out};
}

// Stored text to UTF-8 at out, which holds 1.5 * len + 1 bytes (a pair
// gives at most three bytes, a four-byte code at most four). Returns the
// length, the zero byte after it not counted.
size_t storedToUtf8(const unsigned char* s, size_t len, unsigned char* out) {
    unsigned char* const start = out;
    const unsigned char* const end = s + len;
    // The last byte is read on its own below, so that the loop, which
    // carries nearly all the text, never checks whether a pair is cut off.
    const unsigned char* const lastPairStart = len >= 2 ? end - 1 : s;
    while (s < lastPairStart) {
        const unsigned b = *s;
        if (b < 0x80) {
            *out++ = static_cast<unsigned char>(b);
            ++s;
            continue;
        }
        const uint32_t seq = StoredToUtf8Seq[(b - 0x80) << 8 | s[1]];
        if (__builtin_expect(seq == 0, 0)) {
            const Unmapped unmapped = unmappedToUtf8(s, static_cast<size_t>(end - s), out);
            s += unmapped.taken;
            out = unmapped.out;
            continue;
        }
        s += 2;
        // As in gbkToUtf8Buf: three bytes written, the length decides how
        // many count.
        out[0] = static_cast<unsigned char>(seq);
        out[1] = static_cast<unsigned char>(seq >> 8);
        out[2] = static_cast<unsigned char>(seq >> 16);
        out += seq >> 24;
    }
    // A last byte alone: ASCII, or a cut-off character that is dropped.
    if (s < end && *s < 0x80) *out++ = *s;
    *out = 0;
    return static_cast<size_t>(out - start);
}

// The code point of the UTF-8 sequence at s (available bytes left) and its
// length; length 0 when the bytes there are no UTF-8 (a stray continuation,
// an overlong form, a surrogate, a cut sequence, a lead byte past U+10FFFF).
size_t readUtf8(const unsigned char* s, size_t available, unsigned& cp) {
    const unsigned b = s[0];
    size_t length;
    unsigned lowest;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2, lowest = 0x80, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3, lowest = 0x800, cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4, lowest = 0x10000, cp = b & 0x07;
    } else {
        return 0;
    }
    if (available < length) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((s[k] & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (s[k] & 0x3F);
    }
    if (cp < lowest || cp > HighestCodePoint || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

// A character no pair maps as its four-byte code at o, in out's buffer,
// making room when the bytes still to come (`left`) might not fit; where
// the next character goes. Nothing for a character GB18030 has no code for.
// Kept out of line: it is rare, and inlined it slows the loop.
__attribute__((noinline)) unsigned char* putFourByteCode(unsigned cp, std::string& out,
                                                         unsigned char* o, size_t left) {
    unsigned char code[4];
    if (!fourByteCode(cp, code)) return o;
    size_t used = static_cast<size_t>(o - reinterpret_cast<unsigned char*>(&out[0]));
    if (used + 4 + left + 1 > out.size()) out.resize(out.size() + out.size() / 2 + 4);
    o = reinterpret_cast<unsigned char*>(&out[0]) + used;
    std::copy(code, code + 4, o);
    return o + 4;
}

// UTF-8 to stored text, written over `out`. Every character takes no more
// bytes stored than in UTF-8 but one without a pair from two or three UTF-8
// bytes; the room for its four-byte code is made when it comes.
void utf8ToStored(const unsigned char* s, size_t len, std::string& out) {
    out.resize(len + 1);
    unsigned char* o = reinterpret_cast<unsigned char*>(&out[0]);
    const unsigned char* const end = s + len;
    while (s < end) {
        const unsigned b = *s;
        if (b < 0x80) {
            *o++ = static_cast<unsigned char>(b);
            ++s;
            continue;
        }
        unsigned cp;
        // Chinese text is nearly all three-byte sequences: those first, all
        // but the lead bytes that may start an overlong form or a surrogate
        // (two continuation bytes: each is 10xxxxxx, so flipping its top bit
        // leaves it below 0x40).
        if (b >= 0xE1 && b <= 0xEF && b != 0xED && end - s >= 3 &&
            ((s[1] ^ 0x80u) | (s[2] ^ 0x80u)) < 0x40) {
            cp = (b & 0x0F) << 12 | (s[1] & 0x3F) << 6 | (s[2] & 0x3F);
            s += 3;
        } else {
            const size_t length = readUtf8(s, static_cast<size_t>(end - s), cp);
            if (length == 0) {
                ++s;
                continue;
            }
            s += length;
        }
        const unsigned pair = cp < 0x10000 ? UnicodeToStored[cp] : 0;
        if (__builtin_expect(pair != 0, 1)) {
            o[0] = static_cast<unsigned char>(pair >> 8);
            o[1] = static_cast<unsigned char>(pair);
            o += 2;
            continue;
        }
        o = putFourByteCode(cp, out, o, static_cast<size_t>(end - s));
    }
    out.resize(static_cast<size_t>(o - reinterpret_cast<unsigned char*>(&out[0])));
}

}  // namespace

void initCodeTables() { std::call_once(TablesBuilt, expandTables); }

const uint16_t* gbkToUnicodeTable() {
    initCodeTables();
    return GbkToUnicode;
}

const uint16_t* unicodeToGbkTable() {
    initCodeTables();
    return UnicodeToGbk;
}

int gbkToUtf8Buf(const char* src, size_t len, char** dst, size_t* outLen) {
    if (len == 0 || src == nullptr || dst == nullptr || *dst == nullptr || outLen == nullptr)
        return -1;
    initCodeTables();
    unsigned char* start = reinterpret_cast<unsigned char*>(*dst);
    unsigned char* out = start;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
    const unsigned char* end = s + len;
    while (s < end) {
        unsigned b = *s;
        if (b < 0x80) {
            *out++ = static_cast<unsigned char>(b);
            ++s;
            continue;
        }
        if (end - s < 2) break;  // a lead byte without its trail is dropped
        uint32_t seq = GbkToUtf8Seq[(b - 0x80) << 8 | s[1]];
        s += 2;
        // Always three bytes written, the length decides how many count: a
        // pair never yields more than the 1.5 bytes per input byte that the
        // buffer holds.
        out[0] = static_cast<unsigned char>(seq);
        out[1] = static_cast<unsigned char>(seq >> 8);
        out[2] = static_cast<unsigned char>(seq >> 16);
        out += seq >> 24;
    }
    *out = 0;
    *outLen = static_cast<size_t>(out - start);
    return 0;
}

int utf8ToGbkBuf(const char* src, size_t len, char** dst, size_t* outLen) {
    if (len == 0 || src == nullptr || dst == nullptr || *dst == nullptr || outLen == nullptr)
        return -1;
    initCodeTables();
    unsigned char* start = reinterpret_cast<unsigned char*>(*dst);
    unsigned char* out = start;
    walkUtf8(reinterpret_cast<const unsigned char*>(src), len, [&out](unsigned g) {
        if (g >= 0x100) *out++ = static_cast<unsigned char>(g >> 8);
        *out++ = static_cast<unsigned char>(g);
    });
    *out = 0;
    *outLen = static_cast<size_t>(out - start);
    return 0;
}

std::string gbkToUtf8(const std::string& gbk) {
    std::string utf8;
    gbkToUtf8(gbk, utf8);
    return utf8;
}

void gbkToUtf8(const std::string& gbk, std::string& utf8) {
    if (gbk.empty()) {
        utf8.clear();
        return;
    }
    initCodeTables();
    utf8.resize(gbk.size() + gbk.size() / 2 + 1);
    utf8.resize(storedToUtf8(reinterpret_cast<const unsigned char*>(gbk.data()), gbk.size(),
                             reinterpret_cast<unsigned char*>(&utf8[0])));
}

std::string utf8ToGbkString(const std::string& utf8) {
    std::string out;
    if (utf8.empty()) return out;
    initCodeTables();
    utf8ToStored(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size(), out);
    return out;
}

std::string wideToGbk(const wxString& wide) {
    initCodeTables();
    std::string out;
    out.reserve(wide.length() * 2);
    for (wxString::const_iterator it = wide.begin(); it != wide.end(); ++it) {
        const unsigned c = static_cast<unsigned>((*it).GetValue());
        if (c < 0x80) {
            out += static_cast<char>(c);
            continue;
        }
        const unsigned pair = c < 0x10000 ? UnicodeToStored[c] : 0;
        if (pair != 0) {
            out += static_cast<char>(pair >> 8);
            out += static_cast<char>(pair & 0xFF);
            continue;
        }
        unsigned char code[4];
        if (fourByteCode(c, code)) out.append(reinterpret_cast<const char*>(code), 4);
    }
    return out;
}

wxString gbkToWide(const std::string& gbk) {
    initCodeTables();
    std::wstring out;
    out.reserve(gbk.size());
    walkStored(reinterpret_cast<const unsigned char*>(gbk.data()), gbk.size(),
               [&out](unsigned u) { out += static_cast<wchar_t>(u); });
    return wxString(out);
}

std::string wideToPlainGbk(const wxString& wide) {
    std::string gbk = wideToGbk(wide);
    // Addresses are mostly ASCII, which plainGbk would only copy.
    if (std::all_of(gbk.begin(), gbk.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return gbk;
    return plainGbk(gbk);
}

std::string plainGbk(const std::string& gbk) {
    initCodeTables();
    const uint16_t* toUnicode = gbkToUnicodeTable();
    const auto isTrail = [](unsigned b) { return b >= 0x40 && b <= 0xFE && b != 0x7F; };
    std::string out;
    out.reserve(gbk.size());
    size_t i = 0;
    while (i < gbk.size()) {
        const size_t length = gbkCharLength(&gbk[i], gbk.size() - i);
        const size_t taken = std::min(length, gbk.size() - i);
        bool keep = length != 4;
        if (length == 2 && taken == 2) {
            // A well-formed pair GBK lacks came from a character only
            // GB18030 holds; malformed bytes stay as they always did.
            const auto lead = static_cast<unsigned char>(gbk[i]);
            const auto trail = static_cast<unsigned char>(gbk[i + 1]);
            if (lead >= 0x81 && lead <= 0xFE && isTrail(trail) && toUnicode[lead << 8 | trail] == 0)
                keep = false;
        }
        if (keep) out.append(gbk, i, taken);
        i += taken;
    }
    return out;
}
