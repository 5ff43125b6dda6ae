// The fetch operations: the only file that talks to libcurl's transfer API.
#include "net/httpfetcher.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <strings.h>

#include <curl/curl.h>

#include "net/cookiejar.h"
#include "net/cthread.h"
#include "net/sitegate.h"
#include "store/settings.h"
#include "text/gbk.h"

namespace {

const long TransferTimeoutSeconds = 120;
const long ConnectTimeoutSeconds = 30;
const char* const AllowedProtocols = "http,https";
// A page that redirects in a loop would otherwise be followed until the
// transfer timeout, in every attempt: libcurl before 8.3 sets no limit.
const long MaxRedirects = 30;

// What one transfer collects; the write and progress callbacks share it.
struct Transfer {
    std::string body;
    // The longest body taken; a request may ask for less (a cover).
    size_t maxBodyBytes = HttpFetcher::MaxBodyBytes;
    bool stopRequested = false;
    bool tooLarge = false;
    // The proxy the transfer was given ("" for the environment's), kept for
    // the text of a failure even when the setting changes meanwhile.
    std::string proxy;
    // The response's headers, when asked for or watched for cookies.
    bool collectHeaders = false;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    bool setCookie = false;
};

std::string trimmedLine(const char* data, size_t size) {
    size_t end = size;
    while (end > 0 && (data[end - 1] == '\r' || data[end - 1] == '\n')) --end;
    return std::string(data, end);
}

// Collects the headers of the final response: a new status line (a
// redirect followed, a 100 Continue) starts the list again.
size_t takeHeader(char* data, size_t size, size_t count, void* userdata) {
    Transfer* transfer = static_cast<Transfer*>(userdata);
    const size_t bytes = size * count;
    const std::string line = trimmedLine(data, bytes);
    if (line.compare(0, 5, "HTTP/") == 0) {
        transfer->headers.clear();
        size_t space = line.find(' ');
        size_t second = space == std::string::npos ? space : line.find(' ', space + 1);
        transfer->reason = second == std::string::npos ? std::string() : line.substr(second + 1);
        return bytes;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) return bytes;
    std::string name = line.substr(0, colon);
    size_t valueStart = line.find_first_not_of(" \t", colon + 1);
    std::string value = valueStart == std::string::npos ? std::string() : line.substr(valueStart);
    if (strcasecmp(name.c_str(), "Set-Cookie") == 0) transfer->setCookie = true;
    transfer->headers.emplace_back(std::move(name), std::move(value));
    return bytes;
}

// Called by libcurl about once a second even while no data arrives, so a
// stop request also ends a transfer that stalls.
int checkStopDuringTransfer(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    Transfer* transfer = static_cast<Transfer*>(userdata);
    if (currentThreadAskedToStop()) {
        transfer->stopRequested = true;
        return 1;
    }
    return 0;
}

// The proxy of the settings as it stands now. Set on every transfer (not
// once per handle) because handles live long: a worker's handle serves a
// whole book, and a change in the settings dialog must reach its next
// request. With no proxy set, libcurl's default is put back, which follows
// the environment's proxy variables.
void setProxyOptions(CURL* handle, Transfer& transfer) {
    const wxString proxy = Proxy;
    transfer.proxy = std::string(proxy.utf8_str());
    if (transfer.proxy.empty()) {
        curl_easy_setopt(handle, CURLOPT_PROXY, nullptr);
        curl_easy_setopt(handle, CURLOPT_NOPROXY, nullptr);
        return;
    }
    // libcurl reads the user and password out of the address (undoing
    // their percent escapes) and sends them as Basic credentials; https://
    // and socks5h:// are told by the scheme.
    curl_easy_setopt(handle, CURLOPT_PROXY, transfer.proxy.c_str());
    // The environment's no_proxy must not route requests around a proxy
    // the user chose: "" is libcurl's "no host is exempt".
    curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
}

void setCommonOptions(CURL* handle, Transfer& transfer) {
    setProxyOptions(handle, transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &HttpFetcher::writeBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &checkStopDuringTransfer);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, MaxRedirects);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, TransferTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, HttpFetcher::UserAgent);
    // Downloaded pages choose the URLs we fetch: never let them reach local
    // files or other schemes, directly or through a redirect.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, AllowedProtocols);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, AllowedProtocols);
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(transfer.maxBodyBytes));
}

// Every thread drives its transfers through a multi handle of its own, so
// that a stop is seen within a poll's time however quiet the connection, and
// the handle's connection cache keeps connections to a site open from one
// transfer to the next. Threads that end clean theirs up; globalCleanup
// cleans up what is left (the main thread's).
constexpr int StopPollMs = 50;

std::mutex MultisLock;
std::set<CURLM**>& threadMultis() {
    static std::set<CURLM**> all;
    return all;
}

struct ThreadMulti {
    CURLM* multi = nullptr;
    CURLM* get() {
        if (multi == nullptr) {
            multi = curl_multi_init();
            std::lock_guard<std::mutex> lock(MultisLock);
            threadMultis().insert(&multi);
        }
        return multi;
    }
    ~ThreadMulti() {
        std::lock_guard<std::mutex> lock(MultisLock);
        if (multi != nullptr) curl_multi_cleanup(multi);
        threadMultis().erase(&multi);
    }
};

thread_local ThreadMulti CurrentMulti;

void cleanupThreadMultis() {
    std::lock_guard<std::mutex> lock(MultisLock);
    for (CURLM** multi : threadMultis()) {
        curl_multi_cleanup(*multi);
        *multi = nullptr;
    }
    threadMultis().clear();
}

// Runs one transfer to its end, or until the calling thread is asked to
// stop (then the transfer is abandoned within StopPollMs).
CURLcode runTransfer(CURL* handle, Transfer& transfer) {
    CURLM* multi = CurrentMulti.get();
    if (multi == nullptr || curl_multi_add_handle(multi, handle) != CURLM_OK)
        return curl_easy_perform(handle);
    CURLcode result = CURLE_OK;
    for (bool done = false; !done;) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
                result = message->data.result;
                done = true;
            }
        }
        if (done) break;
        if (currentThreadAskedToStop()) {
            transfer.stopRequested = true;
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        curl_multi_poll(multi, nullptr, 0, StopPollMs, nullptr);
    }
    curl_multi_remove_handle(multi, handle);
    return result;
}

// A page a site shows instead of the one asked for while it decides whether
// the reader is a robot (Cloudflare's and the like).
bool isChallengePage(const std::string& body) {
    if (body.size() > 256 * 1024) return false;
    // Every page is read here: one search for "cf_chl" also finds "_cf_chl"
    // and "cf_chl_".
    for (const char* marker : {"cf-chl", "cf_chl", "challenge-platform"})
        if (body.find(marker) != std::string::npos) return true;
    return body.find("Just a moment...") != std::string::npos &&
           (body.find("cloudflare") != std::string::npos ||
            body.find("Cloudflare") != std::string::npos);
}

// Throttle messages of the sites, as GBK bytes.
const std::vector<std::string>& throttlePhrases() {
    static const std::vector<std::string> phrases = {
        utf8ToGbkString("访问太频繁"), utf8ToGbkString("访问过于频繁"),
        utf8ToGbkString("请稍后再试"), utf8ToGbkString("操作过快"),
        utf8ToGbkString("请求过于频繁")};
    return phrases;
}

bool isLayoutSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\v';
}

// The text a reader would see of a page, its tags and white space left out,
// as far as its first `limit` bytes: a page is read only as far as needed,
// and its tags are skipped whole (memchr), not byte by byte.
std::string visibleText(const std::string& body, size_t limit) {
    std::string text;
    text.reserve(limit);
    const char* p = body.data();
    const char* const end = p + body.size();
    while (p < end && text.size() < limit) {
        const char* tag =
            static_cast<const char*>(std::memchr(p, '<', static_cast<size_t>(end - p)));
        for (const char* stop = tag != nullptr ? tag : end; p < stop && text.size() < limit; ++p)
            if (*p != '>' && !isLayoutSpace(*p)) text += *p;
        if (tag == nullptr || text.size() >= limit) break;
        const char* close =
            static_cast<const char*>(std::memchr(tag, '>', static_cast<size_t>(end - tag)));
        if (close == nullptr) break;
        p = close + 1;
    }
    return text;
}

// A page that only says "too many visits, try later", in the site's own
// layout or none: not the page asked for. The page may be GBK or UTF-8; a
// character takes at most half as many bytes again in UTF-8 as in GBK, so
// a page with that much visible text is no throttle page in either.
bool isThrottlePage(const std::string& body) {
    if (body.size() > 16 * 1024) return false;
    const size_t enough = HttpFetcher::ShortestChapterText * 3 / 2;
    const std::string text = visibleText(body, enough);
    if (text.size() >= enough) return false;
    return HttpFetcher::isThrottleText(text) || HttpFetcher::isThrottleText(utf8ToGbkString(text));
}

bool isPushBack(long status) { return status == 429 || status == 503; }

// A page in place of the one asked for: a challenge or a throttle page.
// Read once per transfer; both the gate and the caller act on it.
bool isRefusalPage(CURLcode rc, const Transfer& transfer) {
    return rc == CURLE_OK && !transfer.stopRequested &&
           (isChallengePage(transfer.body) || isThrottlePage(transfer.body));
}

// Whether the proxy answered instead of the site: it wants credentials it
// was not given, or refused those it was. Plain http requests get the 407
// as their response; https ones get it on the tunnel's CONNECT.
bool proxyWantsCredentials(CURL* handle) {
    long connectCode = 0, status = 0;
    curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return connectCode == 407 || status == 407;
}

// What went wrong at the proxy, or "" when the proxy is not to blame. Made
// of our own words only: libcurl's error texts can quote the proxy's
// address with its password. A proxy from the environment is not named at
// all, as its variables may hold a password too.
std::string proxyFailureText(CURL* handle, CURLcode rc, const Transfer& transfer) {
    const std::string proxy =
        transfer.proxy.empty()
            ? std::string("the proxy of the environment")
            : "the proxy " +
                  std::string(proxyForDisplay(wxString::FromUTF8(transfer.proxy)).utf8_str());
    long socksError = CURLPX_OK;
    if (rc == CURLE_PROXY) curl_easy_getinfo(handle, CURLINFO_PROXY_ERROR, &socksError);
    const bool http407 = proxyWantsCredentials(handle);
    if (http407 || socksError == CURLPX_USER_REJECTED || socksError == CURLPX_NO_AUTH) {
        const bool credentials = transfer.proxy.find('@') != std::string::npos;
        return proxy +
               (credentials ? " refused the user name and password"
                            : " asks for a user name and password") +
               (http407 ? " (407)" : "");
    }
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_PROXY:
            return proxy + ": its host is unknown";
        case CURLE_PROXY:
            return proxy + " did not pass the request on";
        case CURLE_COULDNT_CONNECT:
            // Every connection goes to the proxy when one is set; from the
            // environment, the site may be what is out of reach.
            if (!transfer.proxy.empty()) return proxy + " cannot be reached";
            break;
        default:
            break;
    }
    return std::string();
}

// What the transfer tells the site's gate.
GateOutcome outcomeOf(CURL* handle, CURLcode rc, const Transfer& transfer, bool refusalPage,
                      std::chrono::milliseconds& retryAfter) {
    if (transfer.stopRequested) return GateOutcome::Abandoned;
    // The proxy's 407 says nothing of the site.
    if (proxyWantsCredentials(handle)) return GateOutcome::Abandoned;
    switch (rc) {
        case CURLE_OK:
            break;
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_COULDNT_CONNECT:
            return GateOutcome::Failure;
        default:
            return GateOutcome::Abandoned;
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (!isPushBack(status) && !refusalPage) return GateOutcome::Success;
    curl_off_t seconds = 0;
    if (curl_easy_getinfo(handle, CURLINFO_RETRY_AFTER, &seconds) == CURLE_OK && seconds > 0)
        retryAfter = backOffUnit() * static_cast<long long>(seconds);
    return GateOutcome::PushBack;
}

thread_local std::string LastFailure;

// What a failed transfer or an error status tells the reader: libcurl's own
// short text for the transfer (it names no address and no password), or
// the status.
void noteFailure(CURLcode rc, long status) {
    if (rc != CURLE_OK)
        LastFailure = curl_easy_strerror(rc);
    else if (status >= 400)
        LastFailure = "HTTP " + std::to_string(status);
}

long statusOf(CURL* handle) {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

// Runs the transfer through the site's gate; returns the body or throws 2
// (stop), ProxyFailure, 1 (any other failure) or PageRefused (a challenge
// page).
std::string perform(CURL* handle, Transfer& transfer) {
    SiteGate* gate = GateScope::current();
    if (gate != nullptr && !gate->enter([] { return currentThreadAskedToStop(); })) throw 2;
    CURLcode rc = runTransfer(handle, transfer);
    // The callbacks point at this call's locals: detach them.
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
    std::chrono::milliseconds retryAfter{0};
    const bool refusalPage = isRefusalPage(rc, transfer);
    const GateOutcome outcome = outcomeOf(handle, rc, transfer, refusalPage, retryAfter);
    if (gate != nullptr) gate->leave(outcome, retryAfter);
    if (transfer.stopRequested) throw 2;
    const std::string proxyTrouble = proxyFailureText(handle, rc, transfer);
    if (!proxyTrouble.empty()) {
        LastFailure = proxyTrouble;
        throw ProxyFailure(proxyTrouble);
    }
    noteFailure(rc, rc == CURLE_OK ? statusOf(handle) : 0);
    if (rc != CURLE_OK) throw 1;
    if (refusalPage) {
        LastFailure = "the site answered with a challenge or throttle page";
        throw PageRefused();
    }
    return std::move(transfer.body);
}

// 429 and 503 ask for less: a failed attempt of whatever asked.
void throwIfPushedBack(CURL* handle) {
    if (isPushBack(statusOf(handle))) throw 1;
}

// A header line from a source file: the name must be a plain token and
// neither part may start another header line.
std::string headerLine(const std::string& name, const std::string& value) {
    std::string cleanName, cleanValue;
    for (char c : name)
        if (static_cast<unsigned char>(c) > 0x20 && c != ':' && c != 0x7F) cleanName += c;
    for (char c : value)
        if (c != '\r' && c != '\n' && c != '\0') cleanValue += c;
    if (cleanName.empty()) return std::string();
    return cleanName + ": " + cleanValue;
}

bool namesHeader(const HttpRequest& request, const char* name) {
    for (const auto& header : request.headers)
        if (strcasecmp(header.first.c_str(), name) == 0) return true;
    return false;
}

// A body that is a JSON object or array goes out as JSON, anything else as
// a form, as the apps that share sources send them.
const char* bodyContentType(const std::string& body) {
    size_t first = body.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && (body[first] == '{' || body[first] == '['))
        return "Content-Type: application/json; charset=UTF-8";
    return "Content-Type: application/x-www-form-urlencoded";
}

// The options of a source request on top of the common ones. The header
// list must outlive the transfer; the caller frees it.
curl_slist* setRequestOptions(CURL* handle, const HttpRequest& request, Transfer& transfer) {
    if (request.maxBodyBytes > 0)
        transfer.maxBodyBytes = std::min(request.maxBodyBytes, HttpFetcher::MaxBodyBytes);
    setCommonOptions(handle, transfer);
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, HttpFetcher::BrowserUserAgent);
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(handle, CURLOPT_COOKIEFILE, "");
    if (request.timeoutSeconds > 0)
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, request.timeoutSeconds);
    curl_slist* headers = nullptr;
    bool post = request.method == "POST";
    if (post && !namesHeader(request, "Content-Type"))
        headers = curl_slist_append(headers, bodyContentType(request.body));
    for (const auto& [name, value] : request.headers) {
        std::string line = headerLine(name, value);
        if (strcasecmp(name.c_str(), "User-Agent") == 0) {
            curl_easy_setopt(handle, CURLOPT_USERAGENT, nullptr);
        }
        if (!line.empty()) headers = curl_slist_append(headers, line.c_str());
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    if (request.cookies && request.cookies->share() != nullptr)
        curl_easy_setopt(handle, CURLOPT_SHARE, request.cookies->share());
    if (!request.followRedirects) curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    transfer.collectHeaders = request.wantHeaders || request.cookies != nullptr;
    if (transfer.collectHeaders) {
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &takeHeader);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    }
    if (request.method == "HEAD") {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else if (post) {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
    } else {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    return headers;
}

// What a finished transfer of a source request gives back.
HttpResponse responseOf(CURL* handle, Transfer& transfer) {
    HttpResponse response;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    char* contentType = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK &&
        contentType != nullptr)
        response.contentType = contentType;
    char* url = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr)
        response.url = url;
    response.body = std::move(transfer.body);
    response.reason = std::move(transfer.reason);
    response.headers = std::move(transfer.headers);
    return response;
}

// A source's cookie jar learns that an answer set cookies, so that whoever
// keeps them saves them.
void noteCookies(const HttpRequest& request, const Transfer& transfer) {
    if (request.cookies && transfer.setCookie) request.cookies->noteChange();
}

// Puts back what a source request set that the site engines' own fetches
// do not set themselves.
void clearRequestOptions(CURL* handle) {
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(handle, CURLOPT_SHARE, nullptr);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, nullptr);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, nullptr);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, HttpFetcher::UserAgent);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, TransferTimeoutSeconds);
}

// One slot of fetchEach: a handle and what its current transfer collects.
struct Slot {
    CURL* handle = nullptr;
    curl_slist* headers = nullptr;
    Transfer transfer;
    size_t index = 0;
    bool busy = false;
};

const int PollMilliseconds = 100;

}  // namespace

void HttpFetcher::globalInit() {
    if (curl_global_init(CURL_GLOBAL_ALL) != 0) throw 1;
    // Tests shrink the time base of back-off waits for the programs they
    // start (a failing site would otherwise hold them for minutes).
    if (const char* unit = std::getenv("TOMEFERRY_BACKOFF_UNIT_MS")) {
        const long ms = std::atol(unit);
        if (ms > 0) setBackOffUnit(std::chrono::milliseconds(ms));
    }
}

void HttpFetcher::globalCleanup() {
    cleanupThreadMultis();
    curl_global_cleanup();
}

size_t HttpFetcher::writeBody(char* data, size_t size, size_t count, void* userdata) {
    Transfer* transfer = static_cast<Transfer*>(userdata);
    size_t bytes = size * count;
    if (currentThreadAskedToStop()) {
        transfer->stopRequested = true;
        return 0;
    }
    if (transfer->body.size() + bytes > transfer->maxBodyBytes) {
        transfer->tooLarge = true;
        return 0;
    }
    transfer->body.append(data, bytes);
    return bytes;
}

bool HttpFetcher::isThrottleText(const std::string& gbkText) {
    if (gbkText.size() >= ShortestChapterText) return false;
    for (const std::string& phrase : throttlePhrases())
        if (gbkText.find(phrase) != std::string::npos) return true;
    return false;
}

std::string HttpFetcher::fetchPage(CURL* handle, const wxString& url) {
    // Addresses go out as the GBK sites have always been sent them.
    std::string narrowUrl = wideToPlainGbk(url);
    if (curl_easy_setopt(handle, CURLOPT_URL, narrowUrl.c_str()) != CURLE_OK) throw 1;
    Transfer transfer;
    setCommonOptions(handle, transfer);
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    std::string body = perform(handle, transfer);
    throwIfPushedBack(handle);
    return body;
}

std::string HttpFetcher::postForm(CURL* handle, const std::string& url, const std::string& referer,
                                  const FormFields& fields) {
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_mime* form = curl_mime_init(handle);
    if (form == nullptr) throw 1;
    for (const auto& [name, value] : fields) {
        curl_mimepart* part = curl_mime_addpart(form);
        curl_mime_name(part, name.c_str());
        curl_mime_data(part, value.data(), value.size());
    }
    curl_easy_setopt(handle, CURLOPT_REFERER, referer.c_str());
    Transfer transfer;
    setCommonOptions(handle, transfer);
    curl_easy_setopt(handle, CURLOPT_MIMEPOST, form);
    try {
        std::string body = perform(handle, transfer);
        curl_easy_setopt(handle, CURLOPT_MIMEPOST, nullptr);
        curl_mime_free(form);
        throwIfPushedBack(handle);
        return body;
    } catch (...) {
        curl_easy_setopt(handle, CURLOPT_MIMEPOST, nullptr);
        curl_mime_free(form);
        throw;
    }
}

HttpResponse HttpFetcher::fetch(CURL* handle, const HttpRequest& request) {
    Transfer transfer;
    curl_slist* headers = setRequestOptions(handle, request, transfer);
    try {
        transfer.body = perform(handle, transfer);
    } catch (...) {
        noteCookies(request, transfer);
        clearRequestOptions(handle);
        curl_slist_free_all(headers);
        throw;
    }
    noteCookies(request, transfer);
    HttpResponse response = responseOf(handle, transfer);
    clearRequestOptions(handle);
    curl_slist_free_all(headers);
    return response;
}

std::string HttpFetcher::lastFailure() { return LastFailure; }

void HttpFetcher::forgetLastFailure() { LastFailure.clear(); }

void HttpFetcher::fetchEach(const std::vector<HttpRequest>& requests, size_t parallel,
                            const std::function<void(size_t, const HttpResponse*)>& done) {
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) {
        LastFailure = "no network handle";
        for (size_t i = 0; i < requests.size(); ++i) done(i, nullptr);
        return;
    }
    std::vector<Slot> slots(std::max<size_t>(1, std::min(parallel, requests.size())));
    size_t next = 0, running = 0;
    // Requests whose site's gate has no place yet wait their turn here.
    std::vector<size_t> order;
    for (size_t i = 0; i < requests.size(); ++i) order.push_back(i);
    auto startNext = [&](Slot& slot) {
        size_t pick = order.size();
        for (size_t k = next; k < order.size(); ++k) {
            SiteGate::Clock::time_point readyAt;
            const auto& gate = requests[order[k]].gate;
            if (!gate || gate->tryEnter(readyAt)) {
                pick = k;
                break;
            }
        }
        if (pick == order.size()) return;
        std::swap(order[next], order[pick]);
        if (slot.handle == nullptr) slot.handle = curl_easy_init();
        if (slot.handle == nullptr) {
            if (requests[order[next]].gate)
                requests[order[next]].gate->leave(GateOutcome::Abandoned);
            LastFailure = "no network handle";
            done(order[next++], nullptr);
            return;
        }
        curl_easy_reset(slot.handle);
        slot.transfer = Transfer();
        slot.index = order[next++];
        slot.headers = setRequestOptions(slot.handle, requests[slot.index], slot.transfer);
        curl_easy_setopt(slot.handle, CURLOPT_PRIVATE, &slot);
        curl_multi_add_handle(multi, slot.handle);
        slot.busy = true;
        ++running;
    };
    for (Slot& slot : slots) startNext(slot);
    while ((running > 0 || next < order.size()) && !currentThreadAskedToStop()) {
        // Free slots take requests whose gate has opened since.
        for (Slot& slot : slots)
            if (!slot.busy) startNext(slot);
        int active = 0;
        curl_multi_perform(multi, &active);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            Slot* slot = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &slot);
            CURLcode rc = message->data.result;
            std::chrono::milliseconds retryAfter{0};
            const GateOutcome outcome = outcomeOf(slot->handle, rc, slot->transfer,
                                                  isRefusalPage(rc, slot->transfer), retryAfter);
            if (const auto& gate = requests[slot->index].gate) gate->leave(outcome, retryAfter);
            noteCookies(requests[slot->index], slot->transfer);
            curl_multi_remove_handle(multi, slot->handle);
            curl_slist_free_all(slot->headers);
            slot->headers = nullptr;
            slot->busy = false;
            --running;
            if (slot->transfer.stopRequested) continue;
            if (rc == CURLE_OK && !proxyWantsCredentials(slot->handle)) {
                HttpResponse response = responseOf(slot->handle, slot->transfer);
                done(slot->index, &response);
            } else {
                const std::string proxyTrouble = proxyFailureText(slot->handle, rc, slot->transfer);
                if (!proxyTrouble.empty())
                    LastFailure = proxyTrouble;
                else
                    noteFailure(rc, 0);
                done(slot->index, nullptr);
            }
            startNext(*slot);
        }
        curl_multi_poll(multi, nullptr, 0, PollMilliseconds, nullptr);
    }
    for (Slot& slot : slots) {
        if (slot.busy) {
            if (const auto& gate = requests[slot.index].gate) gate->leave(GateOutcome::Abandoned);
            curl_multi_remove_handle(multi, slot.handle);
        }
        curl_slist_free_all(slot.headers);
        if (slot.handle != nullptr) curl_easy_cleanup(slot.handle);
    }
    curl_multi_cleanup(multi);
}

std::string HttpFetcher::percentEscape(const std::string& bytes) {
    char* escaped = curl_easy_escape(nullptr, bytes.data(), static_cast<int>(bytes.size()));
    std::string out = escaped ? escaped : "";
    curl_free(escaped);
    return out;
}
