#include "sources/sourceexplorer.h"

#include <strings.h>

#include <nlohmann/json.hpp>

#include "net/httpfetcher.h"
#include "net/sitegate.h"
#include "rules/lenientjson.h"
#include "rules/scriptengine.h"
#include "rules/sourcerule.h"
#include "rules/sourceurl.h"
#include "script/sourceconnection.h"
#include "sources/booksource.h"
#include "sources/covercache.h"
#include "sources/csourcedownengin.h"
#include "text/mediatype.h"
#include "text/utf8text.h"

namespace {

bool startsWithNoCase(const std::string& text, const char* prefix) {
    return strncasecmp(text.c_str(), prefix, std::char_traits<char>::length(prefix)) == 0;
}



// An address made absolute without touching its templates and options: a
// {{page}} must reach the page's request as it was written.
std::string absolute(const std::string& url, const std::string& source) {
    if (startsWithNoCase(url, "http://") || startsWithNoCase(url, "https://")) return url;
    // A source's address may carry a fragment to tell it from another
    // source of the same site ("http://site#list"): no part of a path.
    const std::string sourceUrl = source.substr(0, source.find('#'));
    const size_t scheme = sourceUrl.find("://");
    if (scheme == std::string::npos) return url;
    const size_t pathAt = sourceUrl.find('/', scheme + 3);
    const std::string origin = sourceUrl.substr(0, pathAt);
    if (!url.empty() && url[0] == '/') return origin + url;
    const size_t lastSlash = sourceUrl.rfind('/');
    const std::string folder =
        pathAt == std::string::npos || lastSlash < pathAt ? origin + "/" : sourceUrl.substr(0, lastSlash + 1);
    return folder + url;
}

std::string textOf(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return std::string();
    return value.dump();
}

void take(std::vector<ExploreEntry>& entries, std::string& heading, const std::string& title,
          const std::string& url, const std::string& sourceUrl) {
    ExploreEntry entry;
    entry.title = trim(title);
    entry.url = trim(url).empty() ? std::string() : absolute(trim(url), sourceUrl);
    if (entry.title.empty() && entry.url.empty()) return;
    if (entry.isHeading()) {
        heading = entry.title;
    } else {
        entry.heading = heading;
    }
    entries.push_back(entry);
}

}  // namespace

SourceExplorer::SourceExplorer(std::shared_ptr<const BookSource> source)
    : m_source(std::move(source)) {}

bool SourceExplorer::explores(const BookSource& source) {
    return source.usable() && source.enabledExplore() && !trim(source.exploreUrl()).empty() &&
           source.exploreReason().empty();
}

std::vector<ExploreEntry> SourceExplorer::parse(const std::string& text,
                                                const std::string& sourceUrl) {
    std::vector<ExploreEntry> entries;
    std::string heading;
    const std::string body = trim(text);
    if (!body.empty() && body[0] == '[') {
        nlohmann::json list;
        try {
            list = parseLenientJson(body);
        } catch (const LenientJsonError&) {
        }
        if (list.is_array()) {
            for (const nlohmann::json& item : list) {
                if (!item.is_object()) continue;
                take(entries, heading, item.contains("title") ? textOf(item["title"]) : "",
                     item.contains("url") ? textOf(item["url"]) : "", sourceUrl);
            }
            return entries;
        }
    }
    // Lines "title::address", separated by line feeds or "&&".
    size_t start = 0;
    while (start <= body.size()) {
        size_t end = body.size();
        for (const char* separator : {"\n", "&&"}) {
            size_t at = body.find(separator, start);
            if (at != std::string::npos && at < end) end = at;
        }
        const std::string line = trim(body.substr(start, end - start));
        if (!line.empty()) {
            const size_t colons = line.find("::");
            take(entries, heading, line.substr(0, colons),
                 colons == std::string::npos ? std::string() : line.substr(colons + 2), sourceUrl);
        }
        if (end == body.size()) break;
        start = end + (body.compare(end, 2, "&&") == 0 ? 2 : 1);
    }
    return entries;
}

std::vector<ExploreEntry> SourceExplorer::categories(const std::vector<ExploreEntry>& entries) {
    std::vector<ExploreEntry> out;
    for (const ExploreEntry& entry : entries)
        if (!entry.isHeading()) out.push_back(entry);
    return out;
}

const ExploreEntry* SourceExplorer::findCategory(const std::vector<ExploreEntry>& entries,
                                                 const std::string& named) {
    const std::string wanted = trim(named);
    if (wanted.empty()) return nullptr;
    if (wanted.find_first_not_of("0123456789") == std::string::npos && wanted.size() < 9) {
        // A number past the last may still be a title ("2024").
        int n = std::stoi(wanted);
        for (const ExploreEntry& entry : entries)
            if (!entry.isHeading() && --n == 0) return &entry;
    }
    for (const ExploreEntry& entry : entries)
        if (!entry.isHeading() && entry.title == wanted) return &entry;
    // HEADING/TITLE: a title may hold a slash itself, so every slash is
    // tried as the one between them.
    for (size_t slash = wanted.find('/'); slash != std::string::npos;
         slash = wanted.find('/', slash + 1)) {
        const std::string heading = trim(wanted.substr(0, slash));
        const std::string title = trim(wanted.substr(slash + 1));
        for (const ExploreEntry& entry : entries)
            if (!entry.isHeading() && entry.heading == heading && entry.title == title)
                return &entry;
    }
    return nullptr;
}

std::vector<ExploreEntry> SourceExplorer::entries() const {
    const std::string& text = m_source->exploreUrl();
    const std::string code = wholeFieldScript(text);
    if (code.empty()) return parse(text, m_source->url());
    // A script gives the list as text (either form), or as an array of
    // entries. It runs as written: the {{page}} of the addresses it gives
    // is the pages' to fill, not the script's.
    RuleScope scope = m_source->newScope();
    if (scope.scripts == nullptr) throw ScriptError("no script engine for " + m_source->name());
    const RuleResult given = scope.scripts->run(code, RuleResult(), scope);
    if (!given.isList()) return parse(given.text(), m_source->url());
    std::string array = "[";
    for (const RuleValue& item : given.items()) {
        const std::string one = item.asText();
        const bool object = !trim(one).empty() && trim(one)[0] == '{';
        array += (array.size() > 1 ? "," : "") +
                 (object ? one : nlohmann::json(one).dump(-1, ' ', false,
                                                          nlohmann::json::error_handler_t::replace));
    }
    return parse(array + "]", m_source->url());
}

std::vector<SourceHit> SourceExplorer::books(CURL* handle, const ExploreEntry& category,
                                             int page) const {
    if (category.isHeading()) return {};
    RuleScope scope = m_source->newScope();
    scope.page = page;
    GateScope passing(m_source->connection()->gate());
    const SourcePage listPage = CSourceDownEngin::fetchPage(
        handle, *m_source, fillAddress(category.url, scope), scope);
    return SourcePageReader(m_source).readExplorePage(listPage, scope);
}

std::string SourceExplorer::cover(CURL* handle, const std::string& coverUrl) const {
    const std::string key = m_source->url() + "\n" + coverUrl;
    if (std::optional<std::string> kept = CoverCache::instance().get(key)) return *kept;
    HttpRequest request;
    try {
        request = m_source->connection()->request(SourceUrl(coverUrl), m_source->url());
    } catch (const RuleError&) {
        return std::string();
    }
    if (request.url.empty()) return std::string();
    request.maxBodyBytes = MaxCoverBytes;
    GateScope passing(request.gate);
    const HttpResponse response = HttpFetcher::fetch(handle, request);
    const std::string picture =
        response.status < 400 && pictureMediaType(response.body) != nullptr ? response.body
                                                                            : std::string();
    CoverCache::instance().put(key, picture);
    return picture;
}

size_t SourceExplorer::noteNewBooks(const std::vector<SourceHit>& page,
                                    std::set<std::string>& seen) {
    size_t fresh = 0;
    for (const SourceHit& book : page)
        if (seen.insert(book.bookUrl).second) ++fresh;
    return fresh;
}
