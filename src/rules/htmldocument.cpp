#include "rules/htmldocument.h"

#include <cctype>

#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gumbo.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

namespace {

// ---- Bytes in, tree out ----

std::once_flag LibXmlReady;

// libxml2 sets up its global tables on first use; doing it once, here,
// keeps two threads that parse their first pages at once from racing.
void initLibXml() {
    std::call_once(LibXmlReady, [] { xmlInitParser(); });
}

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The number of bytes of the well-formed UTF-8 sequence at s[0, n), or, when
// it is not well formed, minus the length of its longest well-formed start
// (at least 1), which reads as one U+FFFD.
int utf8SequenceAt(const unsigned char* s, size_t n) {
    const unsigned char lead = s[0];
    if (lead < 0x80) return 1;
    int length;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return -1;
    }
    if (n < 2 || s[1] < low || s[1] > high) return -1;
    for (int i = 2; i < length; ++i)
        if (static_cast<size_t>(i) >= n || !isContinuation(s[i])) return -i;
    return length;
}

bool needsRepair(const std::string& bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    for (size_t i = 0, n = bytes.size(); i < n;) {
        if (s[i] == 0) return true;
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        int length = utf8SequenceAt(s + i, n - i);
        if (length < 0) return true;
        i += static_cast<size_t>(length);
    }
    return false;
}

// Well-formed UTF-8 for the parser: each ill-formed sequence becomes U+FFFD
// (as a browser decodes it) and NUL bytes, which a browser drops from text,
// are left out.
std::string repairedUtf8(const std::string& bytes) {
    static const char Replacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size() + 16);
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    for (size_t i = 0, n = bytes.size(); i < n;) {
        if (s[i] == 0) {
            ++i;
            continue;
        }
        int length = utf8SequenceAt(s + i, n - i);
        if (length > 0) {
            out.append(bytes, i, static_cast<size_t>(length));
            i += static_cast<size_t>(length);
        } else {
            out += Replacement;
            i += static_cast<size_t>(-length);
        }
    }
    return out;
}

void lowerAscii(std::string& text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

const xmlChar* xmlText(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
const xmlChar* xmlText(const std::string& text) { return xmlText(text.c_str()); }

// The element's name as HTML spells it, lower case: gumbo's name for the
// tags it knows, the name written in the page for the others.
std::string elementName(const GumboElement& element) {
    std::string name;
    if (element.tag != GUMBO_TAG_UNKNOWN) {
        name = gumbo_normalized_tagname(element.tag);
    } else if (element.original_tag.length > 0) {
        GumboStringPiece tag = element.original_tag;
        gumbo_tag_from_original_text(&tag);
        name.assign(tag.data, tag.length);
    }
    lowerAscii(name);
    return name.empty() ? std::string("unknown") : name;
}

// Links a new node as the last child of parent. xmlAddChild would merge
// adjacent text nodes; the tree keeps the parser's nodes as they are.
void appendChild(xmlNode* parent, xmlNode* child) {
    child->parent = parent;
    child->doc = parent->doc;
    if (parent->last == nullptr) {
        parent->children = child;
    } else {
        parent->last->next = child;
        child->prev = parent->last;
    }
    parent->last = child;
}

// Gives an element its attributes in page order, each appended in constant
// time (xmlNewProp on the element walks the list for each one). Values are
// taken as text: no entity is read in them a second time.
void copyAttributes(const GumboVector& attributes, xmlNode* element) {
    xmlAttr* last = nullptr;
    std::string name;
    for (unsigned i = 0; i < attributes.length; ++i) {
        const auto* source = static_cast<const GumboAttribute*>(attributes.data[i]);
        name = source->name;
        lowerAscii(name);
        xmlAttr* attr = xmlNewProp(nullptr, xmlText(name), xmlText(source->value));
        if (attr == nullptr) continue;
        attr->parent = element;
        attr->doc = element->doc;
        for (xmlNode* text = attr->children; text != nullptr; text = text->next)
            text->doc = element->doc;
        if (last == nullptr) {
            element->properties = attr;
        } else {
            last->next = attr;
            attr->prev = last;
        }
        last = attr;
    }
}

// One parsed node as a new libxml2 node (without its children), or null for
// what the tree does not hold (the document node).
xmlNode* newNodeFor(const GumboNode* node, xmlDoc* doc) {
    switch (node->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            xmlNode* element =
                xmlNewDocNode(doc, nullptr, xmlText(elementName(node->v.element)), nullptr);
            if (element != nullptr) copyAttributes(node->v.element.attributes, element);
            return element;
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE:
            return xmlNewDocText(doc, xmlText(node->v.text.text));
        case GUMBO_NODE_COMMENT:
            return xmlNewDocComment(doc, xmlText(node->v.text.text));
        case GUMBO_NODE_DOCUMENT:
            break;
    }
    return nullptr;
}

const GumboVector* childrenOf(const GumboNode* node) {
    switch (node->type) {
        case GUMBO_NODE_DOCUMENT:
            return &node->v.document.children;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
            return &node->v.element.children;
        default:
            return nullptr;
    }
}

// Copies gumbo's tree into doc without recursion, so that a page of
// deeply nested tags cannot exhaust the stack.
void copyTree(const GumboNode* document, xmlDoc* doc) {
    struct Pending {
        const GumboNode* node;
        xmlNode* parent;
    };
    std::vector<Pending> stack;
    auto pushChildren = [&stack](const GumboNode* node, xmlNode* parent) {
        const GumboVector* children = childrenOf(node);
        if (children == nullptr) return;
        for (unsigned i = children->length; i-- > 0;)
            stack.push_back({static_cast<const GumboNode*>(children->data[i]), parent});
    };
    pushChildren(document, reinterpret_cast<xmlNode*>(doc));
    while (!stack.empty()) {
        Pending next = stack.back();
        stack.pop_back();
        xmlNode* node = newNodeFor(next.node, doc);
        if (node == nullptr) continue;
        appendChild(next.parent, node);
        pushChildren(next.node, node);
    }
}

// ---- Walking the tree ----

// Calls enter(node) for every node of the subtree of top, top included, in
// document order, and leave(node) after its descendants; enter returns false
// to skip a node's descendants. Iterative, for any depth.
template <typename Enter, typename Leave>
void walkSubtree(const xmlNode* top, Enter&& enter, Leave&& leave) {
    const xmlNode* node = top;
    for (;;) {
        if (enter(node) && node->children != nullptr) {
            node = node->children;
            continue;
        }
        for (;;) {
            leave(node);
            if (node == top) return;
            if (node->next != nullptr) {
                node = node->next;
                break;
            }
            node = node->parent;
        }
    }
}

bool isElement(const xmlNode* node) { return node != nullptr && node->type == XML_ELEMENT_NODE; }

bool isText(const xmlNode* node) {
    return node != nullptr && (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE);
}

const char* nameOf(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

const char* contentOf(const xmlNode* node) {
    return node->content != nullptr ? reinterpret_cast<const char*>(node->content) : "";
}

bool nameIsOneOf(const xmlNode* node, const char* const* names) {
    if (!isElement(node)) return false;
    for (; *names != nullptr; ++names)
        if (std::strcmp(nameOf(node), *names) == 0) return true;
    return false;
}

// Elements whose content is data, not text (JSoup keeps it out of text()).
bool holdsData(const xmlNode* node) {
    static const char* const names[] = {"script", "style", nullptr};
    return nameIsOneOf(node, names);
}

// Elements inside which JSoup's text() keeps whitespace as written.
bool keepsWhitespace(const xmlNode* node) {
    static const char* const names[] = {"pre", "textarea", "title", "plaintext", nullptr};
    return nameIsOneOf(node, names);
}

// Elements that JSoup's text() sets apart from their neighbours with a space.
bool isBlockForText(const xmlNode* node) {
    static const char* const names[] = {
        "html",     "head",       "body",     "frameset", "script",   "noscript",   "style",
        "meta",     "link",       "title",    "frame",    "noframes", "section",    "nav",
        "aside",    "hgroup",     "header",   "footer",   "p",        "h1",         "h2",
        "h3",       "h4",         "h5",       "h6",       "ul",       "ol",         "pre",
        "div",      "blockquote", "hr",       "address",  "figure",   "figcaption", "form",
        "fieldset", "ins",        "del",      "dl",       "dt",       "dd",         "li",
        "table",    "caption",    "thead",    "tfoot",    "tbody",    "colgroup",   "col",
        "tr",       "th",         "td",       "video",    "audio",    "canvas",     "details",
        "menu",     "plaintext",  "template", "article",  "main",     "svg",        "math",
        "center",   "dir",        "applet",   "marquee",  "listing",  "summary",    "dialog",
        nullptr};
    return nameIsOneOf(node, names);
}

bool isBr(const xmlNode* node) { return isElement(node) && std::strcmp(nameOf(node), "br") == 0; }

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool endsInWhitespace(const std::string& text) {
    return !text.empty() && isAsciiSpace(text.back());
}

// Appends text with each run of whitespace (U+00A0 included) as one space,
// the way JSoup normalises; zero-width spaces and soft hyphens, which show
// nothing, are left out. A run at the start is dropped when `out` already
// ends in whitespace.
void appendNormalised(std::string& out, const char* text) {
    bool lastWasSpace = endsInWhitespace(out);
    for (const char* p = text; *p != '\0';) {
        const auto c = static_cast<unsigned char>(*p);
        size_t length = 1;
        bool space = isAsciiSpace(*p) && *p != '\v';
        if (c == 0xC2 && static_cast<unsigned char>(p[1]) == 0xA0) {
            space = true;
            length = 2;
        } else if (c == 0xC2 && static_cast<unsigned char>(p[1]) == 0xAD) {
            p += 2;  // soft hyphen
            continue;
        } else if (c == 0xE2 && static_cast<unsigned char>(p[1]) == 0x80 &&
                   static_cast<unsigned char>(p[2]) == 0x8B) {
            p += 3;  // zero-width space
            continue;
        }
        if (space) {
            if (!lastWasSpace) out += ' ';
            lastWasSpace = true;
        } else {
            out.append(p, length);
            lastWasSpace = false;
        }
        p += length;
    }
}

// JSoup's String.trim(): every character up to U+0020 off both ends.
std::string trimControlAndSpace(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
    return text.substr(begin, end - begin);
}

// Trims ASCII whitespace, U+00A0 and U+3000 (the ideographic space that
// indents Chinese paragraphs) off both ends.
std::string_view trimLine(std::string_view text) {
    for (;;) {
        if (!text.empty() && isAsciiSpace(text.front())) {
            text.remove_prefix(1);
        } else if (text.size() >= 2 && text.compare(0, 2, "\xC2\xA0") == 0) {
            text.remove_prefix(2);
        } else if (text.size() >= 3 && text.compare(0, 3, "\xE3\x80\x80") == 0) {
            text.remove_prefix(3);
        } else {
            break;
        }
    }
    for (;;) {
        const size_t n = text.size();
        if (n > 0 && isAsciiSpace(text.back())) {
            text.remove_suffix(1);
        } else if (n >= 2 && text.compare(n - 2, 2, "\xC2\xA0") == 0) {
            text.remove_suffix(2);
        } else if (n >= 3 && text.compare(n - 3, 3, "\xE3\x80\x80") == 0) {
            text.remove_suffix(3);
        } else {
            break;
        }
    }
    return text;
}

// How many of the node's ancestors keep whitespace as written.
int whitespaceKeepersAbove(const xmlNode* node) {
    int count = 0;
    for (const xmlNode* up = node->parent; up != nullptr; up = up->parent)
        if (keepsWhitespace(up)) ++count;
    return count;
}

// Text of a text node, as JSoup appends it to text() or ownText().
void appendTextNode(std::string& out, const xmlNode* text, bool keepWhitespace) {
    if (keepWhitespace)
        out += contentOf(text);
    else
        appendNormalised(out, contentOf(text));
}

// ---- HTML serialisation ----

bool isVoidElement(const xmlNode* node) {
    static const char* const names[] = {
        "area", "base",  "basefont", "bgsound", "br",   "col",   "embed",  "frame", "hr",  "image",
        "img",  "input", "keygen",   "link",    "meta", "param", "source", "track", "wbr", nullptr};
    return nameIsOneOf(node, names);
}

// Elements whose text is written as it stands (HTML reads it as raw text).
bool holdsRawText(const xmlNode* node) {
    static const char* const names[] = {"script",  "style",    "xmp",       "iframe",
                                        "noembed", "noframes", "plaintext", nullptr};
    return nameIsOneOf(node, names);
}

void appendEscaped(std::string& out, const char* text, bool inAttribute) {
    for (const char* p = text; *p != '\0'; ++p) {
        switch (*p) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                if (inAttribute)
                    out += "&quot;";
                else
                    out += '"';
                break;
            default:
                out += *p;
        }
    }
}

std::string attributeText(const xmlAttr* attr) {
    std::string value;
    for (const xmlNode* part = attr->children; part != nullptr; part = part->next)
        value += contentOf(part);
    return value;
}

void appendStartTag(std::string& out, const xmlNode* element) {
    out += '<';
    out += nameOf(element);
    for (const xmlAttr* attr = element->properties; attr != nullptr; attr = attr->next) {
        out += ' ';
        out += reinterpret_cast<const char*>(attr->name);
        out += "=\"";
        appendEscaped(out, attributeText(attr).c_str(), true);
        out += '"';
    }
    out += '>';
}

// Serialises the subtree of top as HTML.
void appendHtml(std::string& out, const xmlNode* top) {
    walkSubtree(
        top,
        [&out](const xmlNode* node) {
            switch (node->type) {
                case XML_ELEMENT_NODE:
                    appendStartTag(out, node);
                    return !isVoidElement(node);
                case XML_TEXT_NODE:
                case XML_CDATA_SECTION_NODE:
                    if (holdsRawText(node->parent))
                        out += contentOf(node);
                    else
                        appendEscaped(out, contentOf(node), false);
                    return false;
                case XML_COMMENT_NODE:
                    out += "<!--";
                    out += contentOf(node);
                    out += "-->";
                    return false;
                case XML_DOCUMENT_NODE:
                case XML_HTML_DOCUMENT_NODE:
                    return true;
                default:
                    return false;
            }
        },
        [&out](const xmlNode* node) {
            if (isElement(node) && !isVoidElement(node)) {
                out += "</";
                out += nameOf(node);
                out += '>';
            }
        });
}

// ---- Chapter text ----

// Elements that show nothing of their content on a page.
bool showsNothing(const xmlNode* node) {
    static const char* const names[] = {"script", "style", "noscript", "template",
                                        "head",   "title", nullptr};
    return nameIsOneOf(node, names);
}

// Elements that start and end a line of chapter text.
bool endsLine(const xmlNode* node) {
    static const char* const names[] = {
        "address",    "article", "aside",  "blockquote", "body", "br",   "caption", "center",
        "dd",         "details", "dialog", "dir",        "div",  "dl",   "dt",      "fieldset",
        "figcaption", "figure",  "footer", "form",       "h1",   "h2",   "h3",      "h4",
        "h5",         "h6",      "header", "hgroup",     "hr",   "html", "li",      "listing",
        "main",       "menu",    "nav",    "ol",         "p",    "pre",  "section", "summary",
        "table",      "tbody",   "tfoot",  "thead",      "tr",   "ul",   nullptr};
    return nameIsOneOf(node, names);
}

// Gathers chapter lines: text is added piece by piece, a line ends at a line
// feed in the text or where an element ends one.
class LineCollector {
public:
    void addText(const char* text) {
        for (const char* p = text; *p != '\0'; ++p) {
            if (*p == '\n' || *p == '\r') {
                endLine();
            } else if (static_cast<unsigned char>(p[0]) == 0xC2 &&
                       static_cast<unsigned char>(p[1]) == 0xA0) {
                m_line += ' ';
                ++p;
            } else {
                m_line += *p;
            }
        }
    }
    void endLine() {
        std::string_view line = trimLine(m_line);
        if (!line.empty()) {
            if (!m_text.empty()) m_text += '\n';
            m_text.append(line.data(), line.size());
        }
        m_line.clear();
    }
    std::string finish() {
        endLine();
        return std::move(m_text);
    }

private:
    std::string m_line;
    std::string m_text;
};

// The parser's time grows with the square of the nesting depth, and a page
// that opens elements without end (hostile, or broken) would hold a worker
// for minutes. No page of a site nests anywhere near this deep; what lies
// past that depth is left out. Elements that close themselves (void ones,
// and those a next sibling closes: p, li, dd, tr, …) do not count.
constexpr int MaxNesting = 10000;

bool closesItself(const std::string& name) {
    static const char* const Names[] = {
        "area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param",
        "source", "track", "wbr", "p", "li", "dd", "dt", "tr", "td", "th", "option", "optgroup",
        "tbody", "thead", "tfoot", "colgroup", "rb", "rt", "rp", "rtc", "basefont", "frame",
        "keygen", "image", "isindex"};
    for (const char* n : Names)
        if (name == n) return true;
    return false;
}

size_t withinNestingLimit(const std::string& html) {
    int depth = 0;
    for (size_t i = html.find('<'); i != std::string::npos; i = html.find('<', i + 1)) {
        bool closing = i + 1 < html.size() && html[i + 1] == '/';
        size_t start = i + (closing ? 2 : 1);
        size_t end = start;
        while (end < html.size() && std::isalnum(static_cast<unsigned char>(html[end]))) ++end;
        if (end == start) continue;
        std::string name = html.substr(start, end - start);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (closesItself(name)) continue;
        if (closing) {
            if (depth > 0) --depth;
            continue;
        }
        size_t close = html.find('>', end);
        if (close != std::string::npos && close > 0 && html[close - 1] == '/') continue;
        if (++depth > MaxNesting) return i;
    }
    return html.size();
}

}  // namespace

HtmlDocument::HtmlDocument(const std::string& utf8) {
    initLibXml();
    const bool repair = needsRepair(utf8);
    const std::string repaired = repair ? repairedUtf8(utf8) : std::string();
    const std::string& whole = repair ? repaired : utf8;
    const std::string input = whole.substr(0, withinNestingLimit(whole));

    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;  // the errors are never read; do not keep them
    GumboOutput* output = gumbo_parse_with_options(&options, input.data(), input.size());

    m_doc = xmlNewDoc(xmlText("1.0"));
    if (output != nullptr) {
        copyTree(output->document, m_doc);
        gumbo_destroy_output(&options, output);
    }
    if (xmlDocGetRootElement(m_doc) == nullptr) {
        // Only when gumbo gave nothing: the tree still has its html element.
        xmlNode* html = xmlNewDocNode(m_doc, nullptr, xmlText("html"), nullptr);
        appendChild(reinterpret_cast<xmlNode*>(m_doc), html);
        appendChild(html, xmlNewDocNode(m_doc, nullptr, xmlText("head"), nullptr));
        appendChild(html, xmlNewDocNode(m_doc, nullptr, xmlText("body"), nullptr));
    }
}

HtmlDocument::~HtmlDocument() { xmlFreeDoc(m_doc); }

xmlNode* HtmlDocument::root() const { return xmlDocGetRootElement(m_doc); }

std::string elementText(const xmlNode* element) {
    if (element == nullptr) return std::string();
    std::string text;
    int keepers = whitespaceKeepersAbove(element);
    walkSubtree(
        element,
        [&](const xmlNode* node) {
            if (isText(node)) {
                appendTextNode(text, node, keepers > 0);
                return false;
            }
            if (!isElement(node)) return node == element;
            if ((isBlockForText(node) || isBr(node)) && !text.empty() && !endsInWhitespace(text))
                text += ' ';
            if (keepsWhitespace(node)) ++keepers;
            return !holdsData(node);
        },
        [&](const xmlNode* node) {
            if (!isElement(node)) return;
            if (keepsWhitespace(node)) --keepers;
            if (node != element && isBlockForText(node) && node->next != nullptr && !text.empty() &&
                !endsInWhitespace(text))
                text += ' ';
        });
    return trimControlAndSpace(text);
}

std::string elementOwnText(const xmlNode* element) {
    if (!isElement(element) || holdsData(element)) return std::string();
    std::string text;
    const bool keep = keepsWhitespace(element) || whitespaceKeepersAbove(element) > 0;
    for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
        if (isText(child))
            appendTextNode(text, child, keep);
        else if (isBr(child) && !endsInWhitespace(text))
            text += ' ';
    }
    return trimControlAndSpace(text);
}

std::vector<std::string> elementTextNodes(const xmlNode* element) {
    std::vector<std::string> texts;
    if (!isElement(element) || holdsData(element)) return texts;
    for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
        if (!isText(child)) continue;
        std::string_view text = trimLine(contentOf(child));
        if (!text.empty()) texts.emplace_back(text);
    }
    return texts;
}

std::string outerHtml(const xmlNode* element) {
    std::string html;
    if (element != nullptr) appendHtml(html, element);
    return html;
}

std::string innerHtml(const xmlNode* element) {
    std::string html;
    if (element == nullptr) return html;
    for (const xmlNode* child = element->children; child != nullptr; child = child->next)
        appendHtml(html, child);
    return html;
}

std::string attributeValue(const xmlNode* element, const std::string& name) {
    if (!isElement(element)) return std::string();
    for (const xmlAttr* attr = element->properties; attr != nullptr; attr = attr->next)
        if (xmlStrcasecmp(attr->name, xmlText(name)) == 0) return attributeText(attr);
    return std::string();
}

bool hasAttribute(const xmlNode* element, const std::string& name) {
    if (!isElement(element)) return false;
    for (const xmlAttr* attr = element->properties; attr != nullptr; attr = attr->next)
        if (xmlStrcasecmp(attr->name, xmlText(name)) == 0) return true;
    return false;
}

std::vector<xmlNode*> elementChildren(const xmlNode* element) {
    std::vector<xmlNode*> children;
    if (element == nullptr) return children;
    for (xmlNode* child = element->children; child != nullptr; child = child->next)
        if (isElement(child)) children.push_back(child);
    return children;
}

std::string htmlToText(const std::string& html) {
    HtmlDocument document(html);
    return elementToText(document.root());
}

std::string elementToText(const xmlNode* element) {
    if (element == nullptr) return std::string();
    LineCollector lines;
    walkSubtree(
        element,
        [&lines](const xmlNode* node) {
            if (isText(node)) {
                lines.addText(contentOf(node));
                return false;
            }
            if (!isElement(node)) return node->type == XML_DOCUMENT_NODE;
            if (showsNothing(node)) return false;
            if (endsLine(node)) lines.endLine();
            return true;
        },
        [&lines](const xmlNode* node) {
            if (endsLine(node) && !showsNothing(node)) lines.endLine();
        });
    return lines.finish();
}
