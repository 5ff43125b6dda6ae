#include "rules/cssselector.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <libxml/tree.h>

#include "rules/htmldocument.h"
#include "rules/javaregex.h"
#include "text/utf8text.h"

namespace {

// Limits that keep a hostile selector from exhausting the stack: matching
// recurses once per nesting level and twice per combinator.
constexpr int MaxNesting = 32;      // :not(:has(...)) levels
constexpr int MaxCombinators = 32;  // in one selector of a group

// ---- Elements ----

bool isElement(const xmlNode* node) { return node != nullptr && node->type == XML_ELEMENT_NODE; }

const xmlNode* parentElement(const xmlNode* node) {
    return isElement(node->parent) ? node->parent : nullptr;
}

const xmlNode* previousElement(const xmlNode* node) {
    for (const xmlNode* sibling = node->prev; sibling != nullptr; sibling = sibling->prev)
        if (isElement(sibling)) return sibling;
    return nullptr;
}

std::string_view nameOf(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerAscii(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = lowerAscii(c);
    return lower;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

bool isCssSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isCssSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isCssSpace(text.back())) text.remove_suffix(1);
    return text;
}

const xmlAttr* findAttribute(const xmlNode* element, std::string_view name) {
    for (const xmlAttr* attr = element->properties; attr != nullptr; attr = attr->next)
        if (equalsIgnoringCase(reinterpret_cast<const char*>(attr->name), name)) return attr;
    return nullptr;
}

std::string valueOf(const xmlAttr* attr) {
    std::string value;
    for (const xmlNode* part = attr->children; part != nullptr; part = part->next)
        if (part->content != nullptr) value += reinterpret_cast<const char*>(part->content);
    return value;
}

// Calls visit(element) for every element of the subtree of top, top
// included, in document order, until it returns false; iterative, for any
// depth.
template <typename Visit>
void forEachElement(const xmlNode* top, Visit&& visit) {
    const xmlNode* node = top;
    for (;;) {
        if (isElement(node)) {
            if (!visit(node)) return;
            if (node->children != nullptr) {
                node = node->children;
                continue;
            }
        }
        while (node != top && node->next == nullptr) node = node->parent;
        if (node == top) return;
        node = node->next;
    }
}

// ---- What one search remembers ----

// An element's place among its parent's element children, 0-based.
struct SiblingPosition {
    int index = 0, count = 1;          // among all
    int typeIndex = 0, typeCount = 1;  // among those of its name
};

// State of one select() or matches() call: answers of the structural
// evaluators that would otherwise be found again and again (an ancestor
// walk for each descendant, a sibling walk for each later sibling), and the
// sibling positions, each found once per parent. Not shared between calls,
// so one CssSelector serves many threads.
class MatchContext {
public:
    bool recall(const void* who, const xmlNode* node, const xmlNode* root, bool& answer) const {
        auto found = m_answers.find(Key{who, node, root});
        if (found == m_answers.end()) return false;
        answer = found->second;
        return true;
    }
    void remember(const void* who, const xmlNode* node, const xmlNode* root, bool answer) {
        m_answers[Key{who, node, root}] = answer;
    }

    const SiblingPosition& positionOf(const xmlNode* element) {
        auto found = m_positions.find(element);
        if (found != m_positions.end()) return found->second;
        if (element->parent == nullptr) return m_positions[element];
        placeChildrenOf(element->parent);
        return m_positions[element];
    }

private:
    struct Key {
        const void* who;
        const xmlNode* node;
        const xmlNode* root;
        bool operator==(const Key& other) const {
            return who == other.who && node == other.node && root == other.root;
        }
    };
    struct KeyHash {
        size_t operator()(const Key& key) const {
            std::hash<const void*> hash;
            size_t h = hash(key.who);
            h = h * 31 + hash(key.node);
            return h * 31 + hash(key.root);
        }
    };

    void placeChildrenOf(const xmlNode* parent) {
        std::unordered_map<std::string_view, int> perName;
        int count = 0;
        for (const xmlNode* child = parent->children; child != nullptr; child = child->next) {
            if (!isElement(child)) continue;
            ++count;
            ++perName[nameOf(child)];
        }
        std::unordered_map<std::string_view, int> seen;
        int index = 0;
        for (const xmlNode* child = parent->children; child != nullptr; child = child->next) {
            if (!isElement(child)) continue;
            SiblingPosition& position = m_positions[child];
            position.index = index++;
            position.count = count;
            position.typeIndex = seen[nameOf(child)]++;
            position.typeCount = perName[nameOf(child)];
        }
    }

    std::unordered_map<Key, bool, KeyHash> m_answers;
    std::unordered_map<const xmlNode*, SiblingPosition> m_positions;
};

// ---- Evaluators: one per construct of the selector ----

class Evaluator {
public:
    virtual ~Evaluator() = default;
    // Whether element matches. Root is the top of the search: the element
    // select() runs on, or the element of an enclosing :has(); combinators
    // look no higher.
    virtual bool matches(MatchContext& context, const xmlNode* root,
                         const xmlNode* element) const = 0;
};

using EvaluatorPtr = std::unique_ptr<const Evaluator>;
using Evaluators = std::vector<EvaluatorPtr>;

// A selector's regular expression, with Java's meaning (by character).
class Pattern {
public:
    // Throws JavaRegexError when the expression does not compile.
    explicit Pattern(const std::string& expression) : m_regex(expression) {}

    // Whether the expression matches anywhere in text. A search that would
    // run without end finds nothing.
    bool findsIn(const std::string& text) const {
        try {
            return m_regex.search(text);
        } catch (const RegexTooComplex&) {
            return false;
        }
    }

private:
    JavaRegex m_regex;
};

class AnyElement : public Evaluator {
public:
    bool matches(MatchContext&, const xmlNode*, const xmlNode*) const override { return true; }
};

class TagIs : public Evaluator {
public:
    enum class Form { Exact, AnyNamespace, InNamespace };
    TagIs(std::string name, Form form) : m_name(std::move(name)), m_form(form) {}
    bool matches(MatchContext&, const xmlNode*, const xmlNode* element) const override {
        const std::string_view name = nameOf(element);
        switch (m_form) {
            case Form::Exact:
                return equalsIgnoringCase(name, m_name);
            case Form::AnyNamespace: {  // *|name: name or prefix:name
                if (equalsIgnoringCase(name, m_name)) return true;
                const size_t colon = name.rfind(':');
                return colon != std::string_view::npos &&
                       equalsIgnoringCase(name.substr(colon + 1), m_name);
            }
            case Form::InNamespace:  // ns|*: m_name is "ns:"
                return name.size() > m_name.size() &&
                       equalsIgnoringCase(name.substr(0, m_name.size()), m_name);
        }
        return false;
    }

private:
    std::string m_name;
    Form m_form;
};

class IdIs : public Evaluator {
public:
    explicit IdIs(std::string id) : m_id(std::move(id)) {}
    bool matches(MatchContext&, const xmlNode*, const xmlNode* element) const override {
        const xmlAttr* attr = findAttribute(element, "id");
        return attr != nullptr && valueOf(attr) == m_id;
    }

private:
    std::string m_id;
};

class HasClass : public Evaluator {
public:
    explicit HasClass(std::string name) : m_name(std::move(name)) {}
    bool matches(MatchContext&, const xmlNode*, const xmlNode* element) const override {
        const xmlAttr* attr = findAttribute(element, "class");
        if (attr == nullptr) return false;
        const std::string classes = valueOf(attr);
        std::string_view rest = classes;
        while (!rest.empty()) {
            size_t start = 0;
            while (start < rest.size() && isCssSpace(rest[start])) ++start;
            size_t end = start;
            while (end < rest.size() && !isCssSpace(rest[end])) ++end;
            if (end > start && equalsIgnoringCase(rest.substr(start, end - start), m_name))
                return true;
            rest.remove_prefix(end);
        }
        return false;
    }

private:
    std::string m_name;
};

class HasAttribute : public Evaluator {
public:
    explicit HasAttribute(std::string name) : m_name(std::move(name)) {}
    bool matches(MatchContext&, const xmlNode*, const xmlNode* element) const override {
        return findAttribute(element, m_name) != nullptr;
    }

private:
    std::string m_name;
};

class HasAttributeStarting : public Evaluator {
public:
    explicit HasAttributeStarting(std::string prefix) : m_prefix(std::move(prefix)) {}
    bool matches(MatchContext&, const xmlNode*, const xmlNode* element) const override {
        for (const xmlAttr* attr = element->properties; attr != nullptr; attr = attr->next) {
            const std::string_view name = reinterpret_cast<const char*>(attr->name);
            if (name.size() >= m_prefix.size() &&
                equalsIgnoringCase(name.substr(0, m_prefix.size()), m_prefix))
                return true;
        }
        return false;
    }

private:
    std::string m_prefix;
};

// [attr=v], [attr!=v], [attr^=v], [attr$=v], [attr*=v]: compared without
// regard to case; = and != compare the value with its ends trimmed.
class AttributeCompares : public Evaluator {
public:
    enum class Test { Equals, NotEquals, StartsWith, EndsWith, Contains };
    AttributeCompares(std::string name, std::string lowerValue, Test test)
        : m_name(std::move(name)), m_value(std::move(lowerValue)), m_test(test) {}
    bool matches(MatchContext&, const xmlNode*, const xmlNode* element) const override {
        const xmlAttr* attr = findAttribute(element, m_name);
        if (attr == nullptr) return m_test == Test::NotEquals;
        const std::string value = lowerAscii(valueOf(attr));
        const std::string_view view = value;
        switch (m_test) {
            case Test::Equals:
                return trimmed(view) == m_value;
            case Test::NotEquals:
                return trimmed(view) != m_value;
            case Test::StartsWith:
                return view.substr(0, m_value.size()) == m_value;
            case Test::EndsWith:
                return view.size() >= m_value.size() &&
                       view.substr(view.size() - m_value.size()) == m_value;
            case Test::Contains:
                return view.find(m_value) != std::string_view::npos;
        }
        return false;
    }

private:
    std::string m_name;
    std::string m_value;
    Test m_test;
};

// [attr~=regex]: a regular expression found anywhere in the value.
class AttributeMatches : public Evaluator {
public:
    AttributeMatches(std::string name, Pattern pattern)
        : m_name(std::move(name)), m_pattern(std::move(pattern)) {}
    bool matches(MatchContext&, const xmlNode*, const xmlNode* element) const override {
        const xmlAttr* attr = findAttribute(element, m_name);
        return attr != nullptr && m_pattern.findsIn(valueOf(attr));
    }

private:
    std::string m_name;
    Pattern m_pattern;
};

class IsRoot : public Evaluator {
public:
    bool matches(MatchContext&, const xmlNode* root, const xmlNode* element) const override {
        return element == root;
    }
};

// No element children and no text but whitespace (comments do not count).
class IsEmpty : public Evaluator {
public:
    bool matches(MatchContext&, const xmlNode*, const xmlNode* element) const override {
        for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
            if (isElement(child)) return false;
            if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) &&
                child->content != nullptr &&
                !trimmed(reinterpret_cast<const char*>(child->content)).empty())
                return false;
        }
        return true;
    }
};

// :nth-child(an+b) and its relatives; :first-child is :nth-child(1) and so
// on. Like JSoup, the html element, which has no parent element, is no
// one's child.
class NthPosition : public Evaluator {
public:
    NthPosition(long a, long b, bool fromEnd, bool ofType)
        : m_a(a), m_b(b), m_fromEnd(fromEnd), m_ofType(ofType) {}
    bool matches(MatchContext& context, const xmlNode*, const xmlNode* element) const override {
        if (parentElement(element) == nullptr) return false;
        const SiblingPosition& at = context.positionOf(element);
        const int index = m_ofType ? at.typeIndex : at.index;
        const int count = m_ofType ? at.typeCount : at.count;
        const long position = m_fromEnd ? count - index : index + 1;
        if (m_a == 0) return position == m_b;
        const long steps = position - m_b;
        return steps % m_a == 0 && steps / m_a >= 0;
    }

private:
    long m_a, m_b;
    bool m_fromEnd, m_ofType;
};

class OnlyChild : public Evaluator {
public:
    explicit OnlyChild(bool ofType) : m_ofType(ofType) {}
    bool matches(MatchContext& context, const xmlNode*, const xmlNode* element) const override {
        if (parentElement(element) == nullptr) return false;
        const SiblingPosition& at = context.positionOf(element);
        return (m_ofType ? at.typeCount : at.count) == 1;
    }

private:
    bool m_ofType;
};

// :eq(n), :lt(n), :gt(n): the element's 0-based index among its parent's
// element children.
class IndexIs : public Evaluator {
public:
    enum class Test { Equal, Less, Greater };
    IndexIs(Test test, long index) : m_test(test), m_index(index) {}
    bool matches(MatchContext& context, const xmlNode*, const xmlNode* element) const override {
        const long index = context.positionOf(element).index;
        switch (m_test) {
            case Test::Equal:
                return index == m_index;
            case Test::Less:
                return index < m_index;
            case Test::Greater:
                return index > m_index;
        }
        return false;
    }

private:
    Test m_test;
    long m_index;
};

// :contains(text) and :containsOwn(text): the element's normalised text
// holds the (lower-case, normalised) text, without regard to case.
class ContainsText : public Evaluator {
public:
    ContainsText(std::string lowerText, bool own) : m_text(std::move(lowerText)), m_own(own) {}
    bool matches(MatchContext&, const xmlNode*, const xmlNode* element) const override {
        const std::string text = m_own ? elementOwnText(element) : elementText(element);
        return lowerAscii(text).find(m_text) != std::string::npos;
    }

private:
    std::string m_text;
    bool m_own;
};

// :matches(regex) and :matchesOwn(regex), on the element's normalised text.
class MatchesText : public Evaluator {
public:
    MatchesText(Pattern pattern, bool own) : m_pattern(std::move(pattern)), m_own(own) {}
    bool matches(MatchContext&, const xmlNode*, const xmlNode* element) const override {
        return m_pattern.findsIn(m_own ? elementOwnText(element) : elementText(element));
    }

private:
    Pattern m_pattern;
    bool m_own;
};

class AllOf : public Evaluator {
public:
    explicit AllOf(Evaluators parts) : m_parts(std::move(parts)) {}
    bool matches(MatchContext& context, const xmlNode* root,
                 const xmlNode* element) const override {
        for (const EvaluatorPtr& part : m_parts)
            if (!part->matches(context, root, element)) return false;
        return true;
    }

private:
    Evaluators m_parts;
};

class AnyOf : public Evaluator {
public:
    explicit AnyOf(Evaluators parts) : m_parts(std::move(parts)) {}
    bool matches(MatchContext& context, const xmlNode* root,
                 const xmlNode* element) const override {
        for (const EvaluatorPtr& part : m_parts)
            if (part->matches(context, root, element)) return true;
        return false;
    }

private:
    Evaluators m_parts;
};

class Not : public Evaluator {
public:
    explicit Not(EvaluatorPtr inner) : m_inner(std::move(inner)) {}
    bool matches(MatchContext& context, const xmlNode* root,
                 const xmlNode* element) const override {
        return !m_inner->matches(context, root, element);
    }

private:
    EvaluatorPtr m_inner;
};

// :has(selector): some descendant matches, with the element as the root of
// that search (so :has(> p) asks for a child). The answer depends on the
// element alone and is remembered, which keeps nested :has() linear.
class Has : public Evaluator {
public:
    explicit Has(EvaluatorPtr inner) : m_inner(std::move(inner)) {}
    bool matches(MatchContext& context, const xmlNode*, const xmlNode* element) const override {
        bool answer = false;
        if (context.recall(this, element, nullptr, answer)) return answer;
        forEachElement(element, [&](const xmlNode* descendant) {
            if (descendant != element) answer = m_inner->matches(context, element, descendant);
            return !answer;
        });
        context.remember(this, element, nullptr, answer);
        return answer;
    }

private:
    EvaluatorPtr m_inner;
};

// The descendant combinator's left side: some ancestor, up to and including
// the root, matches. Each answer is remembered for the element and for
// every ancestor passed on the way, so a page is walked up once in all.
class AncestorMatches : public Evaluator {
public:
    explicit AncestorMatches(EvaluatorPtr inner) : m_inner(std::move(inner)) {}
    bool matches(MatchContext& context, const xmlNode* root,
                 const xmlNode* element) const override {
        std::vector<const xmlNode*> passed;
        bool answer = false;
        for (const xmlNode* node = element; node != root;) {
            if (context.recall(this, node, root, answer)) break;
            passed.push_back(node);
            const xmlNode* parent = parentElement(node);
            if (parent == nullptr) break;
            if (m_inner->matches(context, root, parent)) {
                answer = true;
                break;
            }
            node = parent;
        }
        for (const xmlNode* node : passed) context.remember(this, node, root, answer);
        return answer;
    }

private:
    EvaluatorPtr m_inner;
};

// The > combinator's left side: the parent matches.
class ParentMatches : public Evaluator {
public:
    explicit ParentMatches(EvaluatorPtr inner) : m_inner(std::move(inner)) {}
    bool matches(MatchContext& context, const xmlNode* root,
                 const xmlNode* element) const override {
        if (element == root) return false;
        const xmlNode* parent = parentElement(element);
        return parent != nullptr && m_inner->matches(context, root, parent);
    }

private:
    EvaluatorPtr m_inner;
};

// The ~ combinator's left side: some earlier element sibling matches;
// remembered like AncestorMatches.
class EarlierSiblingMatches : public Evaluator {
public:
    explicit EarlierSiblingMatches(EvaluatorPtr inner) : m_inner(std::move(inner)) {}
    bool matches(MatchContext& context, const xmlNode* root,
                 const xmlNode* element) const override {
        if (element == root) return false;
        std::vector<const xmlNode*> passed;
        bool answer = false;
        for (const xmlNode* node = element;;) {
            if (context.recall(this, node, root, answer)) break;
            passed.push_back(node);
            const xmlNode* previous = previousElement(node);
            if (previous == nullptr) break;
            if (m_inner->matches(context, root, previous)) {
                answer = true;
                break;
            }
            node = previous;
        }
        for (const xmlNode* node : passed) context.remember(this, node, root, answer);
        return answer;
    }

private:
    EvaluatorPtr m_inner;
};

// The + combinator's left side: the element sibling just before matches.
class PreviousSiblingMatches : public Evaluator {
public:
    explicit PreviousSiblingMatches(EvaluatorPtr inner) : m_inner(std::move(inner)) {}
    bool matches(MatchContext& context, const xmlNode* root,
                 const xmlNode* element) const override {
        if (element == root) return false;
        const xmlNode* previous = previousElement(element);
        return previous != nullptr && m_inner->matches(context, root, previous);
    }

private:
    EvaluatorPtr m_inner;
};

template <typename T, typename... Args>
EvaluatorPtr make(Args&&... args) {
    return std::make_unique<const T>(std::forward<Args>(args)...);
}

// `left combinator right`: the right side is tested first, as it is the
// cheaper test.
EvaluatorPtr combine(char combinator, EvaluatorPtr left, EvaluatorPtr right) {
    EvaluatorPtr relation;
    switch (combinator) {
        case '>':
            relation = make<ParentMatches>(std::move(left));
            break;
        case '+':
            relation = make<PreviousSiblingMatches>(std::move(left));
            break;
        case '~':
            relation = make<EarlierSiblingMatches>(std::move(left));
            break;
        default:
            relation = make<AncestorMatches>(std::move(left));
    }
    Evaluators both;
    both.push_back(std::move(right));
    both.push_back(std::move(relation));
    return make<AllOf>(std::move(both));
}

// ---- Text of arguments ----

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The text without its quotes, when it is quoted.
std::string_view unquoted(std::string_view text) {
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
        text.back() == text.front())
        return text.substr(1, text.size() - 2);
    return text;
}

// The text with each backslash escape replaced by the character it stands
// for ("\." is ".").
std::string withoutEscapes(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

// Whitespace runs (U+00A0 included) as one space, ends trimmed, lower case:
// the form :contains() compares with an element's text.
std::string searchText(std::string_view text) {
    std::string out;
    bool space = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool nbsp = static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
                          static_cast<unsigned char>(text[i + 1]) == 0xA0;
        if (isCssSpace(text[i]) || nbsp) {
            if (nbsp) ++i;
            space = true;
            continue;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        out += lowerAscii(text[i]);
    }
    return out;
}

bool parseNumber(std::string_view text, long& number) {
    if (text.empty() || text.size() > 9) return false;
    number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + (c - '0');
    }
    return true;
}

bool parseSignedNumber(std::string_view text, long& number) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (!parseNumber(text, number)) return false;
    if (negative) number = -number;
    return true;
}

// "an+b", "odd", "even", "n", "-n+3", "5".
bool parseNth(std::string_view argument, long& a, long& b) {
    std::string text;
    for (char c : argument)
        if (!isCssSpace(c)) text += lowerAscii(c);
    if (text == "odd" || text == "even") {
        a = 2;
        b = text == "odd" ? 1 : 0;
        return true;
    }
    const size_t n = text.find('n');
    if (n == std::string::npos) {
        a = 0;
        return parseSignedNumber(text, b);
    }
    const std::string_view factor = std::string_view(text).substr(0, n);
    const std::string_view offset = std::string_view(text).substr(n + 1);
    if (factor.empty() || factor == "+")
        a = 1;
    else if (factor == "-")
        a = -1;
    else if (!parseSignedNumber(factor, a))
        return false;
    if (offset.empty()) {
        b = 0;
        return true;
    }
    return (offset.front() == '+' || offset.front() == '-') && parseSignedNumber(offset, b);
}

// ---- The parser ----

bool isCombinator(char c) { return c == '>' || c == '+' || c == '~'; }

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

// Reads one selector text (a group) into evaluators. Arguments of :not(),
// :has() and :is() are read by a parser of their own, one level deeper.
class SelectorParser {
public:
    // `whole` is the selector the text is part of, for error messages.
    SelectorParser(std::string_view text, int nesting, std::string_view whole)
        : m_text(text), m_whole(whole), m_nesting(nesting) {}

    EvaluatorPtr parseGroup() {
        skipWhitespace();
        if (atEnd()) fail("the selector is empty");
        Evaluators alternatives;
        for (;;) {
            alternatives.push_back(parseSelector());
            skipWhitespace();
            if (atEnd()) break;
            if (peek() != ',') fail(unexpected());
            ++m_pos;
            skipWhitespace();
            if (atEnd() || peek() == ',') fail("a selector is missing after ','");
        }
        if (alternatives.size() == 1) return std::move(alternatives.front());
        return make<AnyOf>(std::move(alternatives));
    }

private:
    // compound (combinator compound)*, or a combinator first, which relates
    // to the root ("> p": the root's p children).
    EvaluatorPtr parseSelector() {
        EvaluatorPtr current = isCombinator(peek()) ? make<IsRoot>() : parseCompound();
        int combinators = 0;
        for (;;) {
            const bool spaced = skipWhitespace();
            if (atEnd() || peek() == ',') return current;
            char combinator = ' ';
            if (isCombinator(peek())) {
                combinator = peek();
                ++m_pos;
                skipWhitespace();
            } else if (!spaced) {
                fail(unexpected());
            }
            if (++combinators > MaxCombinators)
                fail("more than " + std::to_string(MaxCombinators) + " combinators");
            if (atEnd() || peek() == ',' || isCombinator(peek()))
                fail(std::string("a selector is missing after '") + combinator + "'");
            current = combine(combinator, std::move(current), parseCompound());
        }
    }

    // tag#id.class[attr]:pseudo..., any part optional but at least one.
    EvaluatorPtr parseCompound() {
        const size_t start = m_pos;
        Evaluators parts;
        parseTag(parts);
        for (bool more = true; more && !atEnd();) {
            switch (peek()) {
                case '#':
                    ++m_pos;
                    parts.push_back(make<IdIs>(requireName("'#'")));
                    break;
                case '.':
                    ++m_pos;
                    parts.push_back(make<HasClass>(requireName("'.'")));
                    break;
                case '[':
                    ++m_pos;
                    parts.push_back(parseAttribute());
                    break;
                case ':':
                    ++m_pos;
                    parts.push_back(parsePseudo());
                    break;
                default:
                    more = false;
            }
        }
        if (m_pos == start) fail(atEnd() ? "a selector is missing" : unexpected());
        if (parts.empty()) return make<AnyElement>();
        if (parts.size() == 1) return std::move(parts.front());
        return make<AllOf>(std::move(parts));
    }

    // tag, *, ns|tag, ns|*, *|tag.
    void parseTag(Evaluators& parts) {
        if (peek() == '*') {
            ++m_pos;
            if (peek() == '|') {
                ++m_pos;
                if (peek() == '*') {
                    ++m_pos;
                    return;
                }
                parts.push_back(
                    make<TagIs>(lowerAscii(requireName("'*|'")), TagIs::Form::AnyNamespace));
            }
            return;
        }
        if (!isNameChar(peek()) && peek() != '\\') return;
        std::string name = lowerAscii(readName());
        if (peek() == '|') {
            ++m_pos;
            if (peek() == '*') {
                ++m_pos;
                parts.push_back(make<TagIs>(name + ":", TagIs::Form::InNamespace));
                return;
            }
            name += ":" + lowerAscii(requireName("'|'"));
        }
        parts.push_back(make<TagIs>(std::move(name), TagIs::Form::Exact));
    }

    // After '[': [attr], [^prefix], [attr op value].
    EvaluatorPtr parseAttribute() {
        const std::string content = readBalanced('[', ']');
        const size_t equals = content.find('=');
        if (equals == std::string::npos) {
            const std::string_view name = trimmed(content);
            if (!name.empty() && name.front() == '^') {
                const std::string prefix = checkedAttributeName(trimmed(name.substr(1)));
                return make<HasAttributeStarting>(prefix);
            }
            return make<HasAttribute>(checkedAttributeName(name));
        }
        size_t operatorStart = equals;
        if (equals > 0 && std::string_view("!^$*~").find(content[equals - 1]) != std::string::npos)
            operatorStart = equals - 1;
        const std::string op = content.substr(operatorStart, equals + 1 - operatorStart);
        const std::string name =
            checkedAttributeName(trimmed(std::string_view(content).substr(0, operatorStart)));
        const std::string_view written = trimmed(std::string_view(content).substr(equals + 1));
        if (written.empty()) fail("a value is missing after '" + op + "'");
        const std::string_view value = unquoted(written);
        if (op == "~=") return make<AttributeMatches>(name, compiled(std::string(value)));
        const std::string lower = lowerAscii(trimmed(withoutEscapes(value)));
        if (op != "=" && op != "!=" && lower.empty()) fail("an empty value after '" + op + "'");
        AttributeCompares::Test test = AttributeCompares::Test::Equals;
        if (op == "!=") test = AttributeCompares::Test::NotEquals;
        if (op == "^=") test = AttributeCompares::Test::StartsWith;
        if (op == "$=") test = AttributeCompares::Test::EndsWith;
        if (op == "*=") test = AttributeCompares::Test::Contains;
        return make<AttributeCompares>(name, lower, test);
    }

    std::string checkedAttributeName(std::string_view name) const {
        if (name.empty()) fail("an attribute name is missing");
        for (char c : name)
            if (isCssSpace(c) || c == '"' || c == '\'' || c == '[' || c == ']')
                fail("'" + std::string(name) + "' is not an attribute name");
        return lowerAscii(name);
    }

    // After ':'.
    EvaluatorPtr parsePseudo() {
        std::string name;
        while (!atEnd() && ((peek() >= 'a' && peek() <= 'z') || (peek() >= 'A' && peek() <= 'Z') ||
                            peek() == '-'))
            name += lowerAscii(m_text[m_pos++]);
        if (name.empty()) fail("a pseudo-class name is missing after ':'");
        const bool hasArgument = peek() == '(';
        std::string argument;
        if (hasArgument) {
            ++m_pos;
            argument = readBalanced('(', ')');
        }
        const std::string shown = ":" + name;
        auto requireArgument = [&] {
            if (!hasArgument) fail("'" + shown + "' needs an argument in parentheses");
            if (trimmed(argument).empty()) fail("'" + shown + "()' has an empty argument");
        };
        auto requireNone = [&] {
            if (hasArgument) fail("'" + shown + "' takes no argument");
        };

        if (name == "not" || name == "has" || name == "is") {
            requireArgument();
            EvaluatorPtr inner = parseNested(argument);
            if (name == "not") return make<Not>(std::move(inner));
            if (name == "has") return make<Has>(std::move(inner));
            return inner;
        }
        if (name == "nth-child" || name == "nth-last-child" || name == "nth-of-type" ||
            name == "nth-last-of-type") {
            requireArgument();
            long a = 0, b = 0;
            if (!parseNth(argument, a, b))
                fail("'" + argument + "' is not an+b, odd or even in '" + shown + "'");
            const bool fromEnd = name.find("last") != std::string::npos;
            return make<NthPosition>(a, b, fromEnd, name.find("type") != std::string::npos);
        }
        if (name == "first-child" || name == "last-child" || name == "first-of-type" ||
            name == "last-of-type") {
            requireNone();
            return make<NthPosition>(0, 1, name.compare(0, 4, "last") == 0,
                                     name.find("type") != std::string::npos);
        }
        if (name == "only-child" || name == "only-of-type") {
            requireNone();
            return make<OnlyChild>(name == "only-of-type");
        }
        if (name == "empty") {
            requireNone();
            return make<IsEmpty>();
        }
        if (name == "root") {
            requireNone();
            return make<IsRoot>();
        }
        if (name == "eq" || name == "lt" || name == "gt") {
            requireArgument();
            long index = 0;
            if (!parseNumber(trimmed(argument), index))
                fail("'" + shown + "' needs a non-negative number, not '" + argument + "'");
            const IndexIs::Test test = name == "eq"   ? IndexIs::Test::Equal
                                       : name == "lt" ? IndexIs::Test::Less
                                                      : IndexIs::Test::Greater;
            return make<IndexIs>(test, index);
        }
        if (name == "contains" || name == "containsown") {
            requireArgument();
            const std::string text = searchText(withoutEscapes(unquoted(trimmed(argument))));
            if (text.empty()) fail("'" + shown + "()' has an empty argument");
            return make<ContainsText>(text, name == "containsown");
        }
        if (name == "matches" || name == "matchesown") {
            requireArgument();
            const std::string expression(unquoted(trimmed(argument)));
            return make<MatchesText>(compiled(expression), name == "matchesown");
        }
        fail("unknown pseudo-class '" + shown + "'");
    }

    EvaluatorPtr parseNested(const std::string& text) const {
        if (m_nesting + 1 > MaxNesting)
            fail("selectors nested more than " + std::to_string(MaxNesting) + " deep");
        return SelectorParser(text, m_nesting + 1, m_whole).parseGroup();
    }

    // Compiled now, so that an expression Boost does not take fails the
    // selector.
    Pattern compiled(const std::string& expression) const {
        if (expression.empty()) fail("an empty regular expression");
        try {
            return Pattern(expression);
        } catch (const std::exception& error) {
            fail("bad regular expression '" + expression + "': " + error.what());
        }
    }

    // A name (tag, id, class), with CSS escapes ("\.", "\31 ") read.
    std::string readName() {
        std::string name;
        while (!atEnd()) {
            const char c = peek();
            if (c == '\\') {
                ++m_pos;
                if (atEnd()) fail("the selector ends in '\\'");
                readEscape(name);
            } else if (isNameChar(c)) {
                name += c;
                ++m_pos;
            } else {
                break;
            }
        }
        return name;
    }

    std::string requireName(const std::string& after) {
        std::string name = readName();
        if (name.empty()) fail("a name is missing after " + after);
        return name;
    }

    // After a backslash: up to six hex digits and one optional space for a
    // code point, or any other character as itself.
    void readEscape(std::string& out) {
        if (!isHexDigit(peek())) {
            out += m_text[m_pos++];
            return;
        }
        unsigned long codePoint = 0;
        for (int digits = 0; digits < 6 && !atEnd() && isHexDigit(peek()); ++digits) {
            const char c = lowerAscii(m_text[m_pos++]);
            codePoint =
                codePoint * 16 + static_cast<unsigned long>(c <= '9' ? c - '0' : c - 'a' + 10);
        }
        if (!atEnd() && isCssSpace(peek())) ++m_pos;
        // An escape of zero stands for U+FFFD, as for a browser.
        appendUtf8(out, codePoint == 0 ? 0xFFFD : static_cast<char32_t>(codePoint));
    }

    // The text up to the matching close (the open one already read), which
    // is consumed. Quoted parts and escaped characters are taken as they
    // stand; a quote that is never closed counts as a plain character.
    std::string readBalanced(char open, char close) {
        const size_t start = m_pos;
        int depth = 1;
        while (!atEnd()) {
            const char c = m_text[m_pos];
            if (c == '\\') {
                m_pos += 2;
                continue;
            }
            if (c == '"' || c == '\'') {
                const size_t end = closingQuote(m_pos);
                if (end != std::string_view::npos) {
                    m_pos = end + 1;
                    continue;
                }
            } else if (c == open) {
                ++depth;
            } else if (c == close && --depth == 0) {
                ++m_pos;
                return std::string(m_text.substr(start, m_pos - 1 - start));
            }
            ++m_pos;
        }
        m_pos = start - 1;
        fail(std::string("'") + open + "' is never closed by '" + close + "'");
    }

    size_t closingQuote(size_t at) const {
        for (size_t i = at + 1; i < m_text.size(); ++i) {
            if (m_text[i] == '\\')
                ++i;
            else if (m_text[i] == m_text[at])
                return i;
        }
        return std::string_view::npos;
    }

    bool skipWhitespace() {
        const size_t start = m_pos;
        while (!atEnd() && isCssSpace(peek())) ++m_pos;
        return m_pos > start;
    }

    bool atEnd() const { return m_pos >= m_text.size(); }
    char peek() const { return atEnd() ? '\0' : m_text[m_pos]; }

    std::string unexpected() const { return std::string("unexpected '") + peek() + "'"; }

    [[noreturn]] void fail(const std::string& reason) const {
        std::string where = " at offset " + std::to_string(m_pos);
        if (m_nesting > 0) where += " of \"" + std::string(m_text) + "\"";
        throw CssSelectorError("CSS selector \"" + std::string(m_whole) + "\": " + reason + where);
    }

    std::string_view m_text;
    std::string_view m_whole;
    size_t m_pos = 0;
    int m_nesting;
};

const xmlNode* searchTop(const xmlNode* node) {
    if (node != nullptr &&
        (node->type == XML_DOCUMENT_NODE || node->type == XML_HTML_DOCUMENT_NODE))
        return xmlDocGetRootElement(reinterpret_cast<const xmlDoc*>(node));
    return isElement(node) ? node : nullptr;
}

}  // namespace

struct CssSelector::Impl {
    EvaluatorPtr evaluator;
};

CssSelector::CssSelector(const std::string& selector) : m_impl(std::make_unique<Impl>()) {
    m_impl->evaluator = SelectorParser(selector, 0, selector).parseGroup();
}

CssSelector::~CssSelector() = default;
CssSelector::CssSelector(CssSelector&&) noexcept = default;
CssSelector& CssSelector::operator=(CssSelector&&) noexcept = default;

std::vector<xmlNode*> CssSelector::select(xmlNode* root) const {
    std::vector<xmlNode*> found;
    const xmlNode* top = searchTop(root);
    if (top == nullptr || !m_impl) return found;
    MatchContext context;
    forEachElement(top, [&](const xmlNode* element) {
        if (m_impl->evaluator->matches(context, top, element))
            found.push_back(const_cast<xmlNode*>(element));
        return true;
    });
    return found;
}

bool CssSelector::matches(xmlNode* element, xmlNode* root) const {
    const xmlNode* top = searchTop(root);
    if (!isElement(element) || top == nullptr || !m_impl) return false;
    MatchContext context;
    return m_impl->evaluator->matches(context, top, element);
}
