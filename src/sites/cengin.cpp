#include "sites/cengin.h"

#include <cstring>

#include "net/sitegate.h"
#include "sites/csearchevent.h"
#include "text/gbk.h"

const char* const NetworkErrorText = "NETWORKERROR";

std::string CEngin::utf8ToGbk(const std::string& utf8) {
    const size_t len = std::strlen(utf8.c_str());
    return utf8ToGbkString(len == utf8.size() ? utf8 : utf8.substr(0, len));
}

std::shared_ptr<SiteGate> CEngin::gate() const {
    return SiteGates::of("site:" + std::string(name.utf8_str()));
}

std::optional<HttpRequest> CEngin::searchRequest(const wxString& keyword) const {
    (void)keyword;
    return std::nullopt;
}

std::vector<SearchResult> CEngin::readSearchResponse(const HttpRequest& request,
                                                     const HttpResponse& response) const {
    (void)request;
    (void)response;
    return {};
}
