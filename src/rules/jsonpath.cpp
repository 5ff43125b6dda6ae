#include "rules/jsonpath.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "rules/javaregex.h"
#include "text/utf8text.h"

using Json = nlohmann::json;

namespace {

// Parentheses, '!' and filters inside a filter's paths nest at most this
// deep: parsing and evaluating recurse once per level, and a rule is text
// from the network.
constexpr int MaxFilterNesting = 64;
// A step stops adding values past this many, so that chained deep scans of a
// large document cannot multiply without bound.
constexpr size_t MaxSelected = size_t{1} << 20;

using Nodes = std::vector<const Json*>;

struct Filter;

enum class StepKind { Names, Wildcard, Indexes, Slice, Filter };

struct Step {
    StepKind kind = StepKind::Names;
    bool deep = false;  // applies to the node and to every value below it
    std::vector<std::string> names;
    std::vector<long long> indexes;
    std::optional<long long> sliceStart;
    std::optional<long long> sliceEnd;
    std::shared_ptr<const Filter> filter;
};

// A path as steps, run from the root ($) or from the value a filter tests
// (@), possibly ending in length().
struct Program {
    bool fromCurrent = false;
    std::vector<Step> steps;
    bool endsInLength = false;
};

enum class Compare { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual, Matches };

// A path, or (without one) a literal.
struct Operand {
    std::optional<Program> path;
    Json literal;
};

struct Filter {
    enum class Kind { AnyOf, AllOf, Not, Test, Comparison };
    Kind kind = Kind::Test;
    std::vector<Filter> parts;  // AnyOf, AllOf; Not has one
    Operand left;               // Test, Comparison
    Compare op = Compare::Equal;
    Operand right;         // Comparison other than Matches
    std::optional<JavaRegex> pattern;  // Matches
};

bool isDefinite(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        if (step.deep || step.names.size() > 1 || step.indexes.size() > 1) return false;
        if (step.kind != StepKind::Names && step.kind != StepKind::Indexes) return false;
    }
    return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// What a backslash before c stands for: a JSON escape, or c itself.
char escapedCharacter(char c) {
    static const char from[] = "bfnrt";
    static const char to[] = "\b\f\n\r\t";
    const char* found = c != '\0' ? std::strchr(from, c) : nullptr;
    return found ? to[found - from] : c;
}

// String length as Java counts it (UTF-16 code units), which is what rules
// written against Jayway expect from length().
long long utf16Length(const std::string& utf8) {
    long long units = 0;
    for (char c : utf8) {
        auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80) ++units;
        if (byte >= 0xF0) ++units;  // a character beyond the BMP takes two
    }
    return units;
}

class PathParser {
public:
    explicit PathParser(std::string text) : m_text(std::move(text)) {}

    Program parseWhole();

private:
    void parseSteps(Program& program, int nesting, bool inFilter);
    void parseMember(Program& program, bool deep, int nesting, bool inFilter);
    Step parseBracket(int nesting);
    void parseNumericBracket(Step& step);
    std::string parseName(bool inFilter);
    std::string parseQuoted();
    uint32_t parseHex4();
    long long parseInteger();

    Filter parseAnyOf(int nesting);
    Filter parseAllOf(int nesting);
    Filter parseUnary(int nesting);
    Filter parseComparison(int nesting);
    std::optional<Compare> parseOperator();
    Operand parseOperand(int nesting);
    Json parseNumberLiteral();
    JavaRegex parseRegex();
    int deeper(int nesting) const;

    bool atEnd() const { return m_pos >= m_text.size(); }
    char peek(size_t ahead = 0) const {
        return m_pos + ahead < m_text.size() ? m_text[m_pos + ahead] : '\0';
    }
    bool take(char c);
    bool take(const char* word);
    void expect(char c);
    void skipSpaces();
    [[noreturn]] void fail(const std::string& reason) const;

    std::string m_text;
    size_t m_pos = 0;
};

Program PathParser::parseWhole() {
    size_t first = 0;
    size_t last = m_text.size();
    while (first < last && isSpace(m_text[first])) ++first;
    while (last > first && isSpace(m_text[last - 1])) --last;
    m_text = m_text.substr(first, last - first);
    if (m_text.empty()) fail("the path is empty");

    Program program;
    char start = m_text[0];
    if (start == '$' || start == '@') {
        m_pos = 1;
    } else if (start != '.' && start != '[') {
        parseMember(program, false, 0, false);  // Jayway reads "a.b" as "$.a.b"
    }
    parseSteps(program, 0, false);
    return program;
}

void PathParser::parseSteps(Program& program, int nesting, bool inFilter) {
    while (!atEnd()) {
        char c = peek();
        if (c != '.' && c != '[') {
            if (inFilter) return;  // the operand ends here
            fail(std::string("unexpected '") + c + "'");
        }
        if (program.endsInLength) fail("length() must end the path");
        ++m_pos;
        if (c == '[') {
            program.steps.push_back(parseBracket(nesting));
        } else {
            parseMember(program, take('.'), nesting, inFilter);
        }
    }
}

// What follows '.' or '..': a name, '*', a bracket (".[*]" is tolerated) or
// a function.
void PathParser::parseMember(Program& program, bool deep, int nesting, bool inFilter) {
    if (take('[')) {
        Step step = parseBracket(nesting);
        step.deep = deep;
        program.steps.push_back(std::move(step));
        return;
    }
    Step step;
    step.deep = deep;
    if (take('*')) {
        step.kind = StepKind::Wildcard;
        program.steps.push_back(std::move(step));
        return;
    }
    std::string name = parseName(inFilter);
    if (take('(')) {
        if (!take(')')) fail("functions take no arguments");
        if (name != "length" && name != "size") fail("unsupported function '" + name + "()'");
        if (deep) fail("a function cannot follow '..'");
        program.endsInLength = true;
        return;
    }
    step.names.push_back(std::move(name));
    program.steps.push_back(std::move(step));
}

std::string PathParser::parseName(bool inFilter) {
    size_t start = m_pos;
    while (!atEnd()) {
        char c = peek();
        if (c == '.' || c == '[' || c == ']' || c == '(' || c == ')' || isSpace(c)) break;
        if (inFilter && std::string("=!<>&|,'\"~").find(c) != std::string::npos) break;
        ++m_pos;
    }
    if (m_pos == start) fail(atEnd() ? "a name is missing at the end" : "a name is missing");
    return m_text.substr(start, m_pos - start);
}

// After '['.
Step PathParser::parseBracket(int nesting) {
    skipSpaces();
    Step step;
    char c = peek();
    if (atEnd()) {
        fail("unclosed '['");
    } else if (take('*')) {
        step.kind = StepKind::Wildcard;
    } else if (c == '\'' || c == '"') {
        step.names.push_back(parseQuoted());
        for (skipSpaces(); take(','); skipSpaces()) {
            skipSpaces();
            if (peek() != '\'' && peek() != '"') fail("expected a quoted name after ','");
            step.names.push_back(parseQuoted());
        }
    } else if (take('?')) {
        skipSpaces();
        expect('(');
        step.kind = StepKind::Filter;
        step.filter = std::make_shared<const Filter>(parseAnyOf(deeper(nesting)));
        skipSpaces();
        expect(')');
    } else if (c == '-' || c == ':' || isDigit(c)) {
        parseNumericBracket(step);
    } else {
        fail("expected a quoted name, an index, a slice, '*' or a filter after '['");
    }
    skipSpaces();
    if (atEnd()) fail("unclosed '['");
    expect(']');
    return step;
}

// An index, indexes "a,b" or a slice "start:end" with either end optional.
void PathParser::parseNumericBracket(Step& step) {
    std::optional<long long> first;
    if (peek() != ':') first = parseInteger();
    skipSpaces();
    if (take(':')) {
        step.kind = StepKind::Slice;
        step.sliceStart = first;
        skipSpaces();
        if (peek() == '-' || isDigit(peek())) step.sliceEnd = parseInteger();
        skipSpaces();
        if (peek() == ':') fail("slice steps are not supported");
        return;
    }
    step.kind = StepKind::Indexes;
    step.indexes.push_back(*first);
    for (skipSpaces(); take(','); skipSpaces()) {
        skipSpaces();
        step.indexes.push_back(parseInteger());
    }
}

long long PathParser::parseInteger() {
    bool negative = take('-');
    if (!isDigit(peek())) fail("expected a number");
    long long value = 0;
    while (isDigit(peek())) {
        int digit = peek() - '0';
        if (value > (std::numeric_limits<long long>::max() - digit) / 10) {
            fail("the number is too large");
        }
        value = value * 10 + digit;
        ++m_pos;
    }
    return negative ? -value : value;
}

// A '…' or "…" string with JSON escapes (and \'); any other escaped
// character stands for itself.
std::string PathParser::parseQuoted() {
    char quote = m_text[m_pos++];
    std::string value;
    for (;;) {
        if (atEnd()) fail("unterminated string");
        char c = m_text[m_pos++];
        if (c == quote) return value;
        if (c != '\\') {
            value += c;
            continue;
        }
        if (atEnd()) fail("unterminated string");
        char escaped = m_text[m_pos++];
        if (escaped == 'u') {
            appendUtf8(value, parseHex4());
        } else {
            value += escapedCharacter(escaped);
        }
    }
}

// The four hex digits after "\u"; a surrogate pair joins into one
// character, a lone surrogate reads as U+FFFD.
uint32_t PathParser::parseHex4() {
    auto readUnit = [this]() {
        uint32_t unit = 0;
        for (int i = 0; i < 4; ++i) {
            char c = peek();
            uint32_t digit;
            if (isDigit(c)) {
                digit = static_cast<uint32_t>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                digit = static_cast<uint32_t>(c - 'a' + 10);
            } else if (c >= 'A' && c <= 'F') {
                digit = static_cast<uint32_t>(c - 'A' + 10);
            } else {
                fail("\\u needs four hex digits");
            }
            unit = unit * 16 + digit;
            ++m_pos;
        }
        return unit;
    };
    uint32_t unit = readUnit();
    if (unit < 0xD800 || unit > 0xDFFF) return unit;
    if (unit <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
        size_t mark = m_pos;
        m_pos += 2;
        uint32_t low = readUnit();
        if (low >= 0xDC00 && low <= 0xDFFF)
            return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        m_pos = mark;
    }
    return 0xFFFD;
}

int PathParser::deeper(int nesting) const {
    if (nesting >= MaxFilterNesting) fail("the filter is nested too deeply");
    return nesting + 1;
}

Filter PathParser::parseAnyOf(int nesting) {
    Filter first = parseAllOf(nesting);
    skipSpaces();
    if (peek() != '|' || peek(1) != '|') return first;
    Filter any;
    any.kind = Filter::Kind::AnyOf;
    any.parts.push_back(std::move(first));
    for (skipSpaces(); take("||"); skipSpaces()) any.parts.push_back(parseAllOf(nesting));
    return any;
}

Filter PathParser::parseAllOf(int nesting) {
    Filter first = parseUnary(nesting);
    skipSpaces();
    if (peek() != '&' || peek(1) != '&') return first;
    Filter all;
    all.kind = Filter::Kind::AllOf;
    all.parts.push_back(std::move(first));
    for (skipSpaces(); take("&&"); skipSpaces()) all.parts.push_back(parseUnary(nesting));
    return all;
}

Filter PathParser::parseUnary(int nesting) {
    skipSpaces();
    if (peek() == '!' && peek(1) != '=') {
        ++m_pos;
        Filter negation;
        negation.kind = Filter::Kind::Not;
        negation.parts.push_back(parseUnary(deeper(nesting)));
        return negation;
    }
    if (take('(')) {
        Filter inner = parseAnyOf(deeper(nesting));
        skipSpaces();
        expect(')');
        return inner;
    }
    return parseComparison(nesting);
}

Filter PathParser::parseComparison(int nesting) {
    Filter filter;
    filter.left = parseOperand(nesting);
    skipSpaces();
    std::optional<Compare> op = parseOperator();
    if (!op) return filter;  // a test: the path selects something
    filter.kind = Filter::Kind::Comparison;
    filter.op = *op;
    skipSpaces();
    if (*op == Compare::Matches) {
        filter.pattern = parseRegex();
    } else {
        filter.right = parseOperand(nesting);
    }
    return filter;
}

std::optional<Compare> PathParser::parseOperator() {
    if (take("==")) return Compare::Equal;
    if (take("!=")) return Compare::NotEqual;
    if (take("<=")) return Compare::LessEqual;
    if (take(">=")) return Compare::GreaterEqual;
    if (take("=~")) return Compare::Matches;
    if (take('<')) return Compare::Less;
    if (take('>')) return Compare::Greater;
    char c = peek();
    if (atEnd() || c == ')' || c == '&' || c == '|') return std::nullopt;
    if (c == '=') fail("'=' compares only as '=='");
    size_t end = m_pos;
    while (end < m_text.size() && !isSpace(m_text[end]) && m_text[end] != ')') ++end;
    fail("unsupported filter operator '" + m_text.substr(m_pos, end - m_pos) + "'");
}

Operand PathParser::parseOperand(int nesting) {
    skipSpaces();
    Operand operand;
    char c = peek();
    if (c == '@' || c == '$') {
        ++m_pos;
        Program path;
        path.fromCurrent = c == '@';
        parseSteps(path, nesting, true);
        operand.path = std::move(path);
    } else if (c == '\'' || c == '"') {
        operand.literal = parseQuoted();
    } else if (c == '-' || isDigit(c)) {
        operand.literal = parseNumberLiteral();
    } else if (take("true")) {
        operand.literal = true;
    } else if (take("false")) {
        operand.literal = false;
    } else if (take("null")) {
        operand.literal = nullptr;
    } else {
        fail(atEnd() ? "the filter ends too early" : "expected '@', '$' or a literal");
    }
    return operand;
}

// A JSON number: -?digits(.digits)?([eE][+-]?digits)?
Json PathParser::parseNumberLiteral() {
    size_t start = m_pos;
    take('-');
    if (!isDigit(peek())) fail("expected a number");
    while (isDigit(peek())) ++m_pos;
    if (peek() == '.' && isDigit(peek(1))) {
        ++m_pos;
        while (isDigit(peek())) ++m_pos;
    }
    if (peek() == 'e' || peek() == 'E') {
        size_t mark = m_pos++;
        if (peek() == '+' || peek() == '-') ++m_pos;
        if (isDigit(peek())) {
            while (isDigit(peek())) ++m_pos;
        } else {
            m_pos = mark;
        }
    }
    Json number = Json::parse(m_text.substr(start, m_pos - start), nullptr, false);
    if (number.is_discarded()) fail("bad number");
    return number;
}

// "/pattern/flags": flags i, m, s and x; Java's meaning, by character.
JavaRegex PathParser::parseRegex() {
    if (!take('/')) fail("=~ needs a /regex/");
    std::string pattern;
    for (;;) {
        if (atEnd()) fail("unterminated regex");
        char c = m_text[m_pos++];
        if (c == '/') break;
        pattern += c;
        if (c == '\\' && !atEnd()) pattern += m_text[m_pos++];
    }
    bool ignoreCase = false;
    std::string inlineFlags;
    for (; !atEnd() && std::isalpha(static_cast<unsigned char>(peek())); ++m_pos) {
        char flag = peek();
        if (flag == 'i')
            ignoreCase = true;
        else if (flag == 'm' || flag == 's' || flag == 'x')
            inlineFlags += flag;
        else
            fail(std::string("unknown regex flag '") + flag + "'");
    }
    if (!inlineFlags.empty()) pattern = "(?" + inlineFlags + ")" + pattern;
    try {
        return JavaRegex(pattern, ignoreCase);
    } catch (const JavaRegexError& e) {
        fail(std::string("bad regex: ") + e.what());
    }
}


bool PathParser::take(char c) {
    if (atEnd() || m_text[m_pos] != c) return false;
    ++m_pos;
    return true;
}

bool PathParser::take(const char* word) {
    if (m_text.compare(m_pos, std::char_traits<char>::length(word), word) != 0) return false;
    m_pos += std::char_traits<char>::length(word);
    return true;
}

void PathParser::expect(char c) {
    if (take(c)) return;
    if (atEnd()) fail(std::string("expected '") + c + "' at the end");
    fail(std::string("expected '") + c + "' instead of '" + peek() + "'");
}

void PathParser::skipSpaces() {
    while (!atEnd() && isSpace(peek())) ++m_pos;
}

void PathParser::fail(const std::string& reason) const {
    throw JsonPathError("JSONPath \"" + m_text + "\" at offset " + std::to_string(m_pos) + ": " +
                        reason);
}

// Equality as filters compare: numbers by value whatever their JSON type,
// everything else by type and content. Iterative, so that deeply nested
// documents cannot exhaust the stack.
bool sameValue(const Json& a, const Json& b) {
    std::vector<std::pair<const Json*, const Json*>> pending{{&a, &b}};
    while (!pending.empty()) {
        auto [x, y] = pending.back();
        pending.pop_back();
        if (x == y) continue;
        if (x->is_number() && y->is_number()) {
            if (!(*x == *y)) return false;
            continue;
        }
        if (x->type() != y->type() || x->size() != y->size()) return false;
        if (x->is_array()) {
            for (size_t i = 0; i < x->size(); ++i) pending.emplace_back(&(*x)[i], &(*y)[i]);
        } else if (x->is_object()) {
            for (auto i = x->cbegin(), j = y->cbegin(); i != x->cend(); ++i, ++j) {
                if (i.key() != j.key()) return false;
                pending.emplace_back(&i.value(), &j.value());
            }
        } else if (!(*x == *y)) {
            return false;
        }
    }
    return true;
}

bool ordered(Compare op, const Json& a, const Json& b) {
    bool comparable = (a.is_number() && b.is_number()) || (a.is_string() && b.is_string());
    if (!comparable) return false;
    switch (op) {
        case Compare::Less:
            return a < b;
        case Compare::LessEqual:
            return a < b || a == b;
        case Compare::Greater:
            return b < a;
        case Compare::GreaterEqual:
            return b < a || a == b;
        default:
            return false;
    }
}

bool wholeMatch(const JavaRegex& pattern, const std::string& text) {
    try {
        return pattern.fullMatch(text);
    } catch (const RegexTooComplex&) {
        return false;  // too complex to decide: no match
    }
}

// An operand's value: a literal, a value in the document, or a computed
// length.
struct Resolved {
    const Json* value = nullptr;
    Json computed;
};

class Evaluator {
public:
    explicit Evaluator(const Json& root) : m_root(root) {}

    Nodes run(const Program& program, const Json& current) const;
    std::optional<long long> length(const Program& program, const Nodes& nodes) const;

private:
    void select(const Step& step, const Json& node, Nodes& out) const;
    void selectDeep(const Step& step, const Json& node, Nodes& out) const;
    bool passes(const Filter& filter, const Json& node) const;
    bool compares(const Filter& filter, const Json& node) const;
    bool resolve(const Operand& operand, const Json& node, Resolved& out) const;

    const Json& m_root;
};

Nodes Evaluator::run(const Program& program, const Json& current) const {
    Nodes nodes{program.fromCurrent ? &current : &m_root};
    for (const Step& step : program.steps) {
        Nodes next;
        for (const Json* node : nodes) {
            if (step.deep) {
                selectDeep(step, *node, next);
            } else {
                select(step, *node, next);
            }
            if (next.size() >= MaxSelected) break;
        }
        nodes.swap(next);
        if (nodes.empty()) break;
    }
    return nodes;
}

// Jayway's length(): of the one value a definite path selects, or the count
// of what an indefinite path selects.
std::optional<long long> Evaluator::length(const Program& program, const Nodes& nodes) const {
    if (!isDefinite(program.steps)) return static_cast<long long>(nodes.size());
    if (nodes.size() != 1) return std::nullopt;
    const Json& value = *nodes.front();
    if (value.is_string()) return utf16Length(value.get_ref<const std::string&>());
    if (value.is_structured()) return static_cast<long long>(value.size());
    return std::nullopt;
}

void Evaluator::select(const Step& step, const Json& node, Nodes& out) const {
    auto add = [&out](const Json& value) {
        if (out.size() < MaxSelected) out.push_back(&value);
    };
    switch (step.kind) {
        case StepKind::Names:
            if (!node.is_object()) return;
            for (const std::string& name : step.names) {
                auto found = node.find(name);
                if (found != node.end()) add(*found);
            }
            return;
        case StepKind::Wildcard:
            if (!node.is_structured()) return;  // a scalar would iterate as itself
            for (const Json& child : node) add(child);
            return;
        case StepKind::Indexes: {
            if (!node.is_array()) return;
            auto size = static_cast<long long>(node.size());
            for (long long index : step.indexes) {
                long long at = index < 0 ? index + size : index;
                if (at >= 0 && at < size) add(node[static_cast<size_t>(at)]);
            }
            return;
        }
        case StepKind::Slice: {
            if (!node.is_array()) return;
            auto size = static_cast<long long>(node.size());
            auto clamp = [size](long long at) {
                if (at < 0) at += size;
                return at < 0 ? 0 : (at > size ? size : at);
            };
            long long from = clamp(step.sliceStart.value_or(0));
            long long to = clamp(step.sliceEnd.value_or(size));
            for (long long at = from; at < to; ++at) add(node[static_cast<size_t>(at)]);
            return;
        }
        case StepKind::Filter:
            if (node.is_array()) {
                for (const Json& element : node) {
                    if (passes(*step.filter, element)) add(element);
                }
            } else if (node.is_object() && passes(*step.filter, node)) {
                add(node);
            }
            return;
    }
}

// The step applied to the node and to every value below it, in document
// order; a deep filter keeps every such value that passes. Iterative: the
// depth of the document is the sender's choice.
void Evaluator::selectDeep(const Step& step, const Json& node, Nodes& out) const {
    Nodes pending{&node};
    while (!pending.empty() && out.size() < MaxSelected) {
        const Json* value = pending.back();
        pending.pop_back();
        if (step.kind == StepKind::Filter) {
            if (passes(*step.filter, *value)) out.push_back(value);
        } else {
            select(step, *value, out);
        }
        if (!value->is_structured()) continue;
        for (auto child = value->crbegin(); child != value->crend(); ++child) {
            pending.push_back(&*child);
        }
    }
}

bool Evaluator::passes(const Filter& filter, const Json& node) const {
    switch (filter.kind) {
        case Filter::Kind::AnyOf:
            for (const Filter& part : filter.parts) {
                if (passes(part, node)) return true;
            }
            return false;
        case Filter::Kind::AllOf:
            for (const Filter& part : filter.parts) {
                if (!passes(part, node)) return false;
            }
            return true;
        case Filter::Kind::Not:
            return !passes(filter.parts.front(), node);
        case Filter::Kind::Test: {
            if (!filter.left.path) return filter.left.literal == true;
            const Program& path = *filter.left.path;
            Nodes found = run(path, node);
            return path.endsInLength ? length(path, found).has_value() : !found.empty();
        }
        case Filter::Kind::Comparison:
            return compares(filter, node);
    }
    return false;
}

bool Evaluator::compares(const Filter& filter, const Json& node) const {
    Resolved left;
    if (!resolve(filter.left, node, left)) return false;
    if (filter.op == Compare::Matches) {
        return left.value->is_string() &&
               wholeMatch(*filter.pattern, left.value->get_ref<const std::string&>());
    }
    Resolved right;
    if (!resolve(filter.right, node, right)) return false;
    switch (filter.op) {
        case Compare::Equal:
            return sameValue(*left.value, *right.value);
        case Compare::NotEqual:
            return !sameValue(*left.value, *right.value);
        default:
            return ordered(filter.op, *left.value, *right.value);
    }
}

// False when a path operand selects nothing (or several values).
bool Evaluator::resolve(const Operand& operand, const Json& node, Resolved& out) const {
    if (!operand.path) {
        out.value = &operand.literal;
        return true;
    }
    Nodes found = run(*operand.path, node);
    if (operand.path->endsInLength) {
        std::optional<long long> count = length(*operand.path, found);
        if (!count) return false;
        out.computed = *count;
        out.value = &out.computed;
        return true;
    }
    if (found.size() != 1) return false;
    out.value = found.front();
    return true;
}

}  // namespace

struct JsonPath::Impl {
    Program program;
    bool definite = true;
};

JsonPath::JsonPath(const std::string& path) : m_impl(std::make_unique<Impl>()) {
    m_impl->program = PathParser(path).parseWhole();
    m_impl->definite = isDefinite(m_impl->program.steps);
}

JsonPath::~JsonPath() = default;
JsonPath::JsonPath(JsonPath&&) noexcept = default;
JsonPath& JsonPath::operator=(JsonPath&&) noexcept = default;

std::vector<const Json*> JsonPath::select(const Json& root) const {
    if (m_impl->program.endsInLength) return {};
    return Evaluator(root).run(m_impl->program, root);
}

std::vector<Json> JsonPath::values(const Json& root) const {
    Evaluator evaluator(root);
    Nodes nodes = evaluator.run(m_impl->program, root);
    std::vector<Json> copies;
    if (m_impl->program.endsInLength) {
        std::optional<long long> count = evaluator.length(m_impl->program, nodes);
        if (count) copies.emplace_back(*count);
        return copies;
    }
    copies.reserve(nodes.size());
    for (const Json* node : nodes) copies.push_back(*node);
    return copies;
}

bool JsonPath::definite() const { return m_impl->definite; }
