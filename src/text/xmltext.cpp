#include "text/xmltext.h"

#include <cstring>

#include "text/gbk.h"
#include "text/utf8text.h"

namespace {

int digitValue(char c, int base) {
    if (c >= '0' && c <= '9') return c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "&#123;" or "&#x7B;" at `amp`, naming a character XML allows.
bool isCharacterReference(const char* text, size_t size, size_t amp) {
    size_t i = amp + 1;
    if (i >= size || text[i] != '#') return false;
    ++i;
    int base = 10;
    if (i < size && text[i] == 'x') {
        base = 16;
        ++i;
    }
    unsigned long value = 0;
    size_t digits = 0;
    for (; i < size; ++i, ++digits) {
        int digit = digitValue(text[i], base);
        if (digit < 0) break;
        value = value * base + static_cast<unsigned long>(digit);
        if (value > 0x10FFFF) return false;
    }
    return digits > 0 && i < size && text[i] == ';' && isXmlChar(value);
}

bool isPredefinedEntity(const char* text, size_t size, size_t amp) {
    static const char* const names[] = {"amp;", "lt;", "gt;", "quot;", "apos;"};
    for (const char* name : names) {
        size_t length = std::strlen(name);
        if (size - amp - 1 >= length && std::memcmp(text + amp + 1, name, length) == 0) return true;
    }
    return false;
}

bool isForbiddenControl(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r'; }

// Bytes that need a look: markup, controls and the lead byte of U+FFFE/FFFF.
bool needsLook(unsigned char c) {
    return c == '<' || c == '>' || c == '&' || c < 0x20 || c == 0xEF;
}

// U+FFFE and U+FFFF in UTF-8.
bool isNonCharacterAt(const char* text, size_t size, size_t i) {
    return static_cast<unsigned char>(text[i]) == 0xEF && i + 2 < size &&
           static_cast<unsigned char>(text[i + 1]) == 0xBF &&
           (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xBE;
}

}  // namespace

bool isXmlChar(unsigned long cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
           (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

void appendXmlText(std::string& out, const char* utf8, size_t size) {
    size_t i = 0;
    while (i < size) {
        size_t run = i;
        while (run < size && !needsLook(static_cast<unsigned char>(utf8[run]))) ++run;
        out.append(utf8 + i, run - i);
        if (run == size) break;
        i = run;
        char c = utf8[i];
        if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '&') {
            bool kept = isPredefinedEntity(utf8, size, i) || isCharacterReference(utf8, size, i);
            out += kept ? "&" : "&amp;";
        } else if (isNonCharacterAt(utf8, size, i)) {
            i += 2;
        } else if (!isForbiddenControl(static_cast<unsigned char>(c))) {
            out += c;
        }
        ++i;
    }
}

void appendXmlTextFromGbk(std::string& out, const std::string& gbk, std::string& scratch) {
    gbkToUtf8(gbk, scratch);
    appendXmlText(out, scratch.data(), scratch.size());
}

std::string xmlText(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size() + utf8.size() / 8);
    appendXmlText(out, utf8.data(), utf8.size());
    return out;
}

std::string xmlTextFromGbk(const std::string& gbk) { return xmlText(gbkToUtf8(gbk)); }

std::string xmlTextFromWide(const wxString& wide) {
    std::string utf8;
    utf8.reserve(wide.length() * 3);
    for (wxString::const_iterator it = wide.begin(); it != wide.end(); ++it) {
        unsigned long cp = static_cast<unsigned long>((*it).GetValue());
        if (isXmlChar(cp)) appendUtf8(utf8, cp);
    }
    return xmlText(utf8);
}
