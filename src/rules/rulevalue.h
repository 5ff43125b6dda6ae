#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

class HtmlDocument;
typedef struct _xmlNode xmlNode;

// What a rule reads: a page's text (parsed as HTML or JSON when a rule asks
// for it, once), one element of an HTML page, one JSON value, or one match
// of a list regex. Copies share what they point into.
class RuleValue {
public:
    enum class Kind { Text, Element, Json, Match };

    RuleValue();  // empty text
    static RuleValue text(std::string utf8);
    static RuleValue element(std::shared_ptr<const HtmlDocument> document, xmlNode* node);
    static RuleValue json(std::shared_ptr<const nlohmann::json> root, const nlohmann::json* value);
    static RuleValue match(std::vector<std::string> groups);

    Kind kind() const;
    // Whether a rule without a marker reads this as JSON: a JSON value, or a
    // text that starts with '{' or '['.
    bool looksJson() const;
    // The HTML document and element a selector starts from (a text is
    // parsed as a page the first time).
    std::shared_ptr<const HtmlDocument> document() const;
    xmlNode* node() const;
    // The JSON value a JSONPath starts from (a text is parsed the first time;
    // text that is not JSON gives null).
    std::shared_ptr<const nlohmann::json> jsonRoot() const;
    const nlohmann::json* jsonValue() const;
    const std::vector<std::string>& groups() const;
    // The value as text: the page's text, an element's outer HTML, a JSON
    // string's value or any other JSON value's text, a match's whole text.
    std::string asText() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// A rule chain's value between its steps: nothing, one value, or a list
// (what a list rule selected, the values a rule read one by one, what a
// script gave back as an array).
class RuleResult {
public:
    enum class Shape { Nothing, One, List };

    RuleResult() = default;
    static RuleResult one(RuleValue value);
    static RuleResult list(std::vector<RuleValue> values);
    static RuleResult texts(const std::vector<std::string>& values);

    Shape shape() const { return m_shape; }
    bool isNothing() const { return m_shape == Shape::Nothing; }
    bool isList() const { return m_shape == Shape::List; }
    // The value itself, or the list's values; none for nothing.
    const std::vector<RuleValue>& items() const { return m_items; }
    // As one text: a value's text, a list's texts joined by line feeds.
    std::string text() const;
    // As texts: a list's, a value's text split at line feeds.
    std::vector<std::string> textList() const;

private:
    Shape m_shape = Shape::Nothing;
    std::vector<RuleValue> m_items;
};

