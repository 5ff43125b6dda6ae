#pragma once

#include <string>
#include <vector>

typedef struct _xmlDoc xmlDoc;
typedef struct _xmlNode xmlNode;

// A page parsed the way browsers and JSoup parse it (the HTML5 parsing
// algorithm, by gumbo) and held as a libxml2 tree, so that XPath and the
// CSS selectors run on one tree. Element and attribute names are lower
// case and carry no namespace, so "//div" finds every div. Immutable after
// construction; several threads may read one document at once.
class HtmlDocument {
public:
    // Parses UTF-8 text. Any bytes give a document with html, head and body
    // elements (bytes that are not UTF-8 read as U+FFFD).
    explicit HtmlDocument(const std::string& utf8);
    ~HtmlDocument();
    HtmlDocument(const HtmlDocument&) = delete;
    HtmlDocument& operator=(const HtmlDocument&) = delete;

    xmlDoc* doc() const { return m_doc; }
    // The html element.
    xmlNode* root() const;

private:
    xmlDoc* m_doc = nullptr;
};

// What rules read from an element, as JSoup gives it. All text is UTF-8.

// JSoup's Element.text(): the text of the element and its descendants,
// runs of whitespace (no-break spaces included) collapsed to one space, a
// space between block elements and at <br>, trimmed.
std::string elementText(const xmlNode* element);
// JSoup's Element.ownText(): the element's own text nodes only, normalised
// like elementText.
std::string elementOwnText(const xmlNode* element);
// The element's own text nodes, each trimmed, empty ones left out.
std::vector<std::string> elementTextNodes(const xmlNode* element);
// The element's markup with and without its own tags, serialised as HTML.
std::string outerHtml(const xmlNode* element);
std::string innerHtml(const xmlNode* element);
// The value of an attribute (name compared without regard to case), or
// empty when the element has none; hasAttribute tells the two apart.
std::string attributeValue(const xmlNode* element, const std::string& name);
bool hasAttribute(const xmlNode* element, const std::string& name);
// The element children, in order.
std::vector<xmlNode*> elementChildren(const xmlNode* element);
// A chapter's text from its markup: block elements, <br> and line feeds in
// the text end lines (so plain text with "\n" reads as its lines), entities
// decoded, no-break spaces as spaces, script, style, comments and other
// things that show nothing dropped, each line trimmed (ASCII whitespace,
// U+00A0, U+3000), empty lines left out. Lines joined by "\n", none after
// the last. htmlToText reads the text as a page (or the body of one).
std::string htmlToText(const std::string& html);
std::string elementToText(const xmlNode* element);
