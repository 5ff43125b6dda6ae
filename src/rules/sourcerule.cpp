#include "rules/sourcerule.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <strings.h>

#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <nlohmann/json.hpp>

#include "rules/htmldocument.h"
#include "rules/javaregex.h"
#include "rules/jsonpath.h"
#include "rules/jsouprule.h"
#include "rules/lenientjson.h"
#include "rules/scriptengine.h"
#include "text/utf8text.h"

namespace {

enum class Mode { Auto, Default, Css, XPath, Json, Regex };

// libxml2 reports a bad expression on stderr; a rule's XPath is the page's
// author's, and what is wrong with it shows as the rule giving nothing.
void ignoreXmlError(void*, xmlErrorPtr) {}

enum class Join { Single, All, First, Interleave };

bool startsWithNoCase(const std::string& s, const char* prefix) {
    size_t n = std::char_traits<char>::length(prefix);
    return s.size() >= n && strncasecmp(s.data(), prefix, n) == 0;
}

// The end of a brace group opened at `open` (the index of its '{'), counting
// nested braces; npos when it is not closed.
size_t closingBrace(const std::string& text, size_t open) {
    int depth = 0;
    for (size_t i = open; i < text.size(); ++i) {
        if (text[i] == '{') ++depth;
        if (text[i] == '}' && --depth == 0) return i;
    }
    return std::string::npos;
}

// "{{" … "}}" from `open`; the index after the closing braces, or npos.
size_t templateEnd(const std::string& text, size_t open) {
    int depth = 0;
    for (size_t i = open; i + 1 < text.size(); ++i) {
        if (text.compare(i, 2, "{{") == 0) {
            ++depth;
            ++i;
        } else if (text.compare(i, 2, "}}") == 0) {
            if (--depth == 0) return i + 2;
            ++i;
        }
    }
    return std::string::npos;
}

// Integer arithmetic on the page number: + - * / and parentheses.
class PageExpression {
public:
    static bool parse(const std::string& text, PageExpression& out) {
        out.m_text = text;
        out.m_pos = 0;
        long ignored = 0;
        return out.evaluate(1, ignored) && out.mentionsPage();
    }
    bool evaluate(int page, long& value) const {
        m_pos = 0;
        m_page = page;
        m_depth = 0;
        bool ok = expression(value);
        skipBlanks();
        return ok && m_pos == m_text.size();
    }

private:
    bool mentionsPage() const { return m_text.find("page") != std::string::npos; }
    void skipBlanks() const {
        while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos])))
            ++m_pos;
    }
    bool expression(long& value) const {
        if (!term(value)) return false;
        for (;;) {
            skipBlanks();
            if (m_pos >= m_text.size() || (m_text[m_pos] != '+' && m_text[m_pos] != '-'))
                return true;
            char op = m_text[m_pos++];
            long right = 0;
            if (!term(right)) return false;
            value = op == '+' ? value + right : value - right;
        }
    }
    bool term(long& value) const {
        if (!factor(value)) return false;
        for (;;) {
            skipBlanks();
            if (m_pos >= m_text.size() || (m_text[m_pos] != '*' && m_text[m_pos] != '/'))
                return true;
            char op = m_text[m_pos++];
            long right = 0;
            if (!factor(right)) return false;
            if (op == '/' && right == 0) return false;
            value = op == '*' ? value * right : value / right;
        }
    }
    bool factor(long& value) const {
        skipBlanks();
        if (m_pos >= m_text.size()) return false;
        if (m_text[m_pos] == '(') {
            if (++m_depth > 16) return false;
            ++m_pos;
            if (!expression(value)) return false;
            skipBlanks();
            if (m_pos >= m_text.size() || m_text[m_pos] != ')') return false;
            ++m_pos;
            return true;
        }
        if (m_text.compare(m_pos, 4, "page") == 0) {
            m_pos += 4;
            value = m_page;
            return true;
        }
        size_t start = m_pos;
        while (m_pos < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_pos])) &&
               m_pos - start < 9)
            ++m_pos;
        if (m_pos == start) return false;
        value = std::stol(m_text.substr(start, m_pos - start));
        return true;
    }

    std::string m_text;
    mutable size_t m_pos = 0;
    mutable int m_page = 1;
    mutable int m_depth = 0;
};

// Whether a {{…}} holds a rule (a marker says so), rather than a script.
bool hasRuleMarker(const std::string& inner) {
    for (const char* marker : {"@@", "@css:", "@json:", "@xpath:", "$.", "$[", "//", "@get:"})
        if (startsWithNoCase(inner, marker)) return true;
    return false;
}

bool isPlainTemplateWord(const std::string& inner) {
    PageExpression expression;
    return inner == "key" || inner == "page" || inner == "baseUrl" ||
           PageExpression::parse(inner, expression);
}

}  // namespace

// A parsed rule. Either a template (text with {{…}} and @get:{…} in it,
// giving one text) or a combination of selector rules joined by &&, || or
// %%; then an optional replacement; @put values to store first.
struct SourceRule::Parsed {
    struct Piece {
        Mode mode = Mode::Auto;
        std::string body;
        std::optional<JsoupRule> jsoup;
        std::optional<JsonPath> json;
        std::optional<JavaRegex> regex;
        std::string xpath;
        std::string xpathReader;  // "html", "allText", "outerHtml" at its end
    };
    struct Part {
        enum Kind { Literal, Get, Key, Page, BaseUrl, Rule, Script } kind = Literal;
        std::string text;
        PageExpression page;
        std::shared_ptr<const SourceRule::Chain> rule;
    };

    std::string text;
    bool listRule = false;
    bool reverse = false;
    std::vector<std::pair<std::string, std::shared_ptr<const SourceRule::Chain>>> puts;
    // A script step: its code, and the {{…}} and @get:{…} in it, filled
    // before it runs (none when it has none).
    bool isScript = false;
    std::string script;
    std::shared_ptr<const Parsed> scriptTemplate;
    bool isTemplate = false;
    std::vector<Part> parts;
    Join join = Join::Single;
    std::vector<Piece> pieces;
    std::optional<JavaRegex> replace;
    std::string replacement;
    bool firstMatchOnly = false;
};

// A rule's steps, in order: rules and scripts, each reading what the one
// before it gave.
struct SourceRule::Chain {
    std::string text;
    bool listRule = false;
    std::vector<std::shared_ptr<const Parsed>> steps;
};

namespace {

using Parsed = SourceRule::Parsed;
using Chain = SourceRule::Chain;

std::shared_ptr<const Parsed> parseRule(const std::string& text, bool listRule, int depth);
std::shared_ptr<const Chain> parseChain(const std::string& text, bool listRule, int depth);

// Cuts every @put:{…} out of the text and parses its values as rules.
std::string takePuts(const std::string& text, Parsed& rule, int depth) {
    std::string rest;
    size_t from = 0;
    for (;;) {
        size_t at = text.find("@put:{", from);
        if (at == std::string::npos) break;
        size_t close = closingBrace(text, at + 5);
        if (close == std::string::npos) throw RuleError("unclosed @put in " + text);
        rest += text.substr(from, at - from);
        nlohmann::json values;
        try {
            values = parseLenientJson(text.substr(at + 5, close - at - 4));
        } catch (const LenientJsonError& e) {
            throw RuleError(std::string("bad @put: ") + e.what());
        }
        if (!values.is_object()) throw RuleError("@put needs an object");
        for (const auto& [key, value] : values.items()) {
            std::string ruleText =
                value.is_string()
                    ? value.get<std::string>()
                    : value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            rule.puts.emplace_back(key, parseChain(ruleText, false, depth + 1));
        }
        from = close + 1;
    }
    return rest + text.substr(from);
}

// The first "##" outside {{…}} and @get:{…}.
size_t replacementStart(const std::string& text) {
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text.compare(i, 2, "{{") == 0) {
            size_t end = templateEnd(text, i);
            if (end == std::string::npos) return std::string::npos;
            i = end - 1;
        } else if (text.compare(i, 2, "##") == 0) {
            return i;
        }
    }
    return std::string::npos;
}

// "##regex##replacement" (every match), "##regex" (removed) or
// "##regex##replacement###" (the first match alone, replaced).
void parseReplacement(const std::string& text, Parsed& rule) {
    std::string body = text;
    size_t second = body.find("##", 2);
    if (body.size() >= 3 && body.compare(body.size() - 3, 3, "###") == 0 &&
        second != std::string::npos && second < body.size() - 3) {
        rule.firstMatchOnly = true;
        body.erase(body.size() - 3);
    }
    std::string regex = body.substr(2, second == std::string::npos ? std::string::npos
                                                                    : second - 2);
    if (second != std::string::npos) rule.replacement = body.substr(second + 2);
    if (regex.empty()) return;
    try {
        rule.replace.emplace(regex);
    } catch (const JavaRegexError& e) {
        throw RuleError(e.what());
    }
}

std::vector<std::string> splitJoined(const std::string& text, Join& join) {
    static const std::pair<const char*, Join> Joins[] = {
        {"&&", Join::All}, {"||", Join::First}, {"%%", Join::Interleave}};
    std::vector<std::string> pieces;
    std::string current;
    int depth = 0;
    char quote = 0;
    join = Join::Single;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[' || c == '(' || c == '{') {
            ++depth;
        } else if ((c == ']' || c == ')' || c == '}') && depth > 0) {
            --depth;
        } else if (depth == 0 && i + 1 < text.size()) {
            bool split = false;
            for (const auto& [token, kind] : Joins) {
                if (text.compare(i, 2, token) == 0 && (join == Join::Single || join == kind)) {
                    join = kind;
                    split = true;
                }
            }
            if (split) {
                pieces.push_back(current);
                current.clear();
                ++i;
                continue;
            }
        }
        current += c;
    }
    pieces.push_back(current);
    return pieces;
}

Parsed::Piece parsePiece(const std::string& text, bool listRule) {
    Parsed::Piece piece;
    std::string body = trim(text);
    if (startsWithNoCase(body, "@css:")) {
        piece.mode = Mode::Css;
        body = body.substr(5);
    } else if (startsWithNoCase(body, "@@")) {
        piece.mode = Mode::Default;
        body = body.substr(2);
    } else if (startsWithNoCase(body, "@xpath:")) {
        piece.mode = Mode::XPath;
        body = body.substr(7);
    } else if (startsWithNoCase(body, "@json:")) {
        piece.mode = Mode::Json;
        body = body.substr(6);
    } else if (body.compare(0, 2, "$.") == 0 || body.compare(0, 2, "$[") == 0) {
        piece.mode = Mode::Json;
    } else if (!body.empty() && body[0] == '/') {
        piece.mode = Mode::XPath;
    } else if (!body.empty() && body[0] == ':') {
        piece.mode = Mode::Regex;
        body = body.substr(1);
    }
    piece.body = trim(body);
    try {
        switch (piece.mode) {
            case Mode::Css:
            case Mode::Default:
                piece.jsoup.emplace(piece.body, piece.mode == Mode::Css, listRule);
                break;
            case Mode::Json:
                piece.json.emplace(piece.body);
                break;
            case Mode::Regex:
                piece.regex.emplace(piece.body);
                break;
            case Mode::XPath: {
                piece.xpath = piece.body;
                for (const char* reader : {"html", "allText", "outerHtml"}) {
                    const std::string tail = std::string("/") + reader + "()";
                    if (piece.xpath.size() > tail.size() &&
                        piece.xpath.compare(piece.xpath.size() - tail.size(), tail.size(),
                                            tail) == 0) {
                        piece.xpathReader = reader;
                        piece.xpath.erase(piece.xpath.size() - tail.size());
                    }
                }
                xmlSetStructuredErrorFunc(nullptr, ignoreXmlError);
                xmlXPathCompExprPtr compiled =
                    xmlXPathCompile(reinterpret_cast<const xmlChar*>(piece.xpath.c_str()));
                if (compiled == nullptr) throw RuleError("bad XPath: " + piece.xpath);
                xmlXPathFreeCompExpr(compiled);
                break;
            }
            case Mode::Auto:
                // A page's kind decides: JSONPath on JSON, selectors on HTML,
                // groups on a list regex's match. It must read as one of the
                // first two.
                try {
                    piece.jsoup.emplace(piece.body, false, listRule);
                } catch (const RuleError&) {
                    piece.json.emplace(piece.body);
                }
                try {
                    if (!piece.json) piece.json.emplace(piece.body);
                } catch (const JsonPathError&) {
                }
                break;
        }
    } catch (const JsonPathError& e) {
        throw RuleError(std::string("bad JSONPath: ") + e.what());
    } catch (const JavaRegexError& e) {
        throw RuleError(e.what());
    }
    return piece;
}

void parseTemplate(const std::string& text, Parsed& rule, int depth) {
    rule.isTemplate = true;
    size_t i = 0;
    std::string literal;
    auto flushLiteral = [&] {
        if (literal.empty()) return;
        Parsed::Part part;
        part.text = literal;
        rule.parts.push_back(part);
        literal.clear();
    };
    while (i < text.size()) {
        if (text.compare(i, 2, "{{") == 0) {
            size_t end = templateEnd(text, i);
            if (end == std::string::npos) throw RuleError("unclosed {{ in " + text);
            flushLiteral();
            Parsed::Part part;
            std::string inner = trim(text.substr(i + 2, end - i - 4));
            part.text = inner;
            if (inner == "key") {
                part.kind = Parsed::Part::Key;
            } else if (inner == "baseUrl") {
                part.kind = Parsed::Part::BaseUrl;
            } else if (PageExpression::parse(inner, part.page)) {
                part.kind = Parsed::Part::Page;
            } else if (hasRuleMarker(inner)) {
                part.kind = Parsed::Part::Rule;
                part.rule = parseChain(inner, false, depth + 1);
            } else {
                part.kind = Parsed::Part::Script;
            }
            rule.parts.push_back(part);
            i = end;
        } else if (text.compare(i, 6, "@get:{") == 0) {
            size_t close = text.find('}', i);
            if (close == std::string::npos) throw RuleError("unclosed @get in " + text);
            flushLiteral();
            Parsed::Part part;
            part.kind = Parsed::Part::Get;
            part.text = trim(text.substr(i + 6, close - i - 6));
            rule.parts.push_back(part);
            i = close + 1;
        } else if (text[i] == '{' && text.compare(i, 3, "{$.") == 0 &&
                   closingBrace(text, i) != std::string::npos) {
            // The older single-brace form holds a JSONPath.
            size_t close = closingBrace(text, i);
            flushLiteral();
            Parsed::Part part;
            part.kind = Parsed::Part::Rule;
            part.text = text.substr(i + 1, close - i - 1);
            part.rule = parseChain(part.text, false, depth + 1);
            rule.parts.push_back(part);
            i = close + 1;
        } else {
            literal += text[i++];
        }
    }
    flushLiteral();
}

bool isTemplateText(const std::string& text) {
    return text.find("{{") != std::string::npos || text.find("@get:{") != std::string::npos ||
           (text.find("{$.") != std::string::npos && text.compare(0, 2, "$.") != 0);
}

constexpr int MaxRuleNesting = 16;

std::shared_ptr<const Parsed> parseRule(const std::string& text, bool listRule, int depth) {
    if (depth > MaxRuleNesting) throw RuleError("rules nested too deep");
    auto rule = std::make_shared<Parsed>();
    rule->text = text;
    rule->listRule = listRule;
    std::string body = trim(takePuts(text, *rule, depth));
    if (listRule && !body.empty() && (body[0] == '-' || body[0] == '+')) {
        rule->reverse = body[0] == '-';
        body = trim(body.substr(1));
    }
    if (!listRule && isTemplateText(body)) {
        size_t at = replacementStart(body);
        if (at != std::string::npos) {
            parseReplacement(body.substr(at), *rule);
            body.erase(at);
        }
        parseTemplate(body, *rule, depth);
        return rule;
    }
    bool regexList = !body.empty() && body[0] == ':';
    size_t at = regexList ? std::string::npos : replacementStart(body);
    if (at != std::string::npos) {
        parseReplacement(body.substr(at), *rule);
        body.erase(at);
    }
    if (trim(body).empty()) {
        // "##regex##…" alone reads the whole page.
        if (rule->replace) body = listRule ? "" : "all";
        if (trim(body).empty()) return rule;
    }
    std::vector<std::string> pieces;
    if (regexList)
        pieces.push_back(body);
    else
        pieces = splitJoined(body, rule->join);
    for (const std::string& piece : pieces) {
        if (trim(piece).empty()) continue;
        rule->pieces.push_back(parsePiece(piece, listRule));
    }
    return rule;
}

// Where the scripts of a rule stand: "<js>…</js>" (any case) and "@js:" to
// the end, whichever comes first, again and again; but not inside an
// @put:{…} or a {{…}}, whose values are rules of their own.
struct ScriptSpan {
    size_t start = 0, end = 0;       // the whole span, markers included
    size_t codeStart = 0, codeEnd = 0;
};

size_t skipNested(const std::string& text, size_t at) {
    if (text.compare(at, 2, "{{") == 0) {
        size_t end = templateEnd(text, at);
        return end == std::string::npos ? text.size() : end;
    }
    if (startsWithNoCase(text.substr(at, 6), "@put:{")) {
        size_t close = closingBrace(text, at + 5);
        return close == std::string::npos ? text.size() : close + 1;
    }
    return at;
}

std::optional<ScriptSpan> nextScript(const std::string& text, size_t from) {
    for (size_t i = from; i < text.size(); ++i) {
        size_t skipped = skipNested(text, i);
        if (skipped != i) {
            i = skipped - 1;
            continue;
        }
        if (startsWithNoCase(text.substr(i, 4), "@js:"))
            return ScriptSpan{i, text.size(), i + 4, text.size()};
        if (startsWithNoCase(text.substr(i, 4), "<js>")) {
            size_t close = i + 4;
            while (close < text.size() && !startsWithNoCase(text.substr(close, 5), "</js>"))
                ++close;
            // An unclosed <js> is no script: the text stays a rule.
            if (close >= text.size()) return std::nullopt;
            return ScriptSpan{i, close + 5, i + 4, close};
        }
    }
    return std::nullopt;
}

std::shared_ptr<const Parsed> parseScriptStep(const std::string& code, int depth) {
    auto step = std::make_shared<Parsed>();
    step->text = code;
    step->isScript = true;
    std::string body = code;
    // A trailing ##regex##replacement works on what the script gives.
    size_t at = replacementStart(body);
    if (at != std::string::npos) {
        parseReplacement(body.substr(at), *step);
        body.erase(at);
    }
    step->script = body;
    if (isTemplateText(body)) {
        // {{rule}} and @get:{key} in the code are filled in before it runs;
        // code whose braces only look like a template runs as it is.
        try {
            auto filled = std::make_shared<Parsed>();
            filled->text = body;
            parseTemplate(body, *filled, depth);
            step->scriptTemplate = filled;
        } catch (const RuleError&) {
        }
    }
    return step;
}

std::shared_ptr<const Chain> parseChain(const std::string& text, bool listRule, int depth) {
    if (depth > MaxRuleNesting) throw RuleError("rules nested too deep");
    auto chain = std::make_shared<Chain>();
    chain->text = text;
    chain->listRule = listRule;
    auto addRule = [&](const std::string& piece) {
        if (trim(piece).empty()) return;
        chain->steps.push_back(parseRule(trim(piece), listRule, depth));
    };
    size_t from = 0;
    while (std::optional<ScriptSpan> span = nextScript(text, from)) {
        addRule(text.substr(from, span->start - from));
        chain->steps.push_back(
            parseScriptStep(text.substr(span->codeStart, span->codeEnd - span->codeStart), depth));
        from = span->end;
    }
    addRule(text.substr(from));
    return chain;
}

// ---- evaluation ----

std::vector<std::string> textsOfJson(const nlohmann::json& value) {
    std::vector<std::string> out;
    auto add = [&](const nlohmann::json& v) {
        if (v.is_null()) return;
        if (v.is_string())
            out.push_back(v.get<std::string>());
        else
            out.push_back(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    };
    if (value.is_array())
        for (const auto& element : value) add(element);
    else
        add(value);
    return out;
}

// The node's value as rules read it: an element's markup, an attribute's or
// a text node's text.
std::string textOfNode(xmlNode* node, const std::string& reader) {
    if (node->type == XML_ELEMENT_NODE) {
        if (reader == "html") return innerHtml(node);
        if (reader == "allText") return elementText(node);
        return outerHtml(node);
    }
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

// Runs an XPath from the content's element; gives its nodes, or for a
// number, text or truth its value as text.
void runXPath(const Parsed::Piece& piece, const RuleValue& content, std::vector<xmlNode*>* nodes,
              std::vector<std::string>* texts) {
    std::shared_ptr<const HtmlDocument> document = content.document();
    xmlSetStructuredErrorFunc(nullptr, ignoreXmlError);
    xmlXPathContextPtr context = xmlXPathNewContext(document->doc());
    if (context == nullptr) return;
    context->node = content.node();
    xmlXPathObjectPtr result =
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(piece.xpath.c_str()), context);
    if (result != nullptr) {
        if (result->type == XPATH_NODESET && result->nodesetval != nullptr) {
            for (int i = 0; i < result->nodesetval->nodeNr; ++i) {
                xmlNode* node = result->nodesetval->nodeTab[i];
                if (node == nullptr) continue;
                if (nodes != nullptr && node->type == XML_ELEMENT_NODE) nodes->push_back(node);
                if (texts != nullptr) {
                    std::string text = textOfNode(node, piece.xpathReader);
                    if (!text.empty()) texts->push_back(text);
                }
            }
        } else if (texts != nullptr) {
            xmlChar* value = xmlXPathCastToString(result);
            if (value != nullptr && *value != 0)
                texts->push_back(reinterpret_cast<const char*>(value));
            xmlFree(value);
        }
        xmlXPathFreeObject(result);
    }
    xmlXPathFreeContext(context);
}

bool readsAsJson(const Parsed::Piece& piece, const RuleValue& content) {
    return piece.mode == Mode::Json || (piece.mode == Mode::Auto && piece.json && content.looksJson());
}

// "$1" and the like in a rule read on a list regex's match.
std::string withGroups(const std::string& text, const std::vector<std::string>& groups) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '$' && i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
            size_t group = static_cast<size_t>(text[++i] - '0');
            while (i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1])) &&
                   group * 10 + static_cast<size_t>(text[i + 1] - '0') < groups.size())
                group = group * 10 + static_cast<size_t>(text[++i] - '0');
            if (group < groups.size()) out += groups[group];
            continue;
        }
        out += text[i];
    }
    return out;
}

std::vector<RuleValue> pieceList(const Parsed::Piece& piece, const RuleValue& content) {
    std::vector<RuleValue> out;
    if (piece.mode == Mode::Regex) {
        for (auto& groups : piece.regex->allMatches(content.asText()))
            out.push_back(RuleValue::match(std::move(groups)));
        return out;
    }
    if (readsAsJson(piece, content)) {
        std::shared_ptr<const nlohmann::json> root = content.jsonRoot();
        const nlohmann::json* start = content.jsonValue();
        if (start == nullptr) return out;
        for (const nlohmann::json* value : piece.json->select(*start)) {
            if (value->is_array() && piece.json->definite()) {
                for (const auto& element : *value) out.push_back(RuleValue::json(root, &element));
            } else {
                out.push_back(RuleValue::json(root, value));
            }
        }
        return out;
    }
    if (piece.mode == Mode::XPath) {
        std::vector<xmlNode*> nodes;
        runXPath(piece, content, &nodes, nullptr);
        for (xmlNode* node : nodes) out.push_back(RuleValue::element(content.document(), node));
        return out;
    }
    if (!piece.jsoup) return out;
    std::shared_ptr<const HtmlDocument> document = content.document();
    for (xmlNode* node : piece.jsoup->elements(content.node()))
        out.push_back(RuleValue::element(document, node));
    return out;
}

std::vector<std::string> pieceStrings(const Parsed::Piece& piece, const RuleValue& content) {
    if (content.kind() == RuleValue::Kind::Match && piece.mode == Mode::Auto)
        return {withGroups(piece.body, content.groups())};
    if (piece.mode == Mode::Regex) {
        std::vector<std::string> out;
        for (auto& groups : piece.regex->allMatches(content.asText()))
            out.push_back(groups.size() > 1 ? groups[1] : groups[0]);
        return out;
    }
    if (readsAsJson(piece, content)) {
        std::vector<std::string> out;
        const nlohmann::json* start = content.jsonValue();
        if (start == nullptr) return out;
        for (const nlohmann::json* value : piece.json->select(*start)) {
            std::vector<std::string> texts = textsOfJson(*value);
            out.insert(out.end(), texts.begin(), texts.end());
        }
        return out;
    }
    if (piece.mode == Mode::XPath) {
        std::vector<std::string> out;
        runXPath(piece, content, nullptr, &out);
        return out;
    }
    if (!piece.jsoup) return {};
    return piece.jsoup->strings(content.node());
}

template <typename T>
std::vector<T> joinValues(Join join, std::vector<std::vector<T>> lists) {
    std::vector<T> out;
    switch (join) {
        case Join::Single:
        case Join::All:
            for (auto& list : lists) out.insert(out.end(), list.begin(), list.end());
            break;
        case Join::First:
            for (auto& list : lists)
                if (!list.empty()) return list;
            break;
        case Join::Interleave: {
            size_t longest = 0;
            for (auto& list : lists) longest = std::max(longest, list.size());
            for (size_t i = 0; i < longest; ++i)
                for (auto& list : lists)
                    if (i < list.size()) out.push_back(list[i]);
            break;
        }
    }
    return out;
}

std::string joinLines(const std::vector<std::string>& values) {
    std::string out;
    for (const std::string& v : values) out += (out.empty() ? "" : "\n") + v;
    return out;
}

std::string applyReplacement(const Parsed& rule, const std::string& text) {
    if (!rule.replace) return text;
    if (rule.firstMatchOnly) return rule.replace->firstMatchReplaced(text, rule.replacement).value_or("");
    return rule.replace->replaceAll(text, rule.replacement);
}

void storePuts(const Parsed& rule, const RuleValue& content, RuleScope& scope);
std::vector<std::string> evaluateStrings(const Parsed& rule, const RuleValue& content,
                                         RuleScope& scope);
std::vector<std::string> chainStrings(const Chain& chain, const RuleValue& content,
                                      RuleScope& scope);

ScriptEngine& scriptsOf(RuleScope& scope) {
    if (scope.scripts == nullptr) throw ScriptNeeded("a rule needs a script");
    return *scope.scripts;
}

std::string evaluateTemplate(const Parsed& rule, const RuleValue& content, RuleScope& scope) {
    std::string out;
    for (const Parsed::Part& part : rule.parts) {
        switch (part.kind) {
            case Parsed::Part::Literal:
                out += part.text;
                break;
            case Parsed::Part::Get: {
                auto found = scope.variables.find(part.text);
                if (found != scope.variables.end()) out += found->second;
                break;
            }
            case Parsed::Part::Key:
                out += scope.key;
                break;
            case Parsed::Part::Page: {
                long value = 0;
                if (part.page.evaluate(scope.page, value)) out += std::to_string(value);
                break;
            }
            case Parsed::Part::BaseUrl:
                out += scope.baseUrl;
                break;
            case Parsed::Part::Rule:
                out += joinLines(chainStrings(*part.rule, content, scope));
                break;
            case Parsed::Part::Script:
                out += scriptsOf(scope).run(part.text, RuleResult::one(content), scope).text();
                break;
        }
    }
    return out;
}

// The rule's values before its replacement: what its template or its
// pieces give.
std::vector<std::string> rawValues(const Parsed& rule, const RuleValue& content,
                                   RuleScope& scope) {
    storePuts(rule, content, scope);
    if (rule.isTemplate) return {evaluateTemplate(rule, content, scope)};
    std::vector<std::vector<std::string>> lists;
    for (const Parsed::Piece& piece : rule.pieces) {
        lists.push_back(pieceStrings(piece, content));
        if (rule.join == Join::First && !lists.back().empty()) break;
    }
    return joinValues(rule.join, std::move(lists));
}

std::vector<std::string> evaluateStrings(const Parsed& rule, const RuleValue& content,
                                         RuleScope& scope) {
    std::vector<std::string> values = rawValues(rule, content, scope);
    for (std::string& value : values) value = applyReplacement(rule, value);
    return values;
}

// The rule as one text: its values joined, then the replacement on the
// whole.
std::string evaluateString(const Parsed& rule, const RuleValue& content, RuleScope& scope) {
    return applyReplacement(rule, joinLines(rawValues(rule, content, scope)));
}

std::vector<RuleValue> evaluateList(const Parsed& rule, const RuleValue& content,
                                    RuleScope& scope) {
    storePuts(rule, content, scope);
    std::vector<std::vector<RuleValue>> lists;
    for (const Parsed::Piece& piece : rule.pieces) {
        lists.push_back(pieceList(piece, content));
        if (rule.join == Join::First && !lists.back().empty()) break;
    }
    std::vector<RuleValue> values = joinValues(rule.join, std::move(lists));
    if (rule.reverse) std::reverse(values.begin(), values.end());
    return values;
}

void storePuts(const Parsed& rule, const RuleValue& content, RuleScope& scope) {
    for (const auto& [key, value] : rule.puts)
        scope.variables[key] = joinLines(chainStrings(*value, content, scope));
}

// What a chain is asked for: elements (a list rule), one text, or texts.
enum class Want { List, Text, Texts };

// A script step: its code filled in on the value it reads, run by the
// scope's engine, then its replacement on what it gave.
RuleResult runScriptStep(const Parsed& step, const RuleResult& value, RuleScope& scope,
                         Want want) {
    std::string code = step.script;
    if (step.scriptTemplate) {
        const RuleValue on = value.items().empty() ? RuleValue() : value.items().front();
        code = evaluateTemplate(*step.scriptTemplate, on, scope);
    }
    RuleResult out = scriptsOf(scope).run(code, value, scope);
    if (!step.replace || out.isNothing()) return out;
    if (want == Want::Texts && out.isList()) {
        std::vector<std::string> texts;
        for (const RuleValue& item : out.items()) texts.push_back(applyReplacement(step, item.asText()));
        return RuleResult::texts(texts);
    }
    return RuleResult::one(RuleValue::text(applyReplacement(step, out.text())));
}

// A rule step on each value it is given (a script may have given a list).
RuleResult runRuleStep(const Parsed& step, const RuleResult& value, RuleScope& scope, Want want) {
    switch (want) {
        case Want::List: {
            std::vector<RuleValue> out;
            for (const RuleValue& item : value.items()) {
                std::vector<RuleValue> found = evaluateList(step, item, scope);
                out.insert(out.end(), found.begin(), found.end());
            }
            return RuleResult::list(std::move(out));
        }
        case Want::Text: {
            if (!value.isList()) return RuleResult::one(RuleValue::text(
                evaluateString(step, value.items().front(), scope)));
            std::vector<std::string> texts;
            for (const RuleValue& item : value.items())
                texts.push_back(evaluateString(step, item, scope));
            return RuleResult::texts(texts);
        }
        case Want::Texts: {
            std::vector<std::string> texts;
            for (const RuleValue& item : value.items()) {
                std::vector<std::string> found = evaluateStrings(step, item, scope);
                texts.insert(texts.end(), found.begin(), found.end());
            }
            return RuleResult::texts(texts);
        }
    }
    return RuleResult();
}

// The content scripts read while the outermost evaluation runs.
class ContentBinding {
public:
    ContentBinding(RuleScope& scope, const RuleValue& content)
        : m_scope(scope), m_bound(scope.content == nullptr) {
        if (m_bound) scope.content = &content;
    }
    ~ContentBinding() {
        if (m_bound) m_scope.content = nullptr;
    }
    ContentBinding(const ContentBinding&) = delete;
    ContentBinding& operator=(const ContentBinding&) = delete;

private:
    RuleScope& m_scope;
    bool m_bound;
};

RuleResult runChain(const Chain& chain, const RuleValue& content, RuleScope& scope, Want want) {
    ContentBinding binding(scope, content);
    RuleResult value = RuleResult::one(content);
    for (const auto& step : chain.steps) {
        // A step that found nothing ends the chain, as the readers' app does.
        if (value.isNothing()) break;
        value = step->isScript ? runScriptStep(*step, value, scope, want)
                               : runRuleStep(*step, value, scope, want);
    }
    return value;
}

// The common rule: one step and no script, read directly.
const Parsed* plainRule(const Chain& chain) {
    if (chain.steps.size() != 1 || chain.steps.front()->isScript) return nullptr;
    return chain.steps.front().get();
}

std::vector<std::string> chainStrings(const Chain& chain, const RuleValue& content,
                                      RuleScope& scope) {
    if (const Parsed* rule = plainRule(chain)) return evaluateStrings(*rule, content, scope);
    if (chain.steps.empty()) return {};
    return runChain(chain, content, scope, Want::Texts).textList();
}

std::string chainString(const Chain& chain, const RuleValue& content, RuleScope& scope) {
    if (const Parsed* rule = plainRule(chain)) return evaluateString(*rule, content, scope);
    if (chain.steps.empty()) return std::string();
    return runChain(chain, content, scope, Want::Text).text();
}

std::vector<RuleValue> chainList(const Chain& chain, const RuleValue& content, RuleScope& scope) {
    if (const Parsed* rule = plainRule(chain)) return evaluateList(*rule, content, scope);
    if (chain.steps.empty()) return {};
    RuleResult result = runChain(chain, content, scope, Want::List);
    // Only a list is a list: what the readers' app does with anything else.
    return result.isList() ? result.items() : std::vector<RuleValue>();
}

void collectScripts(const Chain& chain, std::vector<std::string>& out);

void collectTemplateScripts(const Parsed& rule, std::vector<std::string>& out) {
    for (const Parsed::Part& part : rule.parts) {
        if (part.kind == Parsed::Part::Script) out.push_back(part.text);
        if (part.kind == Parsed::Part::Rule) collectScripts(*part.rule, out);
    }
}

void collectScripts(const Chain& chain, std::vector<std::string>& out) {
    for (const auto& step : chain.steps) {
        for (const auto& put : step->puts) collectScripts(*put.second, out);
        if (step->isScript) {
            out.push_back(step->script);
            if (step->scriptTemplate) collectTemplateScripts(*step->scriptTemplate, out);
        } else {
            collectTemplateScripts(*step, out);
        }
    }
}

// A regular expression that would run without end ends its rule: the rule
// gives nothing.
template <typename Work>
auto nothingIfTooComplex(Work work) -> decltype(work()) {
    try {
        return work();
    } catch (const RegexTooComplex&) {
        return decltype(work())();
    }
}

}  // namespace

const char* const ScriptTimeoutText = "脚本超时";

ScriptTimeout::ScriptTimeout() : ScriptError(ScriptTimeoutText) {}

SourceRule::SourceRule() = default;

SourceRule::SourceRule(const std::string& text, bool listRule)
    : m_chain(parseChain(text, listRule, 0)) {}

SourceRule::~SourceRule() = default;
SourceRule::SourceRule(const SourceRule&) = default;
SourceRule& SourceRule::operator=(const SourceRule&) = default;

bool SourceRule::empty() const {
    if (!m_chain) return true;
    for (const auto& step : m_chain->steps)
        if (step->isScript || !step->pieces.empty() || !step->parts.empty() || !step->puts.empty())
            return false;
    return true;
}

const std::string& SourceRule::text() const {
    static const std::string None;
    return m_chain ? m_chain->text : None;
}

std::vector<RuleValue> SourceRule::list(const RuleValue& content, RuleScope& scope) const {
    if (!m_chain) return {};
    return nothingIfTooComplex([&] { return chainList(*m_chain, content, scope); });
}

std::string SourceRule::string(const RuleValue& content, RuleScope& scope) const {
    if (!m_chain) return std::string();
    return nothingIfTooComplex([&] { return chainString(*m_chain, content, scope); });
}

std::vector<std::string> SourceRule::strings(const RuleValue& content, RuleScope& scope) const {
    if (!m_chain) return {};
    return nothingIfTooComplex([&] { return chainStrings(*m_chain, content, scope); });
}

std::optional<RuleValue> SourceRule::element(const RuleValue& content, RuleScope& scope) const {
    if (!m_chain || m_chain->steps.empty()) return std::nullopt;
    return nothingIfTooComplex([&]() -> std::optional<RuleValue> {
        if (const Parsed* rule = plainRule(*m_chain)) {
            std::vector<RuleValue> found = evaluateList(*rule, content, scope);
            if (found.empty()) return std::nullopt;
            return found.front();
        }
        RuleResult result = runChain(*m_chain, content, scope, Want::List);
        if (result.items().empty()) return std::nullopt;
        return result.items().front();
    });
}

std::string SourceRule::replaceIn(const std::string& text) const {
    const Parsed* rule = m_chain ? plainRule(*m_chain) : nullptr;
    if (rule == nullptr) return text;
    return nothingIfTooComplex([&] { return applyReplacement(*rule, text); });
}

std::string SourceRule::replaceIn(const std::string& text, RuleScope& scope) const {
    if (!m_chain || m_chain->steps.empty()) return text;
    if (plainRule(*m_chain) != nullptr) return replaceIn(text);
    return string(RuleValue::text(text), scope);
}

std::vector<std::string> SourceRule::scripts() const {
    std::vector<std::string> out;
    if (m_chain) collectScripts(*m_chain, out);
    return out;
}

bool SourceRule::needsScript(const std::string& text) {
    if (text.find("@js:") != std::string::npos || text.find("<js>") != std::string::npos ||
        text.find("java.") != std::string::npos)
        return true;
    for (size_t at = text.find("{{"); at != std::string::npos; at = text.find("{{", at)) {
        size_t end = templateEnd(text, at);
        if (end == std::string::npos) return false;  // does not parse: judged as invalid
        std::string inner = trim(text.substr(at + 2, end - at - 4));
        if (!isPlainTemplateWord(inner) && !hasRuleMarker(inner)) return true;
        at = end;
    }
    return false;
}

std::string wholeFieldScript(const std::string& field) {
    const size_t first = field.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    const size_t last = field.find_last_not_of(" \t\r\n");
    const std::string text = field.substr(first, last - first + 1);
    if (strncasecmp(text.c_str(), "@js:", 4) == 0) return text.substr(4);
    if (strncasecmp(text.c_str(), "<js>", 4) == 0) {
        const size_t close = text.rfind("</");
        return text.substr(4, close == std::string::npos || close < 4 ? std::string::npos
                                                                       : close - 4);
    }
    return std::string();
}
