#pragma once

#include <string>
#include <utility>
#include <vector>

#include "net/httpfetcher.h"

struct RuleScope;

// An address as book sources write them: "URL" or "URL,{options}", the
// options a lenient JSON object with method (GET or POST), body, charset
// (gbk, gb2312, utf-8, …) and headers; a relative URL is resolved against
// the page it came from.
class SourceUrl {
public:
    // Splits and reads the options; throws RuleError when they do not read.
    explicit SourceUrl(const std::string& text);

    // The request: the URL resolved against baseUrl (an empty result when it
    // leads anywhere but http or https), non-ASCII and blanks escaped, the
    // source's headers first and the address's own after them.
    HttpRequest request(const std::string& baseUrl,
                        const std::vector<std::pair<std::string, std::string>>& sourceHeaders) const;

    // The address as a link to keep (in a hit, a chapter list): the URL
    // resolved against baseUrl, then ',' and the options as ASCII JSON when
    // it has any; empty when the URL leads nowhere this program goes.
    std::string absolute(const std::string& baseUrl) const;

    // The keyword written the way the address wants it: percent-escaped
    // bytes in its charset (GBK for gbk/gb2312/gb18030, else UTF-8).
    std::string escapeKeyword(const std::string& utf8Keyword) const;

    const std::string& url() const { return m_url; }
    const std::string& method() const { return m_method; }
    const std::string& body() const { return m_body; }
    const std::string& charset() const { return m_charset; }
    bool wantsWebView() const { return m_webView; }
    // The "js" option: a script that may change the address as it is
    // asked for (result: the address; it gives the one to ask).
    const std::string& js() const { return m_js; }
    bool isGbk() const;

private:
    std::string m_url;
    std::string m_method = "GET";
    std::string m_body;
    std::string m_charset;
    std::vector<std::pair<std::string, std::string>> m_headers;
    bool m_webView = false;
    std::string m_js;
    std::string m_optionsText;  // as ASCII JSON; empty without options
};

// An address as a source writes it, with what it computes filled in, as
// the readers' app reads one: its scripts run in turn (<js>…</js> and @js:,
// each with result the address so far; a text after a script takes its
// place, "@result" in it standing for the address so far), then its {{…}}
// (key, page, baseUrl, rules, scripts), then "<a,b,c>" gives the entry of
// the current page (the last for pages beyond). An address without any of
// them comes back as it is. Throws as rules do.
std::string fillAddress(const std::string& text, RuleScope& scope);
// The scripts an address runs (for a syntax check): its <js>…</js> and
// @js: pieces and the code of its {{…}} that are no rule.
std::vector<std::string> scriptsOfAddress(const std::string& text);

// The header field of a source (a lenient JSON object) as name/value pairs;
// throws RuleError when it does not read.
std::vector<std::pair<std::string, std::string>> parseSourceHeaders(const std::string& text);

// An address resolved against a base, as a browser would; empty when the
// result is not an http or https address.
std::string resolveUrl(const std::string& base, const std::string& relative);
