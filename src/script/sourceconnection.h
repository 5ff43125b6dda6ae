#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/httpfetcher.h"

class CookieJar;
class ScriptEngine;
class SiteGate;
class SourceState;
class SourceUrl;

// How every request of a book source goes out — its searches, its books'
// pages and chapters, its covers and its scripts' own requests: with the
// source's headers (its header field; a header that is a script runs before
// each request), the login header its scripts put and the address's own
// headers, in that order (a later one of the same name wins); with the
// source's cookie jar; through the source's gate. Shared by every copy of
// the source and every thread; thread-safe.
class SourceConnection {
public:
    // The header field as the source gives it: a JSON object (read
    // leniently), "@js:code" or "<js>code</js>".
    SourceConnection(std::string key, std::string name, std::string headerField,
                  std::string concurrentRate);

    const std::string& key() const { return m_key; }
    std::shared_ptr<SiteGate> gate() const;
    const std::shared_ptr<CookieJar>& cookies() const { return m_cookies; }
    const std::shared_ptr<SourceState>& state() const { return m_state; }

    // The engine that runs a header that is a script (the source's own).
    void useScripts(std::weak_ptr<ScriptEngine> engine) { m_scripts = std::move(engine); }
    bool headerIsScript() const { return !m_headerScript.empty(); }

    // The headers of a request of the source now.
    // withLogin false: without the login header (source.getHeaderMap()).
    std::vector<std::pair<std::string, std::string>> headers(bool withLogin = true) const;
    // The request for an address of the source resolved against baseUrl
    // (the source's own address when empty): an empty url when it leads
    // nowhere the program goes.
    HttpRequest request(const SourceUrl& address, const std::string& baseUrl) const;
    // A request made before a new login, with the login header of now.
    void renewLogin(HttpRequest& request) const;

private:
    std::string m_key;
    std::string m_name;
    std::string m_concurrentRate;
    std::vector<std::pair<std::string, std::string>> m_headers;
    std::string m_headerScript;
    std::shared_ptr<CookieJar> m_cookies;
    std::shared_ptr<SourceState> m_state;
    std::weak_ptr<ScriptEngine> m_scripts;
    mutable std::atomic<bool> m_headerComplained{false};
};
