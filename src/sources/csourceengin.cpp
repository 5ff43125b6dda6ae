#include "sources/csourceengin.h"

#include "net/sitegate.h"
#include "rules/sourceurl.h"
#include "sources/booksource.h"
#include "sources/csourcedownengin.h"
#include "sources/sourcepagereader.h"
#include "text/gbk.h"

namespace {

// A search address's text with its {{…}} filled in: key, page 1, baseUrl.
std::string filled(const std::string& text, RuleScope& scope) {
    if (text.find("{{") == std::string::npos) return text;
    return SourceRule(text).string(RuleValue(), scope);
}

wxString wide(const std::string& utf8) { return wxString::FromUTF8(utf8.c_str()); }

}  // namespace

CSourceEngin::CSourceEngin(const wxString& displayName, std::shared_ptr<const BookSource> source)
    : CEngin(displayName, Unregistered{}), m_source(std::move(source)) {}

CDownEngin* CSourceEngin::newDownEngin() { return new CSourceDownEngin(m_source); }

std::string CSourceEngin::sourceUrl() const { return m_source->url(); }

std::shared_ptr<SiteGate> CSourceEngin::gate() const {
    return SiteGates::of("source:" + m_source->url(), m_source->concurrentRate());
}

bool CSourceEngin::takesPartInSearches() const { return m_source->searched(); }

std::optional<HttpRequest> CSourceEngin::searchRequest(const wxString& keyword) const {
    if (m_source->searchUrl().empty()) return std::nullopt;
    try {
        // The options are read first: their charset says how the keyword
        // is written wherever {{key}} stands.
        SourceUrl address(m_source->searchUrl());
        RuleScope scope;
        scope.key = address.escapeKeyword(std::string(keyword.utf8_str()));
        scope.baseUrl = m_source->url();
        HttpRequest request = address.request(m_source->url(), m_source->headers());
        request.url = resolveUrl(m_source->url(), filled(address.url(), scope));
        request.body = filled(address.body(), scope);
        if (request.url.empty()) return std::nullopt;
        return request;
    } catch (const RuleError&) {
        return std::nullopt;
    }
}

std::vector<SearchResult> CSourceEngin::readSearchResponse(const HttpResponse& response) const {
    std::vector<SearchResult> hits;
    if (response.status >= 400) return hits;
    std::string charset;
    try {
        charset = SourceUrl(m_source->searchUrl()).charset();
    } catch (const RuleError&) {
    }
    SourcePage page{decodeSourcePage(response.body, charset, response.contentType), response.url};
    RuleScope scope;
    for (const SourceHit& found : SourcePageReader(m_source).readSearchPage(page, scope)) {
        SearchResult hit;
        hit.title = wide(found.name);
        hit.bookUrl = wide(found.bookUrl);
        hit.author = wide(found.author);
        hit.size = wide(found.wordCount);
        hit.site = name;
        hit.sourceUrl = m_source->url();
        hit.description = BookDescription{found.coverUrl, found.intro, found.kind};
        hits.push_back(hit);
    }
    return hits;
}

void CSourceEngin::search(CURL* handle, const wxString& keyword, int) {
    std::optional<HttpRequest> request = searchRequest(keyword);
    if (!request) return;
    HttpResponse response = fetch(handle, *request);
    for (const SearchResult& hit : readSearchResponse(response)) postSearchResult(hit);
}

void CSourceEngin::registerSources(const std::vector<std::shared_ptr<const BookSource>>& sources,
                                   const std::vector<std::string>& displayNames) {
    std::vector<std::shared_ptr<CEngin>> engines;
    for (size_t i = 0; i < sources.size() && i < displayNames.size(); ++i) {
        if (!sources[i]->usable() || !sources[i]->enabled()) continue;
        // A copy of its own: the reader's switches change on the main
        // thread while searches and downloads read this one.
        engines.push_back(std::make_shared<CSourceEngin>(
            wide(displayNames[i]), std::make_shared<const BookSource>(*sources[i])));
    }
    setSourceEngines(engines);
}

CDownEngin* CSourceEngin::createSourceDownEngin(const std::string& url) {
    for (const auto& engin : snapshot())
        if (!url.empty() && engin->sourceUrl() == url) return engin->newDownEngin();
    return nullptr;
}

bool CSourceEngin::isRegistered(const std::string& url) {
    for (const auto& engin : snapshot())
        if (!url.empty() && engin->sourceUrl() == url) return true;
    return false;
}

std::string CSourceEngin::concurrentRateOf(const std::string& url) {
    for (const auto& engin : snapshot())
        if (auto* source = dynamic_cast<const CSourceEngin*>(engin.get()))
            if (!url.empty() && source->sourceUrl() == url) return source->source().concurrentRate();
    return std::string();
}
