#pragma once

#include <memory>

#include <js/TypeDecls.h>

#include "rules/rulevalue.h"

class HtmlDocument;
typedef struct _xmlNode xmlNode;

// Elements of a page as scripts written for Jsoup use them: what
// org.jsoup.Jsoup.parse(html) gives, and what a rule hands a script as
// `result`. An element object holds its document while a script holds it;
// select, selectFirst, text, ownText, html, outerHtml, attr, hasAttr,
// children, child, parent, hasClass, tagName, id, className, textNodes,
// getElementsByTag, getElementsByClass, getElementById, body, head, title
// and toString (its outer HTML) work as in Jsoup, with the program's HTML
// tree and JSoup selectors. Lists of elements are arrays (the bridge's
// prelude gives them Jsoup's Elements methods).
class JsElements {
public:
    // Sets up the element prototype in the current global (once per global).
    static bool define(JSContext* cx, JS::HandleObject global);
    // A new element object in the current global; null with an exception
    // pending when it cannot be made.
    static JSObject* wrap(JSContext* cx, std::shared_ptr<const HtmlDocument> document,
                          xmlNode* node);
    // The element an object stands for, as a rule value; false for any
    // other object.
    static bool unwrap(JSObject* object, RuleValue& out);
    // The global's reserved slot that holds the prototype.
    static constexpr unsigned PrototypeSlot = 0;
};
