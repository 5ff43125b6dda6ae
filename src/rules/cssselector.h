#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

typedef struct _xmlNode xmlNode;

// A selector that does not parse; what() says where and why.
class CssSelectorError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A CSS selector in JSoup's dialect (the dialect book-source rules are
// written for), parsed once and run on any number of elements of an
// HtmlDocument. Immutable; safe to share between threads.
class CssSelector {
public:
    // Throws CssSelectorError when the text is not a selector, when a
    // regular expression in it (Java syntax, run by Boost.Regex on UTF-8
    // bytes) does not compile, or when it nests :not/:has/:is more than 32
    // deep or chains more than 32 combinators.
    explicit CssSelector(const std::string& selector);
    ~CssSelector();
    CssSelector(CssSelector&&) noexcept;
    CssSelector& operator=(CssSelector&&) noexcept;

    // Every element in the subtree of root, root included (as JSoup's
    // Element.select), that matches, in document order, each once.
    std::vector<xmlNode*> select(xmlNode* root) const;
    // Whether one element matches, with root as the top of the search.
    bool matches(xmlNode* element, xmlNode* root) const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
