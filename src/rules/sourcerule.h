#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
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

// Thrown when a script fails: it throws, does not compile, runs out of
// memory. what() says why, in one line.
class ScriptError : public RuleError {
public:
    using RuleError::RuleError;
};

// Thrown when a script runs longer than it may (ScriptTimeoutText).
class ScriptTimeout : public ScriptError {
public:
    ScriptTimeout();
};
extern const char* const ScriptTimeoutText;  // 脚本超时

// The chapter a script reads (`chapter`), as the task's index holds it.
struct ScriptChapter {
    std::string title, url, baseUrl, bookUrl;  // UTF-8
    int index = 0;
};

// A response of a page of the source while its loginCheckJs reads it (the
// script's `result`), and how the page is asked for again once the script
// has logged in anew (java.getStrResponse): askAgain sends the request with
// requestHeaders (which the script may change through java.getHeaderMap())
// and the login header of that moment, and puts the new response in place.
struct ResponseCheck {
    long status = 0;
    std::string reason;
    std::string url;
    std::string text;  // the body decoded as the page is
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::pair<std::string, std::string>> requestHeaders;
    std::function<void(ResponseCheck&)> askAgain;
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

    // What scripts see besides the value they are given.
    std::string keyword;  // the keyword as the reader typed it (UTF-8)
    // The page or item the field rules read (`src`, and what
    // java.getString reads unless told otherwise); set by the outermost
    // evaluation while it runs.
    const RuleValue* content = nullptr;
    // The book's fields (name, author, bookUrl, tocUrl, origin, …), empty
    // in a search; the chapter being read, if any, and the next one's
    // address.
    std::map<std::string, std::string> book;
    bool hasChapter = false;
    ScriptChapter chapter;
    std::string nextChapterUrl;
    // Set while the source's loginCheckJs runs.
    ResponseCheck* checking = nullptr;
};

// A field that is a script as a whole ("@js:code" or "<js>code</js>",
// blanks around it allowed): the code; "" for any other text.
std::string wholeFieldScript(const std::string& text);

// One field's rule of a book source in Legado's rule language: the default
// JSoup-like syntax, @css:, XPath, JSONPath, list regexes, ## replacement,
// &&, ||, %%, @put, @get and {{…}} templates, and scripts (@js: to the end,
// <js>…</js> anywhere, a {{…}} that is no rule) run by the scope's script
// engine. A rule is a chain of steps: each rule or script reads what the
// step before it gave, the first the content. Parsed once; evaluated on
// many pages. Immutable after parsing; evaluations on different threads
// share nothing but the parsed rule.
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
    // What the rule gives as one value to read further (a book page's
    // init): the first thing a list rule selects, or what its script gave;
    // none when it gives nothing.
    std::optional<RuleValue> element(const RuleValue& content, RuleScope& scope) const;
    // Only the rule's replacement ("##regex##replacement"), applied to a
    // text: how a chapter's text is cleaned once it is plain text. A rule
    // that is more than a replacement (a script) reads the text as its
    // content.
    std::string replaceIn(const std::string& text) const;
    std::string replaceIn(const std::string& text, RuleScope& scope) const;

    // Every script of the rule, as it will run (for a syntax check); the
    // code of {{…}} templates included.
    std::vector<std::string> scripts() const;

    // Whether the text needs a script engine to run: @js:, <js>, java.,
    // or a {{…}} that is neither key, page, arithmetic on page, baseUrl nor
    // a rule with a marker. Judged without parsing.
    static bool needsScript(const std::string& text);

    struct Parsed;
    struct Chain;

private:
    std::shared_ptr<const Chain> m_chain;
};
