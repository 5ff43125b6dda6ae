#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "rules/rulevalue.h"

class ScriptEngine;

// A rule that does not parse, or one that needs what this program does not
// run (a script); what() says why.
class RuleError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Thrown when a rule that needs a script is evaluated without a script
// engine.
class ScriptNeeded : public RuleError {
public:
    using RuleError::RuleError;
};

// What one evaluation of a source's rules shares: the values @put stores and
// @get reads, the address relative links resolve against, the search
// keyword and page. Owned by the caller; one per book (or search) at a time.
struct RuleScope {
    std::map<std::string, std::string> variables;
    std::string baseUrl;
    std::string key;  // the keyword, as the rule's context wants it written
    int page = 1;
    ScriptEngine* scripts = nullptr;
};

// One field's rule of a book source in Legado's rule language (the parts
// that need no script): the default JSoup-like syntax, @css:, XPath,
// JSONPath, list regexes, ## replacement, &&, ||, %%, @put, @get and {{…}}
// templates. Parsed once; evaluated on many pages. Immutable after parsing;
// evaluations on different threads share nothing but the parsed rule.
class SourceRule {
public:
    SourceRule();  // the empty rule: yields nothing
    // Throws RuleError when the text does not parse. A list rule (a book
    // list, a chapter list) selects elements with every step; a text rule
    // reads a value with its last.
    explicit SourceRule(const std::string& text, bool listRule = false);
    ~SourceRule();
    SourceRule(const SourceRule&);
    SourceRule& operator=(const SourceRule&);

    bool empty() const;
    const std::string& text() const;

    // The rule as a list rule (a book list, a chapter list): the elements,
    // JSON values or regex matches it selects.
    std::vector<RuleValue> list(const RuleValue& content, RuleScope& scope) const;
    // The rule as a text rule: its values joined by line feeds, then its
    // replacement applied.
    std::string string(const RuleValue& content, RuleScope& scope) const;
    // The rule's values one by one (replacement applied to each).
    std::vector<std::string> strings(const RuleValue& content, RuleScope& scope) const;
    // Only the rule's replacement ("##regex##replacement"), applied to a
    // text: how a chapter's text is cleaned once it is plain text.
    std::string replaceIn(const std::string& text) const;

    // Whether the text needs a script engine to run: @js:, <js>, java.,
    // or a {{…}} that is neither key, page, arithmetic on page, baseUrl nor
    // a rule with a marker. Judged without parsing.
    static bool needsScript(const std::string& text);

    struct Parsed;

private:
    std::vector<RuleValue> listOf(const RuleValue& content, RuleScope& scope) const;

    std::shared_ptr<const Parsed> m_parsed;
};
