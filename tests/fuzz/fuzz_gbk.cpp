// The GBK <-> UTF-8 converters over any bytes, into buffers of exactly the
// documented size (so that AddressSanitizer sees a single byte too many):
//  - GBK -> UTF-8 gives well-formed UTF-8 of at most 1.5 * len bytes;
//  - UTF-8 -> GBK gives at most len bytes of GBK whose every pair is mapped;
//  - GBK -> UTF-8 -> GBK is the identity on mapped text (the input reduced
//    to its ASCII bytes and mapped pairs).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzzsupport.h"
#include "text/gbk.h"

namespace {

using Converter = int (*)(const char*, size_t, char**, size_t*);

// Converts through a heap buffer of exactly `capacity` bytes.
std::string convert(Converter converter, const std::string& in, size_t capacity) {
    std::unique_ptr<char[]> buffer(new char[capacity]);
    char* dst = buffer.get();
    size_t length = 0;
    const int rc = converter(in.data(), in.size(), &dst, &length);
    if (in.empty()) {
        FUZZ_CHECK(rc == -1);
        return std::string();
    }
    FUZZ_CHECK(rc == 0);
    FUZZ_CHECK(length < capacity);
    FUZZ_CHECK(dst[length] == '\0');
    return std::string(dst, length);
}

std::string gbkToUtf8Exact(const std::string& gbk) {
    return convert(gbkToUtf8Buf, gbk, gbk.size() + gbk.size() / 2 + 1);
}

std::string utf8ToGbkExact(const std::string& utf8) {
    return convert(utf8ToGbkBuf, utf8, utf8.size() + 1);
}

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Well-formed UTF-8 of Basic Multilingual Plane characters (what GBK holds),
// no surrogates, shortest forms only.
bool isWellFormedBmpUtf8(const std::string& s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    for (size_t i = 0; i < n;) {
        const unsigned b = p[i];
        if (b < 0x80) {
            ++i;
        } else if (b >= 0xC2 && b < 0xE0) {
            if (i + 1 >= n || !isContinuation(p[i + 1])) return false;
            i += 2;
        } else if (b >= 0xE0 && b < 0xF0) {
            if (i + 2 >= n || !isContinuation(p[i + 1]) || !isContinuation(p[i + 2]))
                return false;
            const unsigned cp = (b & 0x0F) << 12 | (p[i + 1] & 0x3F) << 6 | (p[i + 2] & 0x3F);
            if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
            i += 3;
        } else {
            return false;
        }
    }
    return true;
}

// Every byte from 0x80 up starts a pair that the table maps.
bool isMappedGbk(const std::string& s) {
    const uint16_t* table = gbkToUnicodeTable();
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (size_t i = 0; i < s.size();) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        if (i + 1 >= s.size() || table[p[i] << 8 | p[i + 1]] == 0) return false;
        i += 2;
    }
    return true;
}

// The input's ASCII bytes and mapped pairs, in order; the rest dropped.
std::string mappedPart(const std::string& s) {
    const uint16_t* table = gbkToUnicodeTable();
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::string out;
    for (size_t i = 0; i < s.size();) {
        if (p[i] < 0x80) {
            out += s[i++];
        } else if (i + 1 < s.size() && table[p[i] << 8 | p[i + 1]] != 0) {
            out.append(s, i, 2);
            i += 2;
        } else {
            ++i;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = bytesOf(data, size);

    const std::string utf8 = gbkToUtf8Exact(input);
    FUZZ_CHECK(isWellFormedBmpUtf8(utf8));

    const std::string gbk = utf8ToGbkExact(input);
    FUZZ_CHECK(isMappedGbk(gbk));

    const std::string mapped = mappedPart(input);
    FUZZ_CHECK(utf8ToGbkExact(gbkToUtf8Exact(mapped)) == mapped);
    return 0;
}
