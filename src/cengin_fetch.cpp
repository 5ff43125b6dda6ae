// The fetch operations: the only file that talks to libcurl's transfer API.
#include "cengin.h"

#include <curl/curl.h>

#include "cthread.h"
#include "gbk.h"

const char* const CEngin::UserAgent = "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.0)";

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
    bool stopRequested = false;
    bool tooLarge = false;
};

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

void setCommonOptions(CURL* handle, Transfer& transfer) {
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &CEngin::writeBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &checkStopDuringTransfer);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, MaxRedirects);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT, TransferTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, CEngin::UserAgent);
    // Downloaded pages choose the URLs we fetch: never let them reach local
    // files or other schemes, directly or through a redirect.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, AllowedProtocols);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, AllowedProtocols);
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(CEngin::MaxBodyBytes));
}

// Runs the transfer; returns the body or throws 2 (stop) or 1 (any failure).
std::string perform(CURL* handle, Transfer& transfer) {
    CURLcode rc = curl_easy_perform(handle);
    // The callbacks point at this call's locals: detach them.
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
    if (transfer.stopRequested) throw 2;
    if (rc != CURLE_OK) throw 1;
    return std::move(transfer.body);
}

}  // namespace

void CEngin::globalInit() {
    if (curl_global_init(CURL_GLOBAL_ALL) != 0) throw 1;
}

void CEngin::globalCleanup() { curl_global_cleanup(); }

size_t CEngin::writeBody(char* data, size_t size, size_t count, void* userdata) {
    Transfer* transfer = static_cast<Transfer*>(userdata);
    size_t bytes = size * count;
    if (currentThreadAskedToStop()) {
        transfer->stopRequested = true;
        return 0;
    }
    if (transfer->body.size() + bytes > MaxBodyBytes) {
        transfer->tooLarge = true;
        return 0;
    }
    transfer->body.append(data, bytes);
    return bytes;
}

std::string CEngin::fetchPage(CURL* handle, const wxString& url) {
    std::string narrowUrl = wideToGbk(url);
    if (curl_easy_setopt(handle, CURLOPT_URL, narrowUrl.c_str()) != CURLE_OK) throw 1;
    Transfer transfer;
    setCommonOptions(handle, transfer);
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    return perform(handle, transfer);
}

std::string CEngin::postForm(CURL* handle, const std::string& url, const std::string& referer,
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
        return body;
    } catch (...) {
        curl_easy_setopt(handle, CURLOPT_MIMEPOST, nullptr);
        curl_mime_free(form);
        throw;
    }
}

std::string CEngin::percentEscape(const std::string& bytes) {
    char* escaped = curl_easy_escape(nullptr, bytes.data(), static_cast<int>(bytes.size()));
    std::string out = escaped ? escaped : "";
    curl_free(escaped);
    return out;
}
