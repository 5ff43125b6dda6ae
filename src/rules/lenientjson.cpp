#include "rules/lenientjson.h"

#include <cctype>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "text/utf8text.h"

using Json = nlohmann::json;

namespace {

// Objects and arrays nest at most this deep: reading recurses once per
// level, and option texts come from files anyone can share.
constexpr int MaxDepth = 512;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isOneOf(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }

// What ends an unquoted name or value, as Gson's lenient reader has it.
bool endsLiteral(char c) { return isOneOf(c, " \t\n\r\f/\\;#={}[]:,"); }

// What a backslash before c stands for, or '\0' when the escape is not a
// one-character one. A backslash before a line feed keeps the line feed.
char escapedCharacter(char c) {
    static const char from[] = "\"'\\/\nbfnrt";
    static const char to[] = "\"'\\/\n\b\f\n\r\t";
    return isOneOf(c, from) ? to[std::strchr(from, c) - from] : '\0';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool equalsIgnoringCase(const std::string& text, const char* word) {
    size_t i = 0;
    for (; word[i] != '\0'; ++i) {
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != word[i]) {
            return false;
        }
    }
    return i == text.size();
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, the only unquoted numbers;
// anything else unquoted ("01", "+1", ".5") is a string.
bool isJsonNumber(const std::string& text, bool& integral) {
    size_t i = 0;
    auto digits = [&]() {
        size_t start = i;
        while (i < text.size() && isDigit(text[i])) ++i;
        return i > start;
    };
    if (i < text.size() && text[i] == '-') ++i;
    if (i < text.size() && text[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    integral = true;
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (!digits()) return false;
        integral = false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (!digits()) return false;
        integral = false;
    }
    return i == text.size();
}

Json numberValue(const std::string& text, bool integral) {
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (integral) {
        long long signedValue = 0;
        if (std::from_chars(first, last, signedValue).ec == std::errc()) return signedValue;
        unsigned long long unsignedValue = 0;
        if (std::from_chars(first, last, unsignedValue).ec == std::errc()) return unsignedValue;
    }
    double value = 0;
    if (std::from_chars(first, last, value).ec == std::errc()) return value;
    // Out of range: overflow is an infinity, underflow a zero.
    bool negative = text[0] == '-';
    size_t exponent = text.find_first_of("eE");
    if (exponent != std::string::npos && text.compare(exponent + 1, 1, "-") == 0) {
        return negative ? -0.0 : 0.0;
    }
    double infinity = std::numeric_limits<double>::infinity();
    return negative ? -infinity : infinity;
}

// An unquoted value: true, false, null, a number, NaN or ±Infinity, or else
// the text itself.
Json literalValue(const std::string& text) {
    if (equalsIgnoringCase(text, "true")) return true;
    if (equalsIgnoringCase(text, "false")) return false;
    if (equalsIgnoringCase(text, "null")) return nullptr;
    if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (text == "Infinity" || text == "+Infinity") return std::numeric_limits<double>::infinity();
    if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
    bool integral = false;
    if (isJsonNumber(text, integral)) return numberValue(text, integral);
    return text;
}

class LenientReader {
public:
    explicit LenientReader(const std::string& text) : m_text(text) {}

    Json readDocument();

private:
    Json readValue(int depth);
    Json readObject(int depth);
    Json readArray(int depth);
    std::string readName();
    std::string readQuoted();
    void readEscape(std::string& out);
    uint32_t readHexUnit(size_t escapeStart);
    std::string readLiteral();
    void skipBlanks();
    void skipComment();

    bool atEnd() const { return m_pos >= m_text.size(); }
    char peek(size_t ahead = 0) const {
        return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : '\0';
    }
    [[noreturn]] void fail(size_t offset, const std::string& reason) const;

    const std::string& m_text;
    size_t m_pos = 0;
};

// The first value; whatever follows it is not read, as Gson's lenient reader
// stops after one value.
Json LenientReader::readDocument() {
    if (m_text.compare(0, 3, "\xEF\xBB\xBF") == 0) m_pos = 3;
    // The prefix some servers put before JSON to keep scripts from running it.
    if (m_text.compare(m_pos, 5, ")]}'\n") == 0) m_pos += 5;
    return readValue(0);
}

Json LenientReader::readValue(int depth) {
    skipBlanks();
    if (atEnd()) fail(m_pos, "missing value");
    char c = peek();
    if (c == '{' || c == '[') {
        if (depth >= MaxDepth) fail(m_pos, "nested too deeply");
        ++m_pos;
        return c == '{' ? readObject(depth + 1) : readArray(depth + 1);
    }
    if (c == '"' || c == '\'') return readQuoted();
    if (isOneOf(c, "}],;:=")) fail(m_pos, "missing value");
    if (endsLiteral(c)) fail(m_pos, std::string("unexpected '") + c + "'");
    return literalValue(readLiteral());
}

// After '{'. Pairs are separated by ',' or ';'; a name is followed by ':',
// '=' or '=>'. A repeated name keeps its last value.
Json LenientReader::readObject(int depth) {
    Json object = Json::object();
    skipBlanks();
    if (peek() == '}') {
        ++m_pos;
        return object;
    }
    for (;;) {
        skipBlanks();
        std::string name = readName();
        skipBlanks();
        if (peek() == ':') {
            ++m_pos;
        } else if (peek() == '=') {
            ++m_pos;
            if (peek() == '>') ++m_pos;
        } else {
            fail(m_pos, atEnd() ? "unterminated object" : "expected ':' after a name");
        }
        object[name] = readValue(depth);
        skipBlanks();
        if (atEnd()) fail(m_pos, "unterminated object");
        char c = m_text[m_pos++];
        if (c == '}') return object;
        if (c != ',' && c != ';') fail(m_pos - 1, "expected ',' or '}'");
    }
}

// After '['. Elements are separated by ',' or ';'; an element left out
// (",,", "[,", ",]") reads as null, as in Gson.
Json LenientReader::readArray(int depth) {
    Json array = Json::array();
    skipBlanks();
    if (peek() == ']') {
        ++m_pos;
        return array;
    }
    for (;;) {
        skipBlanks();
        char c = peek();
        if (!atEnd() && (c == ',' || c == ';' || c == ']')) {
            array.push_back(nullptr);
        } else {
            array.push_back(readValue(depth));
        }
        skipBlanks();
        if (atEnd()) fail(m_pos, "unterminated array");
        c = m_text[m_pos++];
        if (c == ']') return array;
        if (c != ',' && c != ';') fail(m_pos - 1, "expected ',' or ']'");
    }
}

std::string LenientReader::readName() {
    if (atEnd()) fail(m_pos, "unterminated object");
    char c = peek();
    if (c == '"' || c == '\'') return readQuoted();
    if (endsLiteral(c)) fail(m_pos, "expected a name");
    return readLiteral();
}

std::string LenientReader::readLiteral() {
    size_t start = m_pos;
    while (!atEnd() && !endsLiteral(peek())) ++m_pos;
    return m_text.substr(start, m_pos - start);
}

// A "…" or '…' string with JSON escapes and \'.
std::string LenientReader::readQuoted() {
    size_t start = m_pos;
    char quote = m_text[m_pos++];
    std::string value;
    for (;;) {
        if (atEnd()) fail(start, "unterminated string");
        char c = m_text[m_pos++];
        if (c == quote) return value;
        if (c == '\\') {
            readEscape(value);
        } else {
            value += c;
        }
    }
}

// After a backslash.
void LenientReader::readEscape(std::string& out) {
    if (atEnd()) fail(m_pos, "unterminated string");
    size_t start = m_pos - 1;
    char c = m_text[m_pos++];
    if (char simple = escapedCharacter(c)) {
        out += simple;
        return;
    }
    if (c != 'u') fail(start, std::string("bad escape '\\") + c + "'");
    uint32_t unit = readHexUnit(start);
    if (unit >= 0xD800 && unit <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
        size_t mark = m_pos;
        m_pos += 2;
        uint32_t low = readHexUnit(mark);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
            return;
        }
        m_pos = mark;
    }
    // A lone surrogate has no UTF-8 form.
    appendUtf8(out, unit >= 0xD800 && unit <= 0xDFFF ? 0xFFFD : unit);
}

// Four hex digits; an error points at the backslash that began the escape.
uint32_t LenientReader::readHexUnit(size_t escapeStart) {
    uint32_t unit = 0;
    for (int i = 0; i < 4; ++i) {
        char c = peek();
        uint32_t digit = 0;
        if (isDigit(c)) {
            digit = static_cast<uint32_t>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<uint32_t>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<uint32_t>(c - 'A' + 10);
        } else {
            fail(escapeStart, "bad \\u escape");
        }
        unit = unit * 16 + digit;
        ++m_pos;
    }
    return unit;
}

// White space and comments: "//…" and "#…" to the end of the line, "/*…*/".
void LenientReader::skipBlanks() {
    for (;;) {
        while (!atEnd() && isBlank(peek())) ++m_pos;
        bool comment = peek() == '#' || (peek() == '/' && (peek(1) == '/' || peek(1) == '*'));
        if (!comment) return;
        skipComment();
    }
}

void LenientReader::skipComment() {
    if (peek() == '/' && peek(1) == '*') {
        size_t end = m_text.find("*/", m_pos + 2);
        if (end == std::string::npos) fail(m_pos, "unterminated comment");
        m_pos = end + 2;
        return;
    }
    size_t end = m_text.find_first_of("\r\n", m_pos);
    m_pos = end == std::string::npos ? m_text.size() : end;
}

void LenientReader::fail(size_t offset, const std::string& reason) const {
    throw LenientJsonError("lenient JSON at byte " + std::to_string(offset) + ": " + reason);
}

}  // namespace

Json parseLenientJson(const std::string& text) { return LenientReader(text).readDocument(); }
