#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sites/cengin.h"
#include "sites/csearchevent.h"

class BookSource;
struct SourceHit;

// A site described by a book source: searches it by its rules. Made for
// each usable, enabled source and registered after the program's own site
// engines (setSourceEngines); its name is the name the source shows.
class CSourceEngin : public CEngin {
public:
    CSourceEngin(const wxString& displayName, std::shared_ptr<const BookSource> source);

    // Searches on the caller's handle (the keyword goes to the site whether
    // the reader searched by title or by author: a source has one search)
    // and posts every hit.
    void search(CURL* handle, const wxString& keyword, int searchType) override;
    CDownEngin* newDownEngin() override;
    std::string sourceUrl() const override;
    // The source's own gate, keeping its concurrentRate.
    std::shared_ptr<SiteGate> gate() const override;

    // The search as a request, for searches that run many sites at once;
    // none when the source has no search address.
    bool searchesByRequest() const override { return true; }
    std::optional<HttpRequest> searchRequest(const wxString& keyword) const override;
    // The hits of the answer to searchRequest (after the source's
    // loginCheckJs has read it).
    std::vector<SearchResult> readSearchResponse(const HttpRequest& request,
                                                 const HttpResponse& response) const override;
    // The charset the search address names ("" when a script computes it).
    std::string searchCharset() const;
    // A book a source's list shows (a search's, a discovery page's) as a
    // hit of the site shown as `site`, ready to be added as a task.
    static SearchResult searchResult(const SourceHit& hit, const wxString& site,
                                     const std::string& sourceUrl);
    // Whether the reader left the source in searches.
    bool takesPartInSearches() const override;

    const BookSource& source() const { return *m_source; }

    // Registers an engine for every usable, enabled source of the list (in
    // its order, each under the name it shows), in place of those before.
    static void registerSources(const std::vector<std::shared_ptr<const BookSource>>& sources,
                                const std::vector<std::string>& displayNames);
    // The down-engine of the registered source with this address (owned by
    // the caller), or null when none is registered.
    static CDownEngin* createSourceDownEngin(const std::string& sourceUrl);
    // Whether a source with this address is registered (usable, enabled).
    static bool isRegistered(const std::string& sourceUrl);
    // The concurrentRate of the registered source with this address ("").
    static std::string concurrentRateOf(const std::string& sourceUrl);

private:
    std::shared_ptr<const BookSource> m_source;
};
