#include "cli/siteresolver.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "sites/c17kengin.h"
#include "sites/c99readerengin.h"
#include "sites/cbaishukuengin.h"
#include "sites/cengin.h"
#include "sites/cqidianengin.h"
#include "sites/cyisoureaderengin.h"
#include "sources/booksource.h"
#include "sources/csourceengin.h"

namespace {

// The hosts of the program's own sites, by registry name: the book and
// chapter pages, and the search service where it has a host of its own.
struct OwnSite {
    const char* name;
    std::vector<const char*> addresses;
};

const std::vector<OwnSite>& ownSites() {
    static const std::vector<OwnSite> sites = {
        {"yisou.com", {CyisouReaderEngin::BaseUrl}},
        {"qidian.com", {CqidianEngin::BaseUrl, CqidianEngin::FilesBaseUrl}},
        {"baishuku.com", {CBaishukuEngin::SearchHostUrl, CBaishukuEngin::BaseUrl}},
        {"99Reader", {C99ReaderEngin::BaseUrl}},
        {"17k.com", {C17kEngin::BaseUrl, C17kEngin::SearchBaseUrl}},
    };
    return sites;
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string utf8Of(const wxString& text) { return std::string(text.utf8_str()); }

bool ownSiteKnows(const wxString& name, const std::string& host) {
    for (const OwnSite& site : ownSites()) {
        if (name != site.name) continue;
        for (const char* address : site.addresses)
            if (SiteResolver::hostOf(address) == host) return true;
    }
    return false;
}

bool sourceKnows(const BookSource& source, const std::string& url, const std::string& host) {
    if (source.hasBookUrlPattern() && source.isBookUrl(url)) return true;
    return source.host() == host;
}

SiteChoice choiceOf(const CEngin& engin) { return SiteChoice{engin.name, engin.sourceUrl()}; }

}  // namespace

std::string SiteResolver::hostOf(const std::string& url) {
    const std::string lower = lowerCase(url);
    size_t start;
    if (lower.rfind("http://", 0) == 0)
        start = 7;
    else if (lower.rfind("https://", 0) == 0)
        start = 8;
    else
        return std::string();
    size_t end = lower.find_first_of("/?#", start);
    std::string authority = lower.substr(start, end == std::string::npos ? end : end - start);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    const size_t colon = authority.rfind(':');
    if (colon != std::string::npos && authority.find(']') == std::string::npos)
        authority.erase(colon);
    return authority;
}

std::vector<SiteChoice> SiteResolver::forAddress(const std::string& url) {
    const std::string host = hostOf(url);
    std::vector<SiteChoice> found;
    if (host.empty()) return found;
    for (const auto& engin : CEngin::snapshot()) {
        const auto* source = dynamic_cast<const CSourceEngin*>(engin.get());
        const bool knows =
            source ? sourceKnows(source->source(), url, host) : ownSiteKnows(engin->name, host);
        if (knows) found.push_back(choiceOf(*engin));
    }
    return found;
}

std::optional<SiteChoice> SiteResolver::byName(const std::string& name) {
    const auto engines = CEngin::snapshot();
    for (const auto& engin : engines)
        if (utf8Of(engin->name) == name) return choiceOf(*engin);
    std::vector<SiteChoice> found;
    for (const auto& engin : engines)
        if (lowerCase(utf8Of(engin->name)) == lowerCase(name)) found.push_back(choiceOf(*engin));
    if (found.empty()) {
        for (const auto& engin : engines) {
            const auto* source = dynamic_cast<const CSourceEngin*>(engin.get());
            if (source && (source->source().name() == name || source->source().url() == name))
                found.push_back(choiceOf(*engin));
        }
    }
    if (found.size() != 1) return std::nullopt;
    return found.front();
}

std::vector<std::string> SiteResolver::names() {
    std::vector<std::string> all;
    for (const auto& engin : CEngin::snapshot()) all.push_back(utf8Of(engin->name));
    return all;
}
