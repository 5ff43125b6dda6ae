#include "rules/sourceurl.h"

#include <cctype>
#include <strings.h>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "rules/lenientjson.h"
#include "rules/scriptengine.h"
#include "rules/sourcerule.h"
#include "text/gbk.h"
#include "text/utf8text.h"

namespace {

// Where the options start: the first ',' that only blanks part from a '{'.
size_t optionsComma(const std::string& text) {
    for (size_t i = text.find(','); i != std::string::npos; i = text.find(',', i + 1)) {
        size_t next = text.find_first_not_of(" \t\r\n", i + 1);
        if (next != std::string::npos && text[next] == '{') return i;
    }
    return std::string::npos;
}

std::string textOf(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return std::string();
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool truthy(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_null()) return false;
    std::string text = trim(textOf(value));
    return !text.empty() && text != "false" && text != "0" && text != "null";
}

std::vector<std::pair<std::string, std::string>> headersOf(const nlohmann::json& value) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (value.is_string()) return parseSourceHeaders(value.get<std::string>());
    if (!value.is_object()) return headers;
    for (const auto& [name, v] : value.items()) headers.emplace_back(name, textOf(v));
    return headers;
}

// Bytes a URL cannot carry as they are (non-ASCII, blanks, controls) as
// %XX; everything else, escapes already there included, stays.
std::string escapeUnsafe(const std::string& url) {
    static const char Hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : url) {
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' ||
            c == '^' || c == '`' || c == '{' || c == '|' || c == '}') {
            out += '%';
            out += Hex[c >> 4];
            out += Hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool isWebScheme(const std::string& url) {
    return strncasecmp(url.c_str(), "http://", 7) == 0 ||
           strncasecmp(url.c_str(), "https://", 8) == 0;
}

}  // namespace

SourceUrl::SourceUrl(const std::string& text) {
    std::string source = trim(text);
    size_t comma = optionsComma(source);
    m_url = trim(source.substr(0, comma));
    if (comma == std::string::npos) return;
    nlohmann::json options;
    try {
        options = parseLenientJson(source.substr(comma + 1));
    } catch (const LenientJsonError& e) {
        throw RuleError(std::string("bad address options: ") + e.what());
    }
    if (!options.is_object()) throw RuleError("address options are not an object");
    m_optionsText = options.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    for (const auto& [name, value] : options.items()) {
        if (strcasecmp(name.c_str(), "method") == 0) {
            m_method = trim(textOf(value));
            for (char& c : m_method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            if (m_method != "POST") m_method = "GET";
        } else if (strcasecmp(name.c_str(), "body") == 0) {
            m_body = textOf(value);
        } else if (strcasecmp(name.c_str(), "charset") == 0) {
            m_charset = trim(textOf(value));
        } else if (strcasecmp(name.c_str(), "headers") == 0) {
            m_headers = headersOf(value);
        } else if (strcasecmp(name.c_str(), "webView") == 0) {
            m_webView = truthy(value);
        } else if (strcasecmp(name.c_str(), "js") == 0) {
            m_js = textOf(value);
        }
    }
}

std::string SourceUrl::absolute(const std::string& baseUrl) const {
    std::string url = resolveUrl(baseUrl, m_url);
    if (url.empty() || m_optionsText.empty() || m_optionsText == "{}") return url;
    return url + "," + m_optionsText;
}

bool SourceUrl::isGbk() const {
    return strcasecmp(m_charset.c_str(), "gbk") == 0 ||
           strcasecmp(m_charset.c_str(), "gb2312") == 0 ||
           strcasecmp(m_charset.c_str(), "gb18030") == 0;
}

std::string SourceUrl::escapeKeyword(const std::string& utf8Keyword) const {
    return HttpFetcher::percentEscape(isGbk() ? utf8ToGbkString(utf8Keyword) : utf8Keyword);
}

HttpRequest SourceUrl::request(
    const std::string& baseUrl,
    const std::vector<std::pair<std::string, std::string>>& sourceHeaders) const {
    HttpRequest request;
    request.url = resolveUrl(baseUrl, m_url);
    request.method = m_method;
    request.body = m_body;
    // The address's own headers win over the source's of the same name.
    for (const auto& header : sourceHeaders) {
        bool overridden = false;
        for (const auto& own : m_headers)
            if (strcasecmp(own.first.c_str(), header.first.c_str()) == 0) overridden = true;
        if (!overridden) request.headers.push_back(header);
    }
    request.headers.insert(request.headers.end(), m_headers.begin(), m_headers.end());
    return request;
}

namespace {

struct ScriptPiece {
    size_t start, end;  // the whole piece, markers included
    std::string code;
};

// The next script of an address: "<js>…</js>" or "@js:" to the end.
bool nextAddressScript(const std::string& text, size_t from, ScriptPiece& piece) {
    for (size_t i = from; i < text.size(); ++i) {
        if (strncasecmp(text.c_str() + i, "@js:", 4) == 0) {
            piece = ScriptPiece{i, text.size(), text.substr(i + 4)};
            return true;
        }
        if (strncasecmp(text.c_str() + i, "<js>", 4) == 0) {
            for (size_t close = i + 4; close + 5 <= text.size(); ++close) {
                if (strncasecmp(text.c_str() + close, "</js>", 5) == 0) {
                    piece = ScriptPiece{i, close + 5, text.substr(i + 4, close - i - 4)};
                    return true;
                }
            }
            return false;
        }
    }
    return false;
}

std::string replacedAll(std::string text, const std::string& what, const std::string& with) {
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

std::string runAddressScripts(const std::string& text, RuleScope& scope) {
    std::string address;
    ScriptPiece piece{};
    size_t from = 0;
    auto takeText = [&](const std::string& literal) {
        const std::string part = trim(literal);
        if (!part.empty()) address = replacedAll(part, "@result", address);
    };
    while (nextAddressScript(text, from, piece)) {
        takeText(text.substr(from, piece.start - from));
        if (scope.scripts == nullptr) throw ScriptNeeded("an address needs a script");
        address = scope.scripts->run(piece.code, RuleResult::one(RuleValue::text(address)), scope)
                      .text();
        from = piece.end;
    }
    takeText(text.substr(from));
    return address;
}

// "<a,b,c>": the entry of the current page, the last for pages beyond.
std::string choosePages(const std::string& text, int page) {
    std::string out;
    size_t from = 0;
    for (;;) {
        size_t open = text.find('<', from);
        size_t close = open == std::string::npos ? open : text.find('>', open + 1);
        if (close == std::string::npos) break;
        std::vector<std::string> entries;
        size_t start = open + 1;
        for (;;) {
            size_t comma = text.find(',', start);
            if (comma == std::string::npos || comma > close) comma = close;
            entries.push_back(trim(text.substr(start, comma - start)));
            if (comma == close) break;
            start = comma + 1;
        }
        out += text.substr(from, open - from);
        const size_t index = page >= 1 ? static_cast<size_t>(page) - 1 : 0;
        out += index < entries.size() ? entries[index] : entries.back();
        from = close + 1;
    }
    return out + text.substr(from);
}

bool hasTemplates(const std::string& text) {
    return text.find("{{") != std::string::npos || text.find("@get:{") != std::string::npos;
}

}  // namespace

std::string fillAddress(const std::string& text, RuleScope& scope) {
    std::string address = text;
    const bool scripted =
        strcasestr(text.c_str(), "<js>") != nullptr || strcasestr(text.c_str(), "@js:") != nullptr;
    if (scripted) address = runAddressScripts(address, scope);
    if (hasTemplates(address)) address = SourceRule(address).string(RuleValue(), scope);
    if (address.find('<') != std::string::npos && address.find('>') != std::string::npos)
        address = choosePages(address, scope.page);
    return address;
}

std::vector<std::string> scriptsOfAddress(const std::string& text) {
    std::vector<std::string> scripts;
    std::string rest;
    ScriptPiece piece{};
    size_t from = 0;
    while (nextAddressScript(text, from, piece)) {
        rest += text.substr(from, piece.start - from);
        scripts.push_back(piece.code);
        from = piece.end;
    }
    rest += text.substr(from);
    if (hasTemplates(rest)) {
        try {
            for (const std::string& code : SourceRule(rest).scripts()) scripts.push_back(code);
        } catch (const RuleError&) {
        }
    }
    return scripts;
}

std::vector<std::pair<std::string, std::string>> parseSourceHeaders(const std::string& text) {
    if (trim(text).empty()) return {};
    nlohmann::json value;
    try {
        value = parseLenientJson(text);
    } catch (const LenientJsonError& e) {
        throw RuleError(std::string("bad header: ") + e.what());
    }
    if (!value.is_object()) throw RuleError("the header is not an object");
    return headersOf(value);
}

std::string resolveUrl(const std::string& base, const std::string& relative) {
    std::string target = escapeUnsafe(trim(relative));
    if (target.empty()) return std::string();
    std::string start = escapeUnsafe(trim(base));
    size_t fragment = start.find('#');
    if (fragment != std::string::npos) start.erase(fragment);
    CURLU* url = curl_url();
    if (url == nullptr) return std::string();
    std::string resolved;
    bool ok = true;
    if (!isWebScheme(target)) {
        // Relative: it needs a base to stand on.
        ok = isWebScheme(start) && curl_url_set(url, CURLUPART_URL, start.c_str(), 0) == CURLUE_OK;
    }
    if (ok && curl_url_set(url, CURLUPART_URL, target.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        char* out = nullptr;
        if (curl_url_get(url, CURLUPART_URL, &out, 0) == CURLUE_OK && out != nullptr) {
            resolved = out;
            curl_free(out);
        }
    }
    curl_url_cleanup(url);
    return isWebScheme(resolved) ? resolved : std::string();
}
