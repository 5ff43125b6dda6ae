#include "rules/jsouprule.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>
#include <strings.h>

#include <libxml/tree.h>

#include "rules/cssselector.h"
#include "rules/htmldocument.h"
#include "rules/sourcerule.h"
#include "text/utf8text.h"

namespace {

// Which positions of what a step found in one element it keeps.
struct IndexFilter {
    bool present = false;
    bool exclude = false;
    // Single positions; ranges are [first, last] inclusive with a step.
    struct Range {
        long first = 0;
        long last = 0;
        long step = 1;
        bool single = true;
    };
    std::vector<Range> ranges;
};

enum class StepKind { Class, Id, Tag, Text, Children, Css };

struct Step {
    StepKind kind = StepKind::Css;
    std::string name;
    std::optional<CssSelector> css;
    IndexFilter index;
};

bool startsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Splits at `separator` where it stands outside brackets, parentheses and
// quotes.
std::vector<std::string> splitTopLevel(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string current;
    int depth = 0;
    char quote = 0;
    for (char c : text) {
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[' || c == '(') {
            ++depth;
        } else if ((c == ']' || c == ')') && depth > 0) {
            --depth;
        } else if (c == separator && depth == 0) {
            parts.push_back(current);
            current.clear();
            continue;
        }
        current += c;
    }
    parts.push_back(current);
    return parts;
}

bool parseLong(const std::string& s, long& value) {
    std::string t = trim(s);
    if (t.empty()) return false;
    size_t i = (t[0] == '-' || t[0] == '+') ? 1 : 0;
    if (i >= t.size() || t.size() - i > 9) return false;
    for (size_t k = i; k < t.size(); ++k)
        if (!std::isdigit(static_cast<unsigned char>(t[k]))) return false;
    value = std::stol(t);
    return true;
}

// "0:3:-1" of the old form: positions, not a range.
bool parseOldIndex(const std::string& s, IndexFilter& filter) {
    for (const std::string& part : splitTopLevel(s, ':')) {
        IndexFilter::Range range;
        if (!parseLong(part, range.first)) return false;
        range.last = range.first;
        filter.ranges.push_back(range);
    }
    return !filter.ranges.empty();
}

// "[…]": positions and ranges start:end[:step], either end left out for
// the first or the last.
bool parseBracketIndex(const std::string& inner, IndexFilter& filter) {
    std::string body = trim(inner);
    if (!body.empty() && body[0] == '!') {
        filter.exclude = true;
        body = body.substr(1);
    }
    for (const std::string& item : splitTopLevel(body, ',')) {
        std::vector<std::string> bounds = splitTopLevel(item, ':');
        IndexFilter::Range range;
        if (bounds.size() == 1) {
            if (!parseLong(bounds[0], range.first)) return false;
            range.last = range.first;
        } else if (bounds.size() <= 3) {
            range.single = false;
            range.first = 0;
            range.last = -1;
            if (!trim(bounds[0]).empty() && !parseLong(bounds[0], range.first)) return false;
            if (!trim(bounds[1]).empty() && !parseLong(bounds[1], range.last)) return false;
            if (bounds.size() == 3 && !trim(bounds[2]).empty() &&
                !parseLong(bounds[2], range.step))
                return false;
            if (range.step == 0) return false;
        } else {
            return false;
        }
        filter.ranges.push_back(range);
    }
    return !filter.ranges.empty();
}

bool isIndexText(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '-' && c != ':') return false;
    return std::any_of(s.begin(), s.end(), [](char c) { return std::isdigit(c); });
}

bool isBracketIndexText(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)) &&
            std::string("-:,! ").find(c) == std::string::npos)
            return false;
    return true;
}

// Splits a step's index off its end, if it has one.
std::string takeIndex(const std::string& step, IndexFilter& filter) {
    if (!step.empty() && step.back() == ']') {
        size_t open = step.rfind('[');
        if (open != std::string::npos &&
            isBracketIndexText(step.substr(open + 1, step.size() - open - 2))) {
            filter.present = parseBracketIndex(step.substr(open + 1, step.size() - open - 2),
                                               filter);
            if (!filter.present) throw RuleError("bad index in " + step);
            return step.substr(0, open);
        }
    }
    size_t mark = step.find_last_of(".!");
    if (mark == std::string::npos || !isIndexText(step.substr(mark + 1))) return step;
    filter.exclude = step[mark] == '!';
    filter.present = parseOldIndex(step.substr(mark + 1), filter);
    if (!filter.present) throw RuleError("bad index in " + step);
    return step.substr(0, mark);
}

Step parseStep(const std::string& text) {
    Step step;
    std::string body = takeIndex(trim(text), step.index);
    struct Prefix {
        const char* text;
        StepKind kind;
    };
    static const Prefix Prefixes[] = {{"class.", StepKind::Class},
                                      {"id.", StepKind::Id},
                                      {"tag.", StepKind::Tag},
                                      {"text.", StepKind::Text}};
    for (const Prefix& p : Prefixes) {
        if (startsWith(body, p.text)) {
            step.kind = p.kind;
            step.name = body.substr(std::char_traits<char>::length(p.text));
            if (step.name.empty()) throw RuleError("empty name in " + text);
            return step;
        }
    }
    if (body == "children" || (body.empty() && step.index.present)) {
        step.kind = StepKind::Children;
        return step;
    }
    if (body.empty()) throw RuleError("empty step");
    try {
        step.css.emplace(body);
    } catch (const CssSelectorError& e) {
        throw RuleError(std::string("bad selector ") + body + ": " + e.what());
    }
    return step;
}

bool isElement(const xmlNode* node) { return node != nullptr && node->type == XML_ELEMENT_NODE; }

const char* nameOf(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

// Visits root and every element under it in document order, without
// recursion (pages can nest deeper than the stack would like).
void forEachElement(xmlNode* root, const std::function<void(xmlNode*)>& visit) {
    if (!isElement(root)) return;
    xmlNode* node = root;
    for (;;) {
        if (isElement(node)) visit(node);
        if (node->children != nullptr && isElement(node)) {
            node = node->children;
            continue;
        }
        while (node != root && node->next == nullptr) node = node->parent;
        if (node == root) return;
        node = node->next;
    }
}

bool hasClass(const xmlNode* element, const std::string& name) {
    std::string classes = attributeValue(element, "class");
    size_t i = 0;
    while (i < classes.size()) {
        size_t start = classes.find_first_not_of(" \t\r\n\f", i);
        if (start == std::string::npos) break;
        size_t end = classes.find_first_of(" \t\r\n\f", start);
        if (end == std::string::npos) end = classes.size();
        if (end - start == name.size() &&
            strncasecmp(classes.data() + start, name.data(), name.size()) == 0)
            return true;
        i = end;
    }
    return false;
}

std::vector<xmlNode*> runStep(const Step& step, xmlNode* element) {
    std::vector<xmlNode*> found;
    switch (step.kind) {
        case StepKind::Children:
            return elementChildren(element);
        case StepKind::Css:
            return step.css->select(element);
        case StepKind::Class: {
            // Several class names separated by spaces all have to be there.
            std::vector<std::string> names;
            for (const std::string& n : splitTopLevel(step.name, ' '))
                if (!trim(n).empty()) names.push_back(trim(n));
            forEachElement(element, [&](xmlNode* e) {
                if (std::all_of(names.begin(), names.end(),
                                [&](const std::string& n) { return hasClass(e, n); }))
                    found.push_back(e);
            });
            return found;
        }
        case StepKind::Id:
            forEachElement(element, [&](xmlNode* e) {
                if (attributeValue(e, "id") == step.name) found.push_back(e);
            });
            return found;
        case StepKind::Tag: {
            const std::string tag = asciiLower(step.name);
            forEachElement(element, [&](xmlNode* e) {
                if (tag == nameOf(e)) found.push_back(e);
            });
            return found;
        }
        case StepKind::Text: {
            const std::string needle = asciiLower(step.name);
            forEachElement(element, [&](xmlNode* e) {
                if (asciiLower(elementOwnText(e)).find(needle) != std::string::npos)
                    found.push_back(e);
            });
            return found;
        }
    }
    return found;
}

// The positions a filter keeps of `count` things, in the filter's order
// (an inclusion) or in their own (an exclusion).
std::vector<size_t> positions(const IndexFilter& filter, size_t count) {
    std::vector<size_t> picked;
    const long n = static_cast<long>(count);
    auto absolute = [n](long i) { return i < 0 ? i + n : i; };
    for (const IndexFilter::Range& r : filter.ranges) {
        if (r.single) {
            long i = absolute(r.first);
            if (i >= 0 && i < n) picked.push_back(static_cast<size_t>(i));
            continue;
        }
        if (n == 0) continue;
        long first = std::clamp(absolute(r.first), 0L, n - 1);
        long last = std::clamp(absolute(r.last), 0L, n - 1);
        long step = std::labs(r.step);
        if (first <= last)
            for (long i = first; i <= last; i += step) picked.push_back(static_cast<size_t>(i));
        else
            for (long i = first; i >= last; i -= step) picked.push_back(static_cast<size_t>(i));
    }
    if (!filter.exclude) return picked;
    std::vector<bool> dropped(count, false);
    for (size_t i : picked) dropped[i] = true;
    std::vector<size_t> kept;
    for (size_t i = 0; i < count; ++i)
        if (!dropped[i]) kept.push_back(i);
    return kept;
}

std::vector<xmlNode*> applyIndex(const IndexFilter& filter, std::vector<xmlNode*> found) {
    if (!filter.present) return found;
    std::vector<xmlNode*> kept;
    for (size_t i : positions(filter, found.size())) kept.push_back(found[i]);
    return kept;
}

std::string withoutScripts(std::string html) {
    for (const char* tag : {"script", "style"}) {
        const std::string open = std::string("<") + tag;
        const std::string close = std::string("</") + tag + ">";
        for (size_t at = 0; (at = html.find(open, at)) != std::string::npos;) {
            size_t end = html.find(close, at);
            html.erase(at, end == std::string::npos ? std::string::npos
                                                    : end + close.size() - at);
        }
    }
    return html;
}

std::vector<std::string> read(const std::string& what, const std::vector<xmlNode*>& elements) {
    std::vector<std::string> values;
    auto add = [&](std::string v) {
        if (!v.empty()) values.push_back(std::move(v));
    };
    if (what == "text") {
        for (xmlNode* e : elements) add(elementText(e));
    } else if (what == "ownText") {
        for (xmlNode* e : elements) add(elementOwnText(e));
    } else if (what == "textNodes") {
        for (xmlNode* e : elements) {
            std::string joined;
            for (const std::string& line : elementTextNodes(e))
                joined += (joined.empty() ? "" : "\n") + line;
            add(joined);
        }
    } else if (what == "html" || what == "all") {
        // One value for all: the markup of every element, one after another.
        std::string joined;
        for (xmlNode* e : elements)
            joined += (joined.empty() ? "" : "\n") +
                      (what == "html" ? withoutScripts(outerHtml(e)) : outerHtml(e));
        add(joined);
    } else {
        for (xmlNode* e : elements) add(attributeValue(e, what));
    }
    return values;
}

}  // namespace

struct JsoupRule::Impl {
    std::vector<Step> steps;
    std::string getter;  // text rules: what the last step reads
};

JsoupRule::JsoupRule(const std::string& text, bool css, bool listRule) {
    auto impl = std::make_shared<Impl>();
    std::string body = trim(text);
    if (css) {
        size_t at = listRule ? std::string::npos : body.rfind('@');
        if (!listRule && at == std::string::npos) {
            impl->getter = "text";
        } else if (!listRule) {
            impl->getter = trim(body.substr(at + 1));
            body = trim(body.substr(0, at));
        }
        if (!body.empty()) impl->steps.push_back(parseStep(body));
    } else {
        std::vector<std::string> parts = splitTopLevel(body, '@');
        if (!listRule) {
            impl->getter = trim(parts.back());
            parts.pop_back();
        }
        for (const std::string& part : parts) {
            if (trim(part).empty()) continue;  // "a@@b" and a leading '@'
            impl->steps.push_back(parseStep(part));
        }
        if (listRule && impl->steps.empty()) throw RuleError("empty rule");
    }
    if (!listRule && impl->getter.empty()) throw RuleError("nothing to read in " + text);
    m_impl = std::move(impl);
}

JsoupRule::~JsoupRule() = default;
JsoupRule::JsoupRule(JsoupRule&&) noexcept = default;
JsoupRule& JsoupRule::operator=(JsoupRule&&) noexcept = default;

std::vector<xmlNode*> JsoupRule::elements(xmlNode* root) const {
    std::vector<xmlNode*> current{root};
    for (const Step& step : m_impl->steps) {
        std::vector<xmlNode*> next;
        for (xmlNode* element : current) {
            std::vector<xmlNode*> found = applyIndex(step.index, runStep(step, element));
            next.insert(next.end(), found.begin(), found.end());
        }
        current = std::move(next);
    }
    return current;
}

std::vector<std::string> JsoupRule::strings(xmlNode* root) const {
    return read(m_impl->getter, elements(root));
}
