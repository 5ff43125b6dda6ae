#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class wxString;

// GBK <-> Unicode conversion with the program's own tables. Every narrow
// string of book text in the program is GBK; these are the only converters
// between it and UTF-8 or wide strings.

// Expands the compact mapping into the two 65,536-entry tables. Safe to call
// from several threads at once; the tables are filled exactly once.
void initCodeTables();

// The expanded tables (initCodeTables is called first). Entry 0 = unmapped.
const uint16_t* gbkToUnicodeTable();
const uint16_t* unicodeToGbkTable();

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

// String forms of the two converters.
std::string gbkToUtf8(const std::string& gbk);
std::string utf8ToGbkString(const std::string& utf8);

// The program's narrow code page: wide text <-> GBK bytes. ASCII passes
// through; a code point without a GBK code is dropped; an unmapped or
// truncated GBK pair is dropped.
std::string wideToGbk(const wxString& wide);
wxString gbkToWide(const std::string& gbk);
