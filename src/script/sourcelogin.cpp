#include "script/sourcelogin.h"

#include <strings.h>

#include <memory>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "net/cookiejar.h"
#include "net/httpfetcher.h"
#include "net/sitegate.h"
#include "rules/lenientjson.h"
#include "rules/sourcerule.h"
#include "rules/sourceurl.h"
#include "script/jsengine.h"
#include "script/jsthread.h"
#include "script/scriptlog.h"
#include "script/sourceconnection.h"
#include "script/sourcestate.h"
#include "text/utf8text.h"

const char* const SourceLogin::SuccessText = "登录成功";

namespace {

bool startsWithNoCase(const std::string& text, const char* prefix) {
    return strncasecmp(text.c_str(), prefix, std::char_traits<char>::length(prefix)) == 0;
}

bool isAddress(const std::string& text) {
    return startsWithNoCase(text, "http://") || startsWithNoCase(text, "https://") ||
           (!text.empty() && text[0] == '/');
}

// "@js:code", "<js>code</js>" or bare code: the code.
std::string codeOf(const std::string& field) {
    const std::string code = wholeFieldScript(field);
    return code.empty() ? trim(field) : code;
}

// What a failed script said, as a reader reads it: its message without the
// line it came from or the kind of error.
std::string shownMessage(const std::string& failure) {
    std::string message = failure;
    if (message.compare(0, 5, "line ") == 0) {
        const size_t colon = message.find(": ");
        if (colon != std::string::npos) message.erase(0, colon + 2);
    }
    for (const char* kind : {"uncaught exception: ", "Error: "})
        if (message.compare(0, std::char_traits<char>::length(kind), kind) == 0)
            message.erase(0, std::char_traits<char>::length(kind));
    return trim(message);
}

// What a site answered a login it refused with: the message of a JSON
// answer, else its first line of text, else its status.
std::string siteMessage(const HttpResponse& response) {
    const nlohmann::json answer = nlohmann::json::parse(response.body, nullptr, false);
    if (answer.is_object()) {
        for (const char* key : {"msg", "message", "error", "errmsg"})
            if (answer.contains(key) && answer[key].is_string()) return answer[key].get<std::string>();
    }
    const std::string text = trim(response.body);
    const size_t lineEnd = text.find('\n');
    const std::string line = trim(text.substr(0, lineEnd));
    if (!line.empty() && line.size() <= 200 && line.find('<') == std::string::npos) return line;
    return "HTTP " + std::to_string(response.status);
}

// The fields a form posts, escaped as the address's charset wants them.
std::string formBody(const std::map<std::string, std::string>& values, const SourceUrl& address) {
    std::string body;
    for (const auto& [name, value] : values) {
        if (!body.empty()) body += '&';
        body += address.escapeKeyword(name) + '=' + address.escapeKeyword(value);
    }
    return body;
}

struct CurlHandle {
    CURL* curl = curl_easy_init();
    ~CurlHandle() {
        if (curl != nullptr) curl_easy_cleanup(curl);
    }
};

}  // namespace

SourceLogin::SourceLogin(const JsEngine& engine, bool checkResponses)
    : m_engine(engine), m_checkResponses(checkResponses) {}

std::string SourceLogin::field(const char* name) const {
    const nlohmann::json& fields = m_engine.source().fields;
    if (!fields.is_object() || !fields.contains(name) || !fields[name].is_string())
        return std::string();
    return fields[name].get<std::string>();
}

bool SourceLogin::offered() const { return !trim(field("loginUrl")).empty(); }

bool SourceLogin::isScript() const {
    const std::string text = trim(field("loginUrl"));
    return !text.empty() && !isAddress(text);
}

std::string SourceLogin::code() const { return isScript() ? codeOf(field("loginUrl")) : ""; }

std::vector<LoginField> SourceLogin::fields() const {
    std::vector<LoginField> out;
    nlohmann::json form;
    try {
        form = parseLenientJson(field("loginUi"));
    } catch (const LenientJsonError&) {
        return out;
    }
    if (!form.is_array()) return out;
    for (const nlohmann::json& item : form) {
        if (!item.is_object() || !item.contains("name") || !item["name"].is_string()) continue;
        LoginField f;
        f.name = item["name"].get<std::string>();
        if (trim(f.name).empty()) continue;
        const std::string type =
            item.contains("type") && item["type"].is_string() ? item["type"].get<std::string>() : "";
        if (type == "password") f.kind = LoginField::Kind::Password;
        if (type == "button") f.kind = LoginField::Kind::Button;
        if (item.contains("action") && item["action"].is_string())
            f.action = item["action"].get<std::string>();
        out.push_back(f);
    }
    return out;
}

bool SourceLogin::loggedIn() const {
    const SourceState& state = *m_engine.source().connection->state();
    return !state.loginInfo().empty() || !state.loginHeader().empty();
}

LoginOutcome SourceLogin::login(const std::map<std::string, std::string>& values,
                                RuleScope& scope) const {
    keep(values);
    try {
        if (!isScript()) return loginByAddress(m_engine.source().connection->state()->loginInfo(), scope);
        runLoginScript(scope);
        return LoginOutcome{true, SuccessText, std::string()};
    } catch (const RuleError& e) {
        return LoginOutcome{false, shownMessage(e.what()), std::string()};
    }
}

LoginOutcome SourceLogin::press(const LoginField& button,
                                const std::map<std::string, std::string>& values,
                                RuleScope& scope) const {
    const std::string action = trim(button.action);
    if (startsWithNoCase(action, "http://") || startsWithNoCase(action, "https://"))
        return LoginOutcome{true, std::string(), action};
    keep(values);
    try {
        const RuleResult said =
            JsThread::current().run(m_engine, code() + "\n;" + codeOf(action), RuleResult(), scope);
        return LoginOutcome{true, trim(said.text()), std::string()};
    } catch (const RuleError& e) {
        return LoginOutcome{false, shownMessage(e.what()), std::string()};
    }
}

void SourceLogin::keep(const std::map<std::string, std::string>& values) const {
    std::map<std::string, std::string> info;
    std::vector<std::string> secrets;
    const std::vector<LoginField> form = fields();
    for (const auto& [name, value] : values) {
        if (value.empty()) continue;
        info[name] = value;
        for (const LoginField& f : form)
            if (f.name == name && f.kind == LoginField::Kind::Password) secrets.push_back(name);
    }
    SourceState& state = *m_engine.source().connection->state();
    state.setSecretFields(secrets);
    state.setLoginInfo(info);
}

void SourceLogin::logout() const {
    const ScriptSource& source = m_engine.source();
    source.connection->state()->setLoginInfo({});
    source.connection->state()->setSecretFields({});
    source.connection->state()->removeLoginHeader();
    source.connection->cookies()->clear();
}

void SourceLogin::loginAgain(RuleScope& scope) const {
    if (isScript()) {
        try {
            return runLoginScript(scope);
        } catch (const ScriptTimeout&) {
            throw;
        } catch (const ScriptError& e) {
            // The script that called for the login adds its own line to
            // the message; the login's would come twice.
            throw ScriptError(shownMessage(e.what()));
        }
    }
    const LoginOutcome outcome =
        loginByAddress(m_engine.source().connection->state()->loginInfo(), scope);
    if (!outcome.ok) throw ScriptError(outcome.message);
}

void SourceLogin::runLoginScript(RuleScope& scope) const {
    // As the readers' app logs in: the login's code, then its login().
    const std::string call =
        code() +
        "\n;if (typeof login == 'function') { login.apply(this); }"
        " else { throw new Error('Function login not implements!!!'); }";
    JsThread::current().run(m_engine, call, RuleResult(), scope);
}

LoginOutcome SourceLogin::loginByAddress(const std::map<std::string, std::string>& values,
                                         RuleScope& scope) const {
    const ScriptSource& source = m_engine.source();
    const SourceUrl address(fillAddress(trim(field("loginUrl")), scope));
    HttpRequest request = source.connection->request(address, source.key);
    if (request.url.empty()) return LoginOutcome{false, "登录地址无效", std::string()};
    if (address.body().empty() && address.method() == "GET" && !values.empty()) {
        // The form's fields, posted as a browser posts a login form.
        request.method = "POST";
        request.body = formBody(values, address);
        request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    }
    CurlHandle handle;
    if (handle.curl == nullptr) return LoginOutcome{false, "no network handle", std::string()};
    HttpResponse response;
    try {
        GateScope passing(request.gate);
        response = HttpFetcher::fetch(handle.curl, request);
    } catch (int code) {
        if (code == 2) throw;
        return LoginOutcome{false, "登录失败: " + request.url, std::string()};
    } catch (const ProxyFailure& e) {
        return LoginOutcome{false, e.what(), std::string()};
    } catch (const PageRefused&) {
        return LoginOutcome{false, "登录失败: " + request.url, std::string()};
    }
    if (response.status >= 200 && response.status < 400)
        return LoginOutcome{true, SuccessText, std::string()};
    return LoginOutcome{false, siteMessage(response), std::string()};
}

bool SourceLogin::checksResponses() const {
    return m_checkResponses && !trim(field("loginCheckJs")).empty();
}

std::string SourceLogin::check(ResponseCheck& checked, RuleScope& scope) const {
    struct Checking {
        RuleScope& scope;
        ResponseCheck* before;
        ~Checking() { scope.checking = before; }
    } checking{scope, scope.checking};
    scope.checking = &checked;
    const RuleResult given = JsThread::current().run(
        m_engine, codeOf(field("loginCheckJs")), RuleResult::one(RuleValue::text(checked.text)),
        scope);
    return given.isNothing() ? checked.text : given.text();
}
