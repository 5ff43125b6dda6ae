#pragma once

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "sources/sourcepagereader.h"

typedef void CURL;
class BookSource;

// One entry of a source's discovery list (发现): a category or ranking, or a
// heading over the categories after it (no address).
struct ExploreEntry {
    std::string title;
    // The address as the source writes it ({{page}} and the other templates
    // kept, options too), made absolute; empty for a heading.
    std::string url;
    // The heading the entry falls under ("" when none); a heading's own is "".
    std::string heading;
    bool isHeading() const { return url.empty(); }
};

// A source's discovery: its exploreUrl read in each form readers write it —
// lines "title::address" (separated by line feeds or "&&"), a JSON array of
// {"title","url","style"} (an entry without an address is a heading), or a
// script (@js:, <js>…</js>) that gives either — and the books of a
// category's pages, read by ruleExplore (ruleSearch when ruleExplore has no
// book list). Requests go out as every request of the source does.
class SourceExplorer {
public:
    explicit SourceExplorer(std::shared_ptr<const BookSource> source);

    // Whether the source takes part in discovery: usable, enabledExplore on,
    // an exploreUrl, and nothing of it that cannot run here.
    static bool explores(const BookSource& source);

    // The entries, in the source's order. Throws RuleError (ScriptError)
    // when the list's script fails, the integer 2 when the calling worker is
    // asked to stop.
    std::vector<ExploreEntry> entries() const;
    // The books of page `page` (from 1) of a category; none past its last
    // page. Fails like a page of the source (the integer 1, ProxyFailure,
    // PageRefused, RuleError).
    std::vector<SourceHit> books(CURL* handle, const ExploreEntry& category, int page) const;

    // The picture at a book's cover address, asked for through the source
    // once and then kept (CoverCache); empty when the address gives no
    // picture of at most MaxCoverBytes. Fails like a page of the source.
    std::string cover(CURL* handle, const std::string& coverUrl) const;
    static constexpr size_t MaxCoverBytes = 5u << 20;

    // Paging as the readers' app pages a category: page 1, 2, … until a
    // page brings no book that the pages before it did not (a site may
    // answer every page past its last with the last one). Notes the page's
    // books in `seen` and says how many were new.
    static size_t noteNewBooks(const std::vector<SourceHit>& page, std::set<std::string>& seen);

    // The entries a list's text gives (not a script).
    static std::vector<ExploreEntry> parse(const std::string& text, const std::string& sourceUrl);
    // The categories alone (no headings), in listing order.
    static std::vector<ExploreEntry> categories(const std::vector<ExploreEntry>& entries);
    // The category a reader names: its number among the categories (from
    // 1), its title (the first of that title in listing order), or
    // "HEADING/TITLE" (the one under that heading). Null when none fits.
    static const ExploreEntry* findCategory(const std::vector<ExploreEntry>& entries,
                                            const std::string& named);

private:
    std::shared_ptr<const BookSource> m_source;
};
