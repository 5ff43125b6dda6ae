#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class wxString;

// GBK <-> Unicode conversion with the program's own tables.
//
// Every narrow string of book text the program keeps (task fields, site and
// source names, chapter titles and texts, search hits) is GBK extended by
// GB18030, so that no character is lost on the way:
//  - every byte sequence the GBK tables map (ASCII, 21,874 pairs) means what
//    it always meant, so every file written before reads as it did;
//  - a pair the GBK tables leave unmapped means what GB18030 makes of it
//    (user-defined areas, the euro sign, vertical forms);
//  - any other character is its GB18030 four-byte code: b1 0x81-0xFE,
//    b2 '0'-'9', b3 0x81-0xFE, b4 '0'-'9' (src/text/gb18030tables.cpp for the
//    Basic Multilingual Plane, a linear count from 0x90308130 above it).
// Lost are only the 78 characters whose GB18030 code is a pair that means
// another character here (U+01F9 and U+1E3F, whose pairs the GBK tables give
// to U+E7C8 and U+E7C7; 66 CJK radicals and ideographs at FE50-FEA0, given
// to the Private Use codes from U+E815; U+E78D-E796, whose pairs GB18030
// itself now gives to the vertical forms U+FE10-FE19), surrogates and bytes
// that are no UTF-8.
//
// Whatever walks such text byte by byte must step whole characters: the
// second and fourth bytes of a four-byte code are ASCII digits.

// Expands the compact mappings into the lookup tables. Safe to call from
// several threads at once; the tables are filled exactly once.
void initCodeTables();

// The expanded GBK tables (initCodeTables is called first). Entry 0 =
// unmapped.
const uint16_t* gbkToUnicodeTable();
const uint16_t* unicodeToGbkTable();

// Plain GBK, exactly as the GBK tables map it, for bytes that must be
// nothing else.
//
// Converts len bytes of GBK at src to UTF-8 in *dst (which must hold at least
// 1.5 * len + 1 bytes), terminated by a zero byte; stores the length without
// the terminator in *outLen. Unmapped pairs and a trailing lead byte are
// dropped. Returns 0, or -1 without writing when len is 0 or a pointer is null.
int gbkToUtf8Buf(const char* src, size_t len, char** dst, size_t* outLen);

// Converts len bytes of UTF-8 at src to GBK in *dst (len + 1 bytes suffice).
// Characters without a GBK code, malformed bytes and characters outside the
// Basic Multilingual Plane are dropped; a truncated sequence ends the
// conversion. Results as for gbkToUtf8Buf.
int utf8ToGbkBuf(const char* src, size_t len, char** dst, size_t* outLen);

// The stored form (GBK extended by GB18030, above) and UTF-8.
//
// Stored text to UTF-8: unmapped pairs, four-byte codes outside GB18030's
// ranges and a character cut off at the end are dropped. The second form
// writes into `utf8`, reusing its room.
std::string gbkToUtf8(const std::string& gbk);
void gbkToUtf8(const std::string& gbk, std::string& utf8);
// UTF-8 to stored text: bytes that are no UTF-8 (and surrogates) are
// dropped.
std::string utf8ToGbkString(const std::string& utf8);

// The same between the stored form and wide text.
std::string wideToGbk(const wxString& wide);
wxString gbkToWide(const std::string& gbk);

// The stored text as plain GBK, the bytes a GBK book has always held: four-
// byte codes (also one cut off at the end) and well-formed pairs the GBK
// tables leave unmapped (characters only GB18030 holds) left out, every
// other byte as it is.
std::string plainGbk(const std::string& gbk);
// Wide text as plain GBK, for what goes to a site exactly as GBK always went
// (search keywords): characters GBK lacks are left out.
std::string wideToPlainGbk(const wxString& wide);

// How many bytes the character at text[0] of stored text takes, where
// `size` (at least 1) bytes are left: 1 for ASCII, 4 for a four-byte code,
// 2 for any other byte from 0x80 up and the byte after it. More than `size`
// when the text ends inside the character; a text that ends in a lead byte
// and a digit, or those and a further lead byte, ends inside a four-byte
// code.
inline size_t gbkCharLength(const char* text, size_t size) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const auto isLead = [](unsigned b) { return b >= 0x81 && b <= 0xFE; };
    const auto isDigit = [](unsigned b) { return b >= 0x30 && b <= 0x39; };
    if (p[0] < 0x80) return 1;
    if (size >= 2 && isLead(p[0]) && isDigit(p[1]) &&
        (size == 2 || (isLead(p[2]) && (size == 3 || isDigit(p[3])))))
        return 4;
    return 2;
}
