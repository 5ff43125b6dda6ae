#include "script/sourceconnection.h"

#include <strings.h>

#include "net/cookiejar.h"
#include "net/sitegate.h"
#include "rules/scriptengine.h"
#include "rules/sourcerule.h"
#include "rules/sourceurl.h"
#include "script/scriptlog.h"
#include "script/sourcestate.h"
#include "text/utf8text.h"

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Later headers of the same name win, as the readers' app puts them in a map.
void putAll(Headers& into, const Headers& headers) {
    for (const auto& header : headers) {
        bool replaced = false;
        for (auto& existing : into) {
            if (strcasecmp(existing.first.c_str(), header.first.c_str()) == 0) {
                existing.second = header.second;
                replaced = true;
            }
        }
        if (!replaced) into.push_back(header);
    }
}

// The login header a script put, over the headers of the same names; one
// that does not read is left out.
void putLoginHeader(Headers& into, const SourceState& state) {
    const std::string login = state.loginHeader();
    if (login.empty()) return;
    try {
        putAll(into, parseSourceHeaders(login));
    } catch (const RuleError&) {
    }
}

}  // namespace

SourceConnection::SourceConnection(std::string key, std::string name, std::string headerField,
                             std::string concurrentRate)
    : m_key(std::move(key)),
      m_name(std::move(name)),
      m_concurrentRate(std::move(concurrentRate)),
      m_cookies(CookieJar::of(m_key)),
      m_state(SourceState::of(m_key)) {
    m_headerScript = wholeFieldScript(headerField);
    if (!m_headerScript.empty()) return;
    try {
        m_headers = parseSourceHeaders(headerField);
    } catch (const RuleError& e) {
        // As lenient as the readers' app: a header that does not read is
        // no header, and the source works without it.
        ScriptLog::note(m_name, std::string("header ignored: ") + e.what());
    }
}

std::shared_ptr<SiteGate> SourceConnection::gate() const {
    return SiteGates::of("source:" + m_key, m_concurrentRate);
}

Headers SourceConnection::headers(bool withLogin) const {
    Headers headers = m_headers;
    if (!m_headerScript.empty()) {
        std::shared_ptr<ScriptEngine> scripts = m_scripts.lock();
        try {
            if (!scripts) throw ScriptNeeded("the header is a script");
            RuleScope scope;
            scope.scripts = scripts.get();
            scope.baseUrl = m_key;
            headers = parseSourceHeaders(scripts->run(m_headerScript, RuleResult(), scope).text());
        } catch (const RuleError& e) {
            if (!m_headerComplained.exchange(true))
                ScriptLog::note(m_name, std::string("header ignored: ") + e.what());
        }
    }
    if (withLogin) putLoginHeader(headers, *m_state);
    return headers;
}

HttpRequest SourceConnection::request(const SourceUrl& address, const std::string& baseUrl) const {
    HttpRequest request = address.request(baseUrl.empty() ? m_key : baseUrl, headers());
    request.cookies = m_cookies;
    request.gate = gate();
    if (!address.js().empty() && !request.url.empty()) {
        // The address's "js" option has the last word on where it leads.
        std::shared_ptr<ScriptEngine> scripts = m_scripts.lock();
        if (!scripts) throw ScriptNeeded("an address needs a script");
        RuleScope scope;
        scope.scripts = scripts.get();
        scope.baseUrl = request.url;
        const std::string url =
            trim(scripts->run(address.js(), RuleResult::one(RuleValue::text(request.url)), scope)
                     .text());
        if (!url.empty()) request.url = resolveUrl(request.url, url);
    }
    return request;
}

void SourceConnection::renewLogin(HttpRequest& request) const {
    putLoginHeader(request.headers, *m_state);
}
