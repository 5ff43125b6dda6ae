#include "gbk.h"

#include <mutex>
#include <vector>

#include <wx/string.h>

#include "gbktables.h"

namespace {

uint16_t GbkToUnicode[65536];
uint16_t UnicodeToGbk[65536];
// The UTF-8 form of every double-byte code, ready to copy: bytes 0-2 in the
// low 24 bits (first byte lowest), the length in the top 8 (0 = unmapped).
// Indexed by the code's low 15 bits.
uint32_t GbkToUtf8Seq[32768];
std::once_flag TablesBuilt;

void mapCode(uint16_t gbk, uint16_t unicode) {
    GbkToUnicode[gbk] = unicode;
    UnicodeToGbk[unicode] = gbk;
}

uint32_t utf8Sequence(unsigned u) {
    if (u == 0) return 0;
    if (u < 0x80) return 1u << 24 | u;
    if (u < 0x800) return 2u << 24 | (0xC0 | u >> 6) | (0x80 | (u & 0x3F)) << 8;
    return 3u << 24 | (0xE0 | u >> 12) | (0x80 | ((u >> 6) & 0x3F)) << 8 | (0x80 | (u & 0x3F)) << 16;
}

void expandTables() {
    for (unsigned i = 0; i < GbkPairCount; ++i) mapCode(GbkPairs[2 * i], GbkPairs[2 * i + 1]);
    for (unsigned i = 0; i < GbkRunCount; ++i) {
        const uint16_t* run = GbkRuns + 3 * i;
        for (unsigned g = run[0]; g <= run[1]; ++g)
            mapCode(static_cast<uint16_t>(g), static_cast<uint16_t>(run[2] + (g - run[0])));
    }
    for (unsigned i = 0; i < 32768; ++i) GbkToUtf8Seq[i] = utf8Sequence(GbkToUnicode[0x8000 | i]);
}

// The byte walk of the GBK decoder: calls emit(unicode) for every mapped
// character; ASCII bytes come through as themselves.
template <typename Emit>
inline void walkGbk(const unsigned char* src, size_t len, Emit emit) {
    unsigned lead = 0;
    for (size_t i = 0; i < len; ++i) {
        unsigned b = src[i];
        if (lead != 0) {
            unsigned u = GbkToUnicode[lead << 8 | b];
            lead = 0;
            if (u != 0) emit(u);
        } else if (b < 0x80) {
            emit(b);
        } else {
            lead = b;
        }
    }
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
    if (gbk.empty()) return std::string();
    std::string out(gbk.size() + gbk.size() / 2 + 1, '\0');
    char* buf = &out[0];
    size_t n = 0;
    gbkToUtf8Buf(gbk.data(), gbk.size(), &buf, &n);
    out.resize(n);
    return out;
}

std::string utf8ToGbkString(const std::string& utf8) {
    if (utf8.empty()) return std::string();
    std::string out(utf8.size() + 1, '\0');
    char* buf = &out[0];
    size_t n = 0;
    utf8ToGbkBuf(utf8.data(), utf8.size(), &buf, &n);
    out.resize(n);
    return out;
}

std::string wideToGbk(const wxString& wide) {
    initCodeTables();
    std::string out;
    out.reserve(wide.length() * 2);
    for (wxString::const_iterator it = wide.begin(); it != wide.end(); ++it) {
        wxUniChar::value_type c = (*it).GetValue();
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c <= 0xFFFF) {
            uint16_t g = UnicodeToGbk[c];
            if (g != 0) {
                out += static_cast<char>(g >> 8);
                out += static_cast<char>(g & 0xFF);
            }
        }
    }
    return out;
}

wxString gbkToWide(const std::string& gbk) {
    initCodeTables();
    std::wstring out;
    out.reserve(gbk.size());
    walkGbk(reinterpret_cast<const unsigned char*>(gbk.data()), gbk.size(),
            [&out](unsigned u) { out += static_cast<wchar_t>(u); });
    return wxString(out);
}
