#pragma once

#include <memory>
#include <string>
#include <vector>

typedef struct _xmlNode xmlNode;

// The element rules of Legado's default syntax and of @css: rules, run on
// an HtmlDocument's tree.
//
// Default syntax: steps joined by '@', each `class.NAME`, `id.NAME`,
// `tag.NAME`, `text.TEXT` (elements whose own text holds TEXT), `children`,
// or else a CSS selector in JSoup's dialect; each may end in an index:
// `.2`, `.-1`, `.0:3` (those positions), `!0:-1` (all but those), or
// `[…]` with positions and inclusive ranges (`[0:3]`, `[-1:0]` reversed,
// `[1:10:2]`, `[!0]`); an index alone (`.1`, `[1]`) picks among the
// children. Each step runs on every element the previous one gave, and the
// index picks among what it found in that one element. As a text rule the
// last step says what to read: text, textNodes, ownText, html, all, or an
// attribute such as href, src or content.
//
// @css: rules: one selector, then `@` and what to read for a text rule.
//
// Parsed once, as a list rule or as a text rule (throws RuleError);
// immutable and shareable afterwards.
class JsoupRule {
public:
    JsoupRule(const std::string& text, bool css, bool listRule);
    ~JsoupRule();
    JsoupRule(JsoupRule&&) noexcept;
    JsoupRule& operator=(JsoupRule&&) noexcept;

    // A list rule's elements.
    std::vector<xmlNode*> elements(xmlNode* root) const;
    // A text rule's values: what its last step reads from the elements the
    // steps before it select (from root itself when there are none).
    std::vector<std::string> strings(xmlNode* root) const;

    struct Impl;

private:
    std::shared_ptr<const Impl> m_impl;
};
