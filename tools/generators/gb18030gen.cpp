// Writes src/text/gb18030tables.cpp: what GB18030 adds to the program's GBK
// tables (src/text/gbktables.cpp), derived from the system's iconv "GB18030"
// converter:
//  - the two-byte codes GB18030 decodes and our GBK tables leave unmapped
//    (the user-defined areas, the euro sign, vertical forms ...), as runs;
//  - the four-byte codes of the Basic Multilingual Plane, as runs of linear
//    code index against code point (the standard's ranges).
// Codes above U+FFFF follow from a formula and need no table.
//
// glibc leaves out the 18 four-byte codes whose characters GB18030-2022 moved
// to two-byte codes (U+9FB4-9FBB, U+FE10-FE19); the standard's linear ranges
// run through them, so a gap that continues the range on both sides is
// filled as GB18030-2005 fills it.
//
// Usage: gb18030gen > src/text/gb18030tables.cpp

#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "text/gbktables.h"

namespace {

constexpr unsigned BmpFourByteCodes = 39420;  // 0x81308130 .. 0x8431A439

// Decodes `size` bytes with iconv; returns the code point, or 0 when iconv
// does not decode them to exactly one character.
unsigned decodeWithIconv(iconv_t cd, const unsigned char* bytes, size_t size) {
    char in[4];
    for (size_t i = 0; i < size; ++i) in[i] = static_cast<char>(bytes[i]);
    unsigned char out[8];
    char* inPtr = in;
    char* outPtr = reinterpret_cast<char*>(out);
    size_t inLeft = size;
    size_t outLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1)) return 0;
    if (inLeft != 0 || sizeof out - outLeft != 4) return 0;
    return out[0] | out[1] << 8 | out[2] << 16 | static_cast<unsigned>(out[3]) << 24;
}

// The program's GBK mapping, from its checked-in compact form.
std::map<uint16_t, uint16_t> gbkMapping() {
    std::map<uint16_t, uint16_t> map;
    for (unsigned i = 0; i < GbkPairCount; ++i) map[GbkPairs[2 * i]] = GbkPairs[2 * i + 1];
    for (unsigned i = 0; i < GbkRunCount; ++i) {
        const uint16_t* run = GbkRuns + 3 * i;
        for (unsigned g = run[0]; g <= run[1]; ++g)
            map[static_cast<uint16_t>(g)] = static_cast<uint16_t>(run[2] + (g - run[0]));
    }
    return map;
}

struct Run {
    unsigned first;
    unsigned last;
    unsigned firstUnicode;
};

// Joins (code, code point) entries, ordered by code, into runs whose code
// points rise with the code.
std::vector<Run> runsOf(const std::map<unsigned, unsigned>& entries) {
    std::vector<Run> runs;
    for (const auto& [code, unicode] : entries) {
        if (!runs.empty() && runs.back().last + 1 == code &&
            runs.back().firstUnicode + (code - runs.back().first) == unicode)
            runs.back().last = code;
        else
            runs.push_back({code, code, unicode});
    }
    return runs;
}

void printRuns(const char* name, const std::vector<Run>& runs) {
    std::printf("const uint16_t %s[%zu] = {", name, runs.size() * 3);
    for (size_t i = 0; i < runs.size(); ++i)
        std::printf("%s0x%04X, 0x%04X, 0x%04X,", i % 4 == 0 ? "\n    " : " ", runs[i].first,
                    runs[i].last, runs[i].firstUnicode);
    std::printf("\n};\n");
}

}  // namespace

int main() {
    iconv_t cd = iconv_open("UTF-32LE", "GB18030");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::perror("iconv_open");
        return 1;
    }
    const std::map<uint16_t, uint16_t> gbk = gbkMapping();
    std::set<unsigned> gbkUnicode;
    for (const auto& entry : gbk) gbkUnicode.insert(entry.second);

    // Two-byte codes our tables leave unmapped. One whose character our
    // tables hold at another code would give it two codes; there is none,
    // and the generator refuses to write one.
    std::map<unsigned, unsigned> twoByte;
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
        for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
            const unsigned code = lead << 8 | trail;
            if (trail == 0x7F || gbk.count(static_cast<uint16_t>(code))) continue;
            const unsigned char bytes[2] = {static_cast<unsigned char>(lead),
                                            static_cast<unsigned char>(trail)};
            const unsigned u = decodeWithIconv(cd, bytes, 2);
            if (u == 0) continue;
            if (u > 0xFFFF || gbkUnicode.count(u)) {
                std::fprintf(stderr, "gb18030gen: %04X gives U+%04X, already held\n", code, u);
                return 1;
            }
            twoByte[code] = u;
        }
    }

    // Four-byte codes of the BMP by linear index.
    std::map<unsigned, unsigned> fourByte;
    for (unsigned index = 0; index < BmpFourByteCodes; ++index) {
        const unsigned char bytes[4] = {
            static_cast<unsigned char>(0x81 + index / 12600),
            static_cast<unsigned char>(0x30 + index / 1260 % 10),
            static_cast<unsigned char>(0x81 + index / 10 % 126),
            static_cast<unsigned char>(0x30 + index % 10)};
        const unsigned u = decodeWithIconv(cd, bytes, 4);
        if (u != 0 && u <= 0xFFFF) fourByte[index] = u;
    }
    iconv_close(cd);

    // Fill the gaps that continue a range on both sides, with code points
    // no code decodes to.
    std::set<unsigned> decoded;
    for (const auto& entry : fourByte) decoded.insert(entry.second);
    std::vector<Run> ranges = runsOf(fourByte);
    std::vector<Run> filled;
    for (const Run& r : ranges) {
        if (!filled.empty()) {
            Run& before = filled.back();
            const unsigned gap = r.first - before.last - 1;
            bool continues = gap > 0 && r.firstUnicode - (before.firstUnicode + before.last -
                                                          before.first) == gap + 1;
            for (unsigned k = 1; continues && k <= gap; ++k)
                continues = !decoded.count(before.firstUnicode + before.last - before.first + k);
            if (continues) {
                std::fprintf(stderr, "gb18030gen: filled %u codes from index %u (U+%04X)\n", gap,
                             before.last + 1,
                             before.firstUnicode + before.last - before.first + 1);
                before.last = r.last;
                continue;
            }
        }
        filled.push_back(r);
    }
    std::vector<Run> twoByteRuns = runsOf(twoByte);
    std::printf("// Generated by tools/gb18030gen from glibc iconv \"GB18030\"; do not edit.\n");
    std::printf("// %zu two-byte codes in %zu runs; %zu four-byte ranges.\n\n", twoByte.size(),
                twoByteRuns.size(), filled.size());
    std::printf("#include \"gb18030tables.h\"\n\n");
    std::printf("const unsigned Gb18030TwoByteRunCount = %zu;\n", twoByteRuns.size());
    std::printf("const unsigned Gb18030RangeCount = %zu;\n\n", filled.size());
    std::printf("// (first code, last code, code point of the first) runs.\n");
    printRuns("Gb18030TwoByteRuns", twoByteRuns);
    std::printf("\n// (first index, last index, code point of the first) ranges.\n");
    printRuns("Gb18030Ranges", filled);
    std::fprintf(stderr, "gb18030gen: %zu two-byte codes in %zu runs, %zu four-byte ranges\n",
                 twoByte.size(), twoByteRuns.size(), filled.size());
    return 0;
}
