#include "rules/rulevalue.h"

#include <nlohmann/json.hpp>

#include "rules/htmldocument.h"

namespace {

// Deeper JSON than this is no page of a site, and would take the stack of
// the recursive parts of the JSON library (printing, comparing) with it.
constexpr int MaxJsonDepth = 512;

bool nestsTooDeep(const std::string& text) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > MaxJsonDepth) return true;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return false;
}

bool startsLikeJson(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
    return first != std::string::npos && (text[first] == '{' || text[first] == '[');
}

}  // namespace

// The text of a page with the forms a rule has asked for, made once.
struct RuleValue::State {
    Kind kind = Kind::Text;
    std::string text;
    mutable std::shared_ptr<const HtmlDocument> document;
    xmlNode* node = nullptr;
    mutable std::shared_ptr<const nlohmann::json> jsonRoot;
    const nlohmann::json* json = nullptr;
    std::vector<std::string> groups;
};

RuleValue::RuleValue() : m_state(std::make_shared<State>()) {}

RuleValue RuleValue::text(std::string utf8) {
    RuleValue value;
    value.m_state->text = std::move(utf8);
    return value;
}

RuleValue RuleValue::element(std::shared_ptr<const HtmlDocument> document, xmlNode* node) {
    RuleValue value;
    value.m_state->kind = Kind::Element;
    value.m_state->document = std::move(document);
    value.m_state->node = node;
    return value;
}

RuleValue RuleValue::json(std::shared_ptr<const nlohmann::json> root,
                          const nlohmann::json* json) {
    RuleValue value;
    value.m_state->kind = Kind::Json;
    value.m_state->jsonRoot = std::move(root);
    value.m_state->json = json;
    return value;
}

RuleValue RuleValue::match(std::vector<std::string> groups) {
    RuleValue value;
    value.m_state->kind = Kind::Match;
    value.m_state->groups = std::move(groups);
    return value;
}

RuleValue::Kind RuleValue::kind() const { return m_state->kind; }

bool RuleValue::looksJson() const {
    if (m_state->kind == Kind::Json) return true;
    return m_state->kind == Kind::Text && startsLikeJson(m_state->text);
}

std::shared_ptr<const HtmlDocument> RuleValue::document() const {
    if (!m_state->document) {
        // A JSON string holding markup (a chapter's HTML in an API answer)
        // is read as that markup.
        m_state->document = std::make_shared<HtmlDocument>(
            m_state->kind == Kind::Text ? m_state->text : asText());
    }
    return m_state->document;
}

xmlNode* RuleValue::node() const {
    if (m_state->kind == Kind::Element) return m_state->node;
    return document()->root();
}

std::shared_ptr<const nlohmann::json> RuleValue::jsonRoot() const {
    if (!m_state->jsonRoot) {
        const std::string source = m_state->kind == Kind::Text ? m_state->text : asText();
        auto root = std::make_shared<nlohmann::json>();
        if (startsLikeJson(source) && !nestsTooDeep(source)) {
            *root = nlohmann::json::parse(source, nullptr, false);
            if (root->is_discarded()) *root = nullptr;
        }
        m_state->jsonRoot = root;
    }
    return m_state->jsonRoot;
}

const nlohmann::json* RuleValue::jsonValue() const {
    if (m_state->kind == Kind::Json) return m_state->json;
    return jsonRoot().get();
}

const std::vector<std::string>& RuleValue::groups() const { return m_state->groups; }

std::string RuleValue::asText() const {
    switch (m_state->kind) {
        case Kind::Text:
            return m_state->text;
        case Kind::Element:
            return outerHtml(m_state->node);
        case Kind::Json:
            if (m_state->json == nullptr || m_state->json->is_null()) return std::string();
            if (m_state->json->is_string()) return m_state->json->get<std::string>();
            return m_state->json->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        case Kind::Match:
            return m_state->groups.empty() ? std::string() : m_state->groups[0];
    }
    return std::string();
}

RuleResult RuleResult::one(RuleValue value) {
    RuleResult result;
    result.m_shape = Shape::One;
    result.m_items.push_back(std::move(value));
    return result;
}

RuleResult RuleResult::list(std::vector<RuleValue> values) {
    RuleResult result;
    result.m_shape = Shape::List;
    result.m_items = std::move(values);
    return result;
}

RuleResult RuleResult::texts(const std::vector<std::string>& values) {
    std::vector<RuleValue> items;
    items.reserve(values.size());
    for (const std::string& value : values) items.push_back(RuleValue::text(value));
    return list(std::move(items));
}

std::string RuleResult::text() const {
    std::string out;
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (i > 0) out += '\n';
        out += m_items[i].asText();
    }
    return out;
}

std::vector<std::string> RuleResult::textList() const {
    std::vector<std::string> out;
    if (m_shape == Shape::List) {
        for (const RuleValue& item : m_items) out.push_back(item.asText());
    } else if (m_shape == Shape::One) {
        const std::string text = m_items.front().asText();
        for (size_t start = 0;;) {
            size_t end = text.find('\n', start);
            out.push_back(text.substr(start, end == std::string::npos ? std::string::npos
                                                                       : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return out;
}

