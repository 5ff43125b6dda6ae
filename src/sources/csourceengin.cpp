#include "sources/csourceengin.h"

#include "net/sitegate.h"
#include "rules/sourceurl.h"
#include "script/scriptlog.h"
#include "script/sourceconnection.h"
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

std::shared_ptr<SiteGate> CSourceEngin::gate() const { return m_source->connection()->gate(); }

bool CSourceEngin::takesPartInSearches() const { return m_source->searched(); }

std::optional<HttpRequest> CSourceEngin::searchRequest(const wxString& keyword) const {
    const std::string& text = m_source->searchUrl();
    if (text.empty()) return std::nullopt;
    try {
        const std::string utf8Keyword(keyword.utf8_str());
        RuleScope scope = m_source->newScope();
        scope.keyword = utf8Keyword;
        if (SourceRule::needsScript(text)) {
            // The address computes itself: its scripts and templates run
            // first, then its options are read. A charset its options give
            // before that still says how {{key}} is written.
            try {
                scope.key = SourceUrl(text).escapeKeyword(utf8Keyword);
            } catch (const RuleError&) {
                scope.key = SourceUrl("").escapeKeyword(utf8Keyword);
            }
            HttpRequest request =
                m_source->connection()->request(SourceUrl(fillAddress(text, scope)), m_source->url());
            if (request.url.empty()) return std::nullopt;
            request.wantHeaders = m_source->login().checksResponses();
            return request;
        }
        // The options are read first: their charset says how the keyword
        // is written wherever {{key}} stands.
        SourceUrl address(text);
        scope.key = address.escapeKeyword(utf8Keyword);
        HttpRequest request = m_source->connection()->request(address, m_source->url());
        request.url = resolveUrl(m_source->url(), filled(address.url(), scope));
        request.body = filled(address.body(), scope);
        if (request.url.empty()) return std::nullopt;
        request.wantHeaders = m_source->login().checksResponses();
        return request;
    } catch (const ScriptError& e) {
        // A search skips the source; the log says why.
        ScriptLog::note(m_source->name(), e.what());
        return std::nullopt;
    } catch (const RuleError&) {
        return std::nullopt;
    }
}

std::string CSourceEngin::searchCharset() const {
    // An address a script computes names its charset only once it runs;
    // the page then says its own.
    if (SourceRule::needsScript(m_source->searchUrl())) return std::string();
    try {
        return SourceUrl(m_source->searchUrl()).charset();
    } catch (const RuleError&) {
        return std::string();
    }
}

std::vector<SearchResult> CSourceEngin::readSearchResponse(const HttpRequest& request,
                                                           const HttpResponse& response) const {
    std::vector<SearchResult> hits;
    const std::string charset = searchCharset();
    RuleScope scope = m_source->newScope();
    std::vector<SourceHit> found;
    try {
        const SourcePage page =
            CSourceDownEngin::readResponse(nullptr, *m_source, request, response, charset, scope);
        found = SourcePageReader(m_source).readSearchPage(page, scope);
    } catch (const ScriptError& e) {
        ScriptLog::note(m_source->name(), e.what());
        return hits;
    } catch (int) {
        return hits;  // an error status, or a repeat that failed
    }
    for (const SourceHit& hit : found) hits.push_back(searchResult(hit, name, m_source->url()));
    return hits;
}

SearchResult CSourceEngin::searchResult(const SourceHit& hit, const wxString& site,
                                        const std::string& sourceUrl) {
    SearchResult result;
    result.title = wide(hit.name);
    result.bookUrl = wide(hit.bookUrl);
    result.author = wide(hit.author);
    result.size = wide(hit.wordCount);
    result.site = site;
    result.sourceUrl = sourceUrl;
    result.description = BookDescription{hit.coverUrl, hit.intro, hit.kind};
    return result;
}

void CSourceEngin::search(CURL* handle, const wxString& keyword, int) {
    std::optional<HttpRequest> request = searchRequest(keyword);
    if (!request) return;
    HttpResponse response = fetch(handle, *request);
    for (const SearchResult& hit : readSearchResponse(*request, response)) postSearchResult(hit);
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
