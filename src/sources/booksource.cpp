#include "sources/booksource.h"

#include <cctype>
#include <stdexcept>

#include "rules/lenientjson.h"
#include "rules/sourceurl.h"

const char* const BookSource::NeedsScriptReason = "需要脚本";
const char* const BookSource::NeedsWebViewReason = "需要网页视图";
const char* const BookSource::InvalidReasonPrefix = "规则无效: ";

namespace {

// The key of this program's own switch in a stored source object.
const char* const SearchedKey = "tomeferrySearched";

struct RuleField {
    const char* group;
    const char* name;
    SourceRule SourceRules::*rule;
    bool listRule;
};

// The fields this program reads, in the order they are judged; the others
// (discovery, login, reviews, …) are kept in the file and left alone.
const RuleField RuleFields[] = {
    {"ruleSearch", "bookList", &SourceRules::bookList, true},
    {"ruleSearch", "name", &SourceRules::name, false},
    {"ruleSearch", "author", &SourceRules::author, false},
    {"ruleSearch", "bookUrl", &SourceRules::bookUrl, false},
    {"ruleSearch", "wordCount", &SourceRules::wordCount, false},
    {"ruleSearch", "kind", &SourceRules::kind, false},
    {"ruleSearch", "lastChapter", &SourceRules::lastChapter, false},
    {"ruleSearch", "coverUrl", &SourceRules::coverUrl, false},
    {"ruleSearch", "intro", &SourceRules::intro, false},
    {"ruleBookInfo", "init", &SourceRules::infoInit, true},
    {"ruleBookInfo", "name", &SourceRules::infoName, false},
    {"ruleBookInfo", "author", &SourceRules::infoAuthor, false},
    {"ruleBookInfo", "tocUrl", &SourceRules::infoTocUrl, false},
    {"ruleBookInfo", "wordCount", &SourceRules::infoWordCount, false},
    {"ruleBookInfo", "coverUrl", &SourceRules::infoCoverUrl, false},
    {"ruleBookInfo", "intro", &SourceRules::infoIntro, false},
    {"ruleBookInfo", "kind", &SourceRules::infoKind, false},
    {"ruleToc", "chapterList", &SourceRules::chapterList, true},
    {"ruleToc", "chapterName", &SourceRules::chapterName, false},
    {"ruleToc", "chapterUrl", &SourceRules::chapterUrl, false},
    {"ruleToc", "isVolume", &SourceRules::isVolume, false},
    {"ruleToc", "nextTocUrl", &SourceRules::nextTocUrl, false},
    {"ruleContent", "content", &SourceRules::content, false},
    {"ruleContent", "nextContentUrl", &SourceRules::nextContentUrl, false},
    {"ruleContent", "replaceRegex", &SourceRules::replaceRegex, false},
};

std::string textOf(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return std::string();
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string stringField(const nlohmann::json& object, const char* name) {
    auto found = object.find(name);
    return found == object.end() ? std::string() : textOf(*found);
}

// A rule group: an object, or (in older files) an object written as text.
nlohmann::json ruleGroup(const nlohmann::json& object, const char* name) {
    auto found = object.find(name);
    if (found == object.end()) return nlohmann::json::object();
    if (found->is_object()) return *found;
    if (found->is_string()) {
        try {
            nlohmann::json parsed = parseLenientJson(found->get<std::string>());
            if (parsed.is_object()) return parsed;
        } catch (const LenientJsonError&) {
        }
    }
    return nlohmann::json::object();
}

bool boolField(const nlohmann::json& object, const char* name, bool fallback) {
    auto found = object.find(name);
    if (found == object.end()) return fallback;
    if (found->is_boolean()) return found->get<bool>();
    if (found->is_number()) return found->get<double>() != 0;
    if (found->is_string()) return found->get<std::string>() != "false";
    return fallback;
}

}  // namespace

BookSource::BookSource(nlohmann::json object) : m_object(std::move(object)) {
    if (!m_object.is_object()) throw std::invalid_argument("not a source object");
    auto type = m_object.find("bookSourceType");
    if (type != m_object.end() && !type->is_null() && textOf(*type) != "0")
        throw std::invalid_argument("not a text source");
    m_url = stringField(m_object, "bookSourceUrl");
    if (m_url.empty()) throw std::invalid_argument("a source without its address");
    m_name = stringField(m_object, "bookSourceName");
    if (m_name.empty()) m_name = m_url;
    m_group = stringField(m_object, "bookSourceGroup");
    m_enabled = boolField(m_object, "enabled", true);
    m_searched = boolField(m_object, SearchedKey, true);
    m_searchUrl = stringField(m_object, "searchUrl");
    m_concurrentRate = stringField(m_object, "concurrentRate");
    judge();
}

nlohmann::json BookSource::toJson() const {
    nlohmann::json out = m_object;
    out["enabled"] = m_enabled;
    out[SearchedKey] = m_searched;
    return out;
}

std::string BookSource::fieldText(const std::string& field) const {
    size_t dot = field.find('.');
    if (dot == std::string::npos) return stringField(m_object, field.c_str());
    nlohmann::json group = ruleGroup(m_object, field.substr(0, dot).c_str());
    return stringField(group, field.substr(dot + 1).c_str());
}

// The first reason that applies: a script anywhere in what is read, then a
// web view, then a rule that does not parse.
void BookSource::judge() {
    std::vector<std::string> judged = {"searchUrl", "header"};
    for (const RuleField& f : RuleFields) judged.push_back(std::string(f.group) + "." + f.name);
    bool script = !stringField(m_object, "jsLib").empty() &&
                  stringField(m_object, "jsLib") != "{}";
    bool webView = !fieldText("ruleContent.webJs").empty();
    for (const std::string& field : judged) {
        const std::string text = fieldText(field);
        if (SourceRule::needsScript(text)) script = true;
        if (text.find("webView") != std::string::npos) webView = true;
    }
    if (script) {
        m_state = State::NeedsScript;
        m_reason = NeedsScriptReason;
    } else if (webView) {
        m_state = State::NeedsWebView;
        m_reason = NeedsWebViewReason;
    } else {
        parseRules();
    }
}

void BookSource::parseRules() {
    auto invalid = [this](const std::string& field) {
        m_state = State::Invalid;
        m_reason = std::string(InvalidReasonPrefix) + field;
    };
    try {
        if (!m_searchUrl.empty()) SourceUrl{m_searchUrl};
    } catch (const RuleError&) {
        return invalid("searchUrl");
    }
    try {
        m_headers = parseSourceHeaders(stringField(m_object, "header"));
    } catch (const RuleError&) {
        return invalid("header");
    }
    const std::string pattern = stringField(m_object, "bookUrlPattern");
    try {
        if (!pattern.empty()) m_bookUrlPattern.emplace(pattern);
    } catch (const JavaRegexError&) {
        return invalid("bookUrlPattern");
    }
    auto rules = std::make_shared<SourceRules>();
    for (const RuleField& f : RuleFields) {
        const std::string field = std::string(f.group) + "." + f.name;
        try {
            rules.get()->*f.rule = SourceRule(fieldText(field), f.listRule);
        } catch (const RuleError&) {
            return invalid(field);
        }
    }
    m_rules = std::move(rules);
}

bool BookSource::isBookUrl(const std::string& url) const {
    if (!m_bookUrlPattern) return false;
    try {
        // Java's matches(): the whole address.
        return m_bookUrlPattern->fullMatch(url);
    } catch (const std::runtime_error&) {
        return false;
    }
}

std::string BookSource::host() const {
    std::string rest = m_url;
    size_t scheme = rest.find("://");
    if (scheme != std::string::npos) rest = rest.substr(scheme + 3);
    size_t end = rest.find_first_of("/?#:");
    std::string host = rest.substr(0, end);
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return host;
}
