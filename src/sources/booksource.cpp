#include "sources/booksource.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <stdexcept>

#include <boost/regex.hpp>

#include "rules/lenientjson.h"
#include "rules/sourceurl.h"
#include "script/jsengine.h"
#include "script/scriptruntime.h"
#include "script/sourceconnection.h"
#include "script/sourcestate.h"
#include "text/utf8text.h"

const char* const BookSource::NeedsScriptReason = "需要脚本";
const char* const BookSource::NeedsWebViewReason = "需要网页视图";
const char* const BookSource::InvalidReasonPrefix = "规则无效: ";

namespace {

// The keys of this program's own switch and of what the source's scripts
// keep (source.setVariable, source.put) in a stored source object.
const char* const SearchedKey = "tomeferrySearched";
const char* const VariablesKey = "tomeferryVariables";

struct RuleField {
    const char* group;
    const char* name;
    SourceRule SourceRules::*rule;
    bool listRule;
};

// The fields this program reads, in the order they are judged; the others
// (reviews, …) are kept in the file and left alone. Discovery and login are
// judged apart: a source whose discovery or login cannot run here still
// searches and downloads.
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

// ruleExplore: the fields of ruleSearch.
const RuleField ExploreRuleFields[] = {
    {"ruleExplore", "bookList", &SourceRules::exploreBookList, true},
    {"ruleExplore", "name", &SourceRules::exploreName, false},
    {"ruleExplore", "author", &SourceRules::exploreAuthor, false},
    {"ruleExplore", "bookUrl", &SourceRules::exploreBookUrl, false},
    {"ruleExplore", "wordCount", &SourceRules::exploreWordCount, false},
    {"ruleExplore", "kind", &SourceRules::exploreKind, false},
    {"ruleExplore", "lastChapter", &SourceRules::exploreLastChapter, false},
    {"ruleExplore", "coverUrl", &SourceRules::exploreCoverUrl, false},
    {"ruleExplore", "intro", &SourceRules::exploreIntro, false},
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
    auto kept = m_object.find(VariablesKey);
    if (kept != m_object.end()) SourceState::of(m_url)->loadVariables(*kept);
    judge();
}

nlohmann::json BookSource::toJson() const {
    nlohmann::json out = m_object;
    out["enabled"] = m_enabled;
    out[SearchedKey] = m_searched;
    const nlohmann::json variables = SourceState::of(m_url)->variablesJson();
    if (variables.is_null())
        out.erase(VariablesKey);
    else
        out[VariablesKey] = variables;
    return out;
}

std::string BookSource::fieldText(const std::string& field) const {
    size_t dot = field.find('.');
    if (dot == std::string::npos) return stringField(m_object, field.c_str());
    nlohmann::json group = ruleGroup(m_object, field.substr(0, dot).c_str());
    return stringField(group, field.substr(dot + 1).c_str());
}

namespace {

// What only a browser does: the address option "webView":true, the
// helpers that open one, a page script (webJs).
bool needsBrowser(const std::string& text) {
    static const boost::regex WebViewOption(R"("webView"\s*:\s*"?true)", boost::regex::icase);
    for (const char* helper : {"java.webView", "webViewGetOverrideUrl", "webViewGetSource",
                               "startBrowser", "getVerificationCode"})
        if (text.find(helper) != std::string::npos) return true;
    return boost::regex_search(text, WebViewOption);
}

// The jsLib's code when it is code; a JSON object of addresses is fetched
// when it runs.
bool isJsLibCode(const std::string& lib) {
    if (lib.find_first_not_of(" \t\r\n") == std::string::npos) return false;
    try {
        return !parseLenientJson(lib).is_object();
    } catch (const LenientJsonError&) {
        return true;
    }
}

bool isWebAddress(const std::string& text) {
    const std::string t = trim(text);
    return strncasecmp(t.c_str(), "http://", 7) == 0 || strncasecmp(t.c_str(), "https://", 8) == 0;
}


}  // namespace

// The first reason that applies: something only a browser does, then a rule
// that does not parse, then a script that cannot run here. Discovery and
// login are judged after, each on its own.
void BookSource::judge() {
    std::vector<std::string> judged = {"searchUrl", "header", "jsLib"};
    for (const RuleField& f : RuleFields) judged.push_back(std::string(f.group) + "." + f.name);
    bool script = false;
    bool webView = !fieldText("ruleContent.webJs").empty();
    for (const std::string& field : judged) {
        const std::string text = fieldText(field);
        if (SourceRule::needsScript(text)) script = true;
        if (needsBrowser(text)) webView = true;
    }
    const std::string lib = stringField(m_object, "jsLib");
    if (!lib.empty() && lib != "{}") script = true;
    if (webView) {
        m_state = State::NeedsWebView;
        m_reason = NeedsWebViewReason;
        return;
    }
    parseRules();
    if (m_state == State::Usable && script) judgeScripts();
    if (m_state != State::Usable) return;
    makeConnection();
    judgeDiscovery();
    judgeLogin();
}

void BookSource::parseRules() {
    auto invalid = [this](const std::string& field) {
        m_state = State::Invalid;
        m_reason = std::string(InvalidReasonPrefix) + field;
    };
    try {
        if (!m_searchUrl.empty() && !SourceRule::needsScript(m_searchUrl)) SourceUrl{m_searchUrl};
    } catch (const RuleError&) {
        return invalid("searchUrl");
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
    for (const RuleField& f : ExploreRuleFields) {
        const std::string field = std::string(f.group) + "." + f.name;
        try {
            rules.get()->*f.rule = SourceRule(fieldText(field), f.listRule);
        } catch (const RuleError&) {
            m_exploreReason = std::string(InvalidReasonPrefix) + field;
        }
    }
    m_rules = std::move(rules);
}

std::string BookSource::scriptsProblem(
    const std::vector<std::pair<std::string, std::string>>& scripts) const {
    if (scripts.empty()) return std::string();
    if (!ScriptRuntime::running()) return NeedsScriptReason;
    for (const auto& [field, code] : scripts) {
        const std::string unavailable = JsEngine::unavailableJavaClass(code);
        if (!unavailable.empty()) return std::string(NeedsScriptReason) + ": " + unavailable;
    }
    for (const auto& [field, code] : scripts)
        if (!JsEngine::syntaxError(code).empty()) return std::string(InvalidReasonPrefix) + field;
    return std::string();
}

bool BookSource::judgeScripts() {
    std::vector<std::pair<std::string, std::string>> scripts;  // (field, code)
    for (const std::string& code : scriptsOfAddress(m_searchUrl)) scripts.emplace_back("searchUrl", code);
    const std::string header = wholeFieldScript(stringField(m_object, "header"));
    if (!header.empty()) scripts.emplace_back("header", header);
    const std::string lib = stringField(m_object, "jsLib");
    if (isJsLibCode(lib)) scripts.emplace_back("jsLib", lib);
    for (const RuleField& f : RuleFields)
        for (const std::string& code : (m_rules.get()->*f.rule).scripts())
            scripts.emplace_back(std::string(f.group) + "." + f.name, code);
    if (!ScriptRuntime::running()) {
        m_state = State::NeedsScript;
        m_reason = NeedsScriptReason;
        return false;
    }
    m_reason = scriptsProblem(scripts);
    if (m_reason.empty()) return true;
    m_state = m_reason.compare(0, std::strlen(NeedsScriptReason), NeedsScriptReason) == 0
                  ? State::NeedsScript
                  : State::Invalid;
    return false;
}

void BookSource::judgeDiscovery() {
    const std::string list = exploreUrl();
    if (trim(list).empty() || !m_exploreReason.empty()) return;
    bool webView = needsBrowser(list);
    std::vector<std::pair<std::string, std::string>> scripts;
    const std::string listScript = wholeFieldScript(list);
    if (!listScript.empty()) scripts.emplace_back("exploreUrl", listScript);
    for (const RuleField& f : ExploreRuleFields) {
        const std::string field = std::string(f.group) + "." + f.name;
        if (needsBrowser(fieldText(field))) webView = true;
        for (const std::string& code : (m_rules.get()->*f.rule).scripts())
            scripts.emplace_back(field, code);
    }
    m_exploreReason = webView ? NeedsWebViewReason : scriptsProblem(scripts);
}

void BookSource::judgeLogin() {
    const SourceLogin login(*m_scripts);
    const std::string check = trim(stringField(m_object, "loginCheckJs"));
    if (!check.empty()) {
        const std::string code = wholeFieldScript(check).empty() ? check : wholeFieldScript(check);
        m_checksResponses =
            !needsBrowser(check) && scriptsProblem({{"loginCheckJs", code}}).empty();
    }
    if (!login.offered()) return;
    const std::vector<LoginField> form = login.fields();
    // An address without a form is a page the reader logs in on: a web view.
    bool webView = needsBrowser(stringField(m_object, "loginUrl")) ||
                   (!login.isScript() && form.empty());
    std::vector<std::pair<std::string, std::string>> scripts;
    if (login.isScript()) scripts.emplace_back("loginUrl", login.code());
    for (const LoginField& f : form) {
        if (f.kind != LoginField::Kind::Button || isWebAddress(f.action)) continue;
        if (needsBrowser(f.action)) webView = true;
        scripts.emplace_back("loginUi", login.code() + "\n;" + f.action);
    }
    m_loginReason = webView ? NeedsWebViewReason : scriptsProblem(scripts);
}

void BookSource::makeConnection() {
    m_connection = std::make_shared<SourceConnection>(m_url, m_name, stringField(m_object, "header"),
                                                m_concurrentRate);
    ScriptSource script{m_url, m_name, m_object, stringField(m_object, "jsLib"), m_connection};
    m_scripts = std::make_shared<JsEngine>(std::move(script));
    m_connection->useScripts(m_scripts);
}

bool BookSource::enabledExplore() const { return boolField(m_object, "enabledExplore", true); }

RuleScope BookSource::newScope() const {
    RuleScope scope;
    scope.scripts = m_scripts.get();
    scope.baseUrl = m_url;
    return scope;
}

SourceLogin BookSource::login() const { return SourceLogin(*m_scripts, m_checksResponses); }

BookListRules SourceRules::searchList() const {
    return BookListRules{&bookList, &name,        &author,   &bookUrl, &wordCount,
                         &kind,     &lastChapter, &coverUrl, &intro};
}

BookListRules SourceRules::exploreList() const {
    if (exploreBookList.empty()) return searchList();
    return BookListRules{&exploreBookList, &exploreName,        &exploreAuthor,
                         &exploreBookUrl,  &exploreWordCount,   &exploreKind,
                         &exploreLastChapter, &exploreCoverUrl, &exploreIntro};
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
