#include "net/cookiejar.h"

#include <cctype>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <strings.h>

#include <curl/curl.h>
#include <libpsl.h>
#include <nlohmann/json.hpp>

#include "store/textfile.h"
#include "text/utf8text.h"

namespace {

struct UrlParts {
    std::string host, path;
    bool https = false;
};

UrlParts partsOf(const std::string& url) {
    UrlParts parts;
    CURLU* handle = curl_url();
    if (handle == nullptr) return parts;
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char* value = nullptr;
        if (curl_url_get(handle, CURLUPART_HOST, &value, 0) == CURLUE_OK && value != nullptr)
            parts.host = asciiLower(value);
        curl_free(value);
        value = nullptr;
        if (curl_url_get(handle, CURLUPART_PATH, &value, 0) == CURLUE_OK && value != nullptr)
            parts.path = value;
        curl_free(value);
        value = nullptr;
        if (curl_url_get(handle, CURLUPART_SCHEME, &value, 0) == CURLUE_OK && value != nullptr)
            parts.https = strcasecmp(value, "https") == 0;
        curl_free(value);
    }
    curl_url_cleanup(handle);
    if (parts.path.empty()) parts.path = "/";
    return parts;
}

// The domain cookies are kept under: "example.com" for "a.b.example.com",
// "example.com.cn" for "www.example.com.cn"; an address is its own.
std::string registrableDomain(const std::string& host) {
    const char* domain = psl_registrable_domain(psl_builtin(), host.c_str());
    return domain != nullptr ? std::string(domain) : host;
}

bool endsWithDomain(const std::string& host, const std::string& domain) {
    if (host == domain) return true;
    return host.size() > domain.size() &&
           host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.';
}

std::vector<std::string> fieldsOf(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos
                                                                      : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return fields;
}

std::string trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// libcurl marks cookies set by HttpOnly with this prefix on the domain.
const char* const HttpOnlyPrefix = "#HttpOnly_";

}  // namespace

CookieJar::CookieJar() {
    m_share = curl_share_init();
    if (m_share != nullptr) {
        curl_share_setopt(m_share, CURLSHOPT_LOCKFUNC, &CookieJar::lockShare);
        curl_share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &CookieJar::unlockShare);
        curl_share_setopt(m_share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }
    m_reader = curl_easy_init();
    if (m_reader != nullptr) {
        curl_easy_setopt(m_reader, CURLOPT_COOKIEFILE, "");
        if (m_share != nullptr) curl_easy_setopt(m_reader, CURLOPT_SHARE, m_share);
    }
}

CookieJar::~CookieJar() {
    if (m_reader != nullptr) curl_easy_cleanup(m_reader);
    if (m_share != nullptr) curl_share_cleanup(m_share);
}

void CookieJar::lockShare(CURL*, int, int, void* jar) {
    static_cast<CookieJar*>(jar)->m_shareLock.lock();
}

void CookieJar::unlockShare(CURL*, int, void* jar) {
    static_cast<CookieJar*>(jar)->m_shareLock.unlock();
}

std::vector<std::string> CookieJar::lines() const {
    std::vector<std::string> out;
    std::lock_guard<std::mutex> guard(m_readerLock);
    if (m_reader == nullptr) return out;
    curl_slist* list = nullptr;
    if (curl_easy_getinfo(m_reader, CURLINFO_COOKIELIST, &list) != CURLE_OK) return out;
    for (curl_slist* item = list; item != nullptr; item = item->next) out.push_back(item->data);
    curl_slist_free_all(list);
    return out;
}

void CookieJar::load(const std::vector<std::string>& lines) {
    {
        std::lock_guard<std::mutex> guard(m_readerLock);
        if (m_reader == nullptr) return;
        for (const std::string& line : lines)
            if (line.find('\n') == std::string::npos && line.find('\r') == std::string::npos)
                curl_easy_setopt(m_reader, CURLOPT_COOKIELIST, line.c_str());
    }
    noteChange();
}

std::vector<CookieJar::Cookie> CookieJar::cookies() const {
    std::vector<Cookie> out;
    for (const std::string& line : lines()) {
        std::vector<std::string> f = fieldsOf(line);
        if (f.size() < 7) continue;
        Cookie cookie;
        cookie.domain = f[0];
        if (cookie.domain.compare(0, 10, HttpOnlyPrefix) == 0) cookie.domain.erase(0, 10);
        if (!cookie.domain.empty() && cookie.domain[0] == '.') cookie.domain.erase(0, 1);
        cookie.domain = asciiLower(cookie.domain);
        cookie.tailMatch = f[1] == "TRUE";
        cookie.path = f[2];
        cookie.secure = f[3] == "TRUE";
        cookie.expires = std::atoll(f[4].c_str());
        cookie.name = f[5];
        cookie.value = f[6];
        out.push_back(cookie);
    }
    return out;
}

bool CookieJar::matches(const Cookie& cookie, const std::string& host, const std::string& path,
                        bool https) {
    if (cookie.secure && !https) return false;
    if (cookie.expires != 0 && cookie.expires < static_cast<long long>(std::time(nullptr)))
        return false;
    const bool domainOk =
        cookie.tailMatch ? endsWithDomain(host, cookie.domain) : host == cookie.domain;
    if (!domainOk) return false;
    return cookie.path.empty() || path.compare(0, cookie.path.size(), cookie.path) == 0;
}

std::string CookieJar::cookieHeaderFor(const std::string& url) const {
    const UrlParts parts = partsOf(url);
    std::string header;
    for (const Cookie& cookie : cookies()) {
        if (!matches(cookie, parts.host, parts.path, parts.https)) continue;
        if (!header.empty()) header += "; ";
        header += cookie.name + "=" + cookie.value;
    }
    return header;
}

std::string CookieJar::value(const std::string& url, const std::string& name) const {
    const UrlParts parts = partsOf(url);
    for (const Cookie& cookie : cookies())
        if (cookie.name == name && matches(cookie, parts.host, parts.path, parts.https))
            return cookie.value;
    return std::string();
}

void CookieJar::set(const std::string& url, const std::string& text) {
    const UrlParts parts = partsOf(url);
    if (parts.host.empty()) return;
    {
        std::lock_guard<std::mutex> guard(m_readerLock);
        if (m_reader == nullptr) return;
        size_t start = 0;
        while (start <= text.size()) {
            size_t end = text.find(';', start);
            const std::string pair =
                trimmed(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
            size_t equals = pair.find('=');
            if (equals != std::string::npos && equals > 0 &&
                pair.find_first_of("\r\n\t") == std::string::npos) {
                // A cookie for the host and every subdomain, as a browser
                // keeps one a page sets for its domain.
                const std::string line = "." + parts.host + "\tTRUE\t/\tFALSE\t0\t" +
                                         trimmed(pair.substr(0, equals)) + "\t" +
                                         trimmed(pair.substr(equals + 1));
                curl_easy_setopt(m_reader, CURLOPT_COOKIELIST, line.c_str());
            }
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    noteChange();
}

void CookieJar::removeFor(const std::string& url) {
    const std::string domain = registrableDomain(partsOf(url).host);
    if (domain.empty()) return;
    std::vector<std::string> kept;
    for (const std::string& line : lines()) {
        std::vector<std::string> f = fieldsOf(line);
        std::string cookieDomain = f.empty() ? std::string() : asciiLower(f[0]);
        if (cookieDomain.compare(0, 10, asciiLower(HttpOnlyPrefix)) == 0) cookieDomain.erase(0, 10);
        if (!cookieDomain.empty() && cookieDomain[0] == '.') cookieDomain.erase(0, 1);
        if (!endsWithDomain(cookieDomain, domain)) kept.push_back(line);
    }
    {
        std::lock_guard<std::mutex> guard(m_readerLock);
        if (m_reader == nullptr) return;
        curl_easy_setopt(m_reader, CURLOPT_COOKIELIST, "ALL");
        for (const std::string& line : kept)
            curl_easy_setopt(m_reader, CURLOPT_COOKIELIST, line.c_str());
    }
    noteChange();
}

void CookieJar::clear() {
    {
        std::lock_guard<std::mutex> guard(m_readerLock);
        if (m_reader == nullptr) return;
        curl_easy_setopt(m_reader, CURLOPT_COOKIELIST, "ALL");
    }
    noteChange();
}

namespace {

struct Jars {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<CookieJar>> byKey;
    std::map<std::string, uint64_t> savedGeneration;
    bool loaded = false;
};

Jars& jars() {
    static Jars* all = new Jars;  // outlives every thread that uses a jar
    return *all;
}

// Files of cookies larger than this are no file of ours.
constexpr std::streamsize MaxCookieFileBytes = 16 << 20;

}  // namespace

std::shared_ptr<CookieJar> CookieJar::of(const std::string& sourceKey) {
    Jars& all = jars();
    std::lock_guard<std::mutex> guard(all.lock);
    auto& jar = all.byKey[sourceKey];
    if (!jar) jar = std::make_shared<CookieJar>();
    return jar;
}

void CookieJar::loadAll(const wxString& path) {
    Jars& all = jars();
    std::lock_guard<std::mutex> guard(all.lock);
    if (all.loaded) return;
    all.loaded = true;
    std::ifstream file(nativePath(path), std::ios::binary);
    if (!file) return;
    std::string text;
    text.resize(static_cast<size_t>(MaxCookieFileBytes) + 1);
    file.read(&text[0], MaxCookieFileBytes + 1);
    if (file.gcount() > MaxCookieFileBytes) return;
    text.resize(static_cast<size_t>(file.gcount()));
    const nlohmann::json stored = nlohmann::json::parse(text, nullptr, false);
    if (!stored.is_object()) return;
    for (const auto& [key, lines] : stored.items()) {
        if (!lines.is_array()) continue;
        std::vector<std::string> kept;
        for (const auto& line : lines)
            if (line.is_string()) kept.push_back(line.get<std::string>());
        auto& jar = all.byKey[key];
        if (!jar) jar = std::make_shared<CookieJar>();
        jar->load(kept);
        all.savedGeneration[key] = jar->generation();
    }
}

bool CookieJar::saveAll(const wxString& path) {
    Jars& all = jars();
    std::lock_guard<std::mutex> guard(all.lock);
    bool changed = false;
    for (const auto& [key, jar] : all.byKey) {
        auto saved = all.savedGeneration.find(key);
        if (saved == all.savedGeneration.end() || saved->second != jar->generation()) changed = true;
    }
    if (!changed) return true;
    nlohmann::json stored = nlohmann::json::object();
    std::map<std::string, uint64_t> generations;
    for (const auto& [key, jar] : all.byKey) {
        generations[key] = jar->generation();
        std::vector<std::string> lines = jar->lines();
        if (!lines.empty()) stored[key] = lines;
    }
    const std::string bytes =
        stored.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // Cookies are what a login leaves: the owner's alone.
    if (!replaceFileAtomically(path, bytes, 0600)) return false;
    all.savedGeneration = generations;
    return true;
}

void CookieJar::reset() {
    Jars& all = jars();
    std::lock_guard<std::mutex> guard(all.lock);
    all.byKey.clear();
    all.savedGeneration.clear();
    all.loaded = false;
}
