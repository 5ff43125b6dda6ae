#include "simsites/simsite.h"

#include <cctype>

#include "simsites/simcatalogue.h"
#include "text/gbk.h"

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Splits "a=1&b=2" and returns the decoded value of the first key that
// decodes to key.
std::string findQueryValue(const std::string& query, const std::string& key) {
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        std::string pair = query.substr(start, end - start);
        size_t eq = pair.find('=');
        std::string name = simPercentDecode(pair.substr(0, eq), true);
        if (name == key)
            return eq == std::string::npos ? std::string()
                                           : simPercentDecode(pair.substr(eq + 1), true);
        start = end + 1;
    }
    return std::string();
}

const char* statusText(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "Error";
    }
}

}  // namespace

std::string SimRequest::queryValue(const std::string& key) const {
    return findQueryValue(query, key);
}

std::string SimRequest::fieldValue(const std::string& key) const {
    for (const auto& field : fields)
        if (field.first == key) return field.second;
    return std::string();
}

std::string SimRequest::bodyValue(const std::string& key) const {
    return findQueryValue(body, key);
}

std::string SimRequest::header(const std::string& name) const {
    auto sameName = [&name](const std::string& other) {
        if (other.size() != name.size()) return false;
        for (size_t i = 0; i < name.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(other[i])) !=
                std::tolower(static_cast<unsigned char>(name[i])))
                return false;
        return true;
    };
    for (const auto& h : headers)
        if (sameName(h.first)) return h.second;
    return std::string();
}

std::string SimRequest::pathAndQuery() const { return query.empty() ? path : path + "?" + query; }

SimResponse SimSite::htmlPage(const std::string& utf8Html, int status) const {
    SimResponse page;
    page.status = status;
    page.contentType = htmlContentType();
    page.body = encoding() == SimEncoding::Gbk ? utf8ToGbkString(utf8Html) : utf8Html;
    return page;
}

std::string SimSite::htmlContentType() const {
    return encoding() == SimEncoding::Gbk ? "text/html; charset=gbk" : "text/html; charset=UTF-8";
}

std::optional<SimBook> SimSite::carriedBook(const SimCatalogue& catalogue, long id) const {
    if (id < SimCatalogue::FirstBookId || id > 999999999) return std::nullopt;
    std::optional<SimBook> book = catalogue.book(static_cast<int>(id));
    if (!book || !book->carriedBy(name())) return std::nullopt;
    return book;
}

SimResponse SimSite::wrongLayoutPage() const {
    return htmlPage(
        "<!DOCTYPE html>\n<html>\n<head>\n<meta http-equiv=\"Content-Type\" "
        "content=\"text/html\" />\n<title>系统维护中</title>\n</head>\n<body>\n"
        "<section class=\"notice\">\n<h2>系统升级维护</h2>\n"
        "<span>本站正在进行系统升级，页面改版中，给您带来不便敬请谅解。</span>\n"
        "<span>预计恢复时间：今日 18:00</span>\n"
        "<a href=\"/\">返回首页</a>\n</section>\n</body>\n</html>\n");
}

SimResponse SimSite::errorPage(int status) const {
    std::string code = std::to_string(status);
    return htmlPage("<html>\n<head><title>" + code + " " + statusText(status) +
                        "</title></head>\n<body>\n<h1>" + code + " " + statusText(status) +
                        "</h1>\n<p>对不起，您访问的页面出错了。</p>\n</body>\n</html>\n",
                    status);
}

SimResponse SimSite::throttlePage() const {
    return htmlPage(std::string("<html>\n<head>\n<meta http-equiv=\"Content-Type\" content=\"") +
                    htmlContentType() + "\" />\n</head>\n<body>\n<p>" + SimSiteThrottleText +
                    "</p>\n</body>\n</html>\n");
}

std::string simPercentDecode(const std::string& text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            int high = hexValue(text[i + 1]);
            int low = hexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += (c == '+' && plusIsSpace) ? ' ' : c;
    }
    return out;
}

std::string simPageText(const std::string& plain) {
    std::string out;
    for (char c : plain) {
        if (c == ' ')
            out += "&nbsp;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

std::string simHtmlEscape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

long simNumber(const std::string& text) {
    if (text.empty() || text.size() > 9) return -1;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    return std::stol(text);
}

long simNumberBetween(const std::string& text, const std::string& prefix,
                      const std::string& suffix) {
    if (text.size() <= prefix.size() + suffix.size() ||
        text.compare(0, prefix.size(), prefix) != 0 ||
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0)
        return -1;
    return simNumber(text.substr(prefix.size(), text.size() - prefix.size() - suffix.size()));
}

bool simNumberPair(const std::string& text, const std::string& prefix, const std::string& suffix,
                   long& first, long& second) {
    if (text.compare(0, prefix.size(), prefix) != 0) return false;
    size_t slash = text.find('/', prefix.size());
    if (slash == std::string::npos) return false;
    first = simNumberBetween(text.substr(0, slash + 1), prefix, "/");
    second = simNumberBetween(text.substr(slash), "/", suffix);
    return first >= 0 && second >= 0;
}

SimResponse simPlainPage(int status, const std::string& utf8Message) {
    SimResponse page;
    page.status = status;
    page.contentType = "text/html; charset=UTF-8";
    page.body = "<html><head><meta charset=\"utf-8\"><title>" + std::to_string(status) +
                "</title></head><body><p>" + simHtmlEscape(utf8Message) + "</p></body></html>\n";
    return page;
}

const char* const SimSiteThrottleText = "访问太频繁，请稍后再试";

SimResponse simChallengePage(const std::string& host) {
    const std::string zone = simHtmlEscape(host);
    SimResponse page;
    page.status = 503;
    page.contentType = "text/html; charset=UTF-8";
    page.headers = {{"Server", "cloudflare"},
                    {"cf-mitigated", "challenge"},
                    {"Cache-Control", "private, max-age=0, no-store, no-cache, must-revalidate"}};
    page.body =
        "<!DOCTYPE html><html lang=\"en-US\"><head><title>Just a moment...</title>"
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">"
        "<meta name=\"robots\" content=\"noindex,nofollow\"></head><body>"
        "<div class=\"main-wrapper\" role=\"main\"><div class=\"main-content\">"
        "<h1 class=\"zone-name-title h1\">" +
        zone +
        "</h1><h2 class=\"h2\" id=\"challenge-running\">Checking if the site connection is "
        "secure</h2><noscript><div class=\"h2\"><span id=\"challenge-error-text\">Enable "
        "JavaScript and cookies to continue</span></div></noscript>"
        "<form id=\"challenge-form\" action=\"/?__cf_chl_f_tk=sim0\" method=\"POST\" "
        "enctype=\"application/x-www-form-urlencoded\"><input type=\"hidden\" "
        "name=\"md\" value=\"sim\"><div id=\"cf-chl-widget-sim\"></div></form></div></div>"
        "<script>(function(){window._cf_chl_opt={cvId: '2',cZone: '" +
        zone +
        "',cType: 'managed',cRay: '0000000000000000'};var a = document.createElement('script');"
        "a.src = '/cdn-cgi/challenge-platform/h/g/orchestrate/chl_page/v1?ray=0000000000000000';"
        "document.getElementsByTagName('head')[0].appendChild(a);}());</script>"
        "</body></html>\n";
    return page;
}

// The list of modules: each SIM_SITE line of simsitelist.inc names a factory.
#define SIM_SITE(factory) std::unique_ptr<SimSite> factory();
#include "simsites/simsitelist.inc"
#undef SIM_SITE

std::vector<std::unique_ptr<SimSite>> makeSimSites() {
    std::vector<std::unique_ptr<SimSite>> sites;
#define SIM_SITE(factory) sites.push_back(factory());
#include "simsites/simsitelist.inc"
#undef SIM_SITE
    return sites;
}
