#pragma once

#include <string>
#include <vector>

#include <boost/regex.hpp>
#include <wx/string.h>

#include "sites/cengin.h"
#include "sites/csearchevent.h"
#include "text/gbk.h"

// Helpers shared by the site engines' page reading. Pages are raw bytes;
// patterns are Perl-syntax byte patterns.

// Calls visit(match) for every match of the pattern, each search starting
// where the previous whole match ended; visit returns false to stop early.
template <typename Visit>
void forEachMatch(std::string::const_iterator begin, std::string::const_iterator end,
                  const boost::regex& pattern, Visit visit) {
    boost::smatch match;
    std::string::const_iterator from = begin;
    while (from != end && boost::regex_search(from, end, match, pattern)) {
        if (!visit(match)) return;
        if (match[0].second == from) break;  // an empty match would never advance
        from = match[0].second;
    }
}

template <typename Visit>
void forEachMatch(const std::string& page, const boost::regex& pattern, Visit visit) {
    forEachMatch(page.begin(), page.end(), pattern, visit);
}

// The first match in the page, searched from its start.
inline bool findFirst(const std::string& page, const boost::regex& pattern, boost::smatch& match) {
    return boost::regex_search(page.begin(), page.end(), match, pattern);
}

// The bytes of one group of a match.
inline std::string group(const boost::smatch& match, int index) { return match[index].str(); }

// A text field of a search hit on a UTF-8 site (a title, an author) as the
// window shows it: converted to GBK, entities and tags cleaned, widened.
inline wxString readUtf8TextField(const std::string& utf8) {
    return gbkToWide(CEngin::cleanText(utf8ToGbkString(utf8)));
}

// The hits of a GBK result table whose row pattern captures the title in
// group 2, the book URL in group 3, the author in group 4 and the size in
// group 5, in page order; the texts are taken as they stand.
inline std::vector<SearchResult> readGbkRowHits(const std::string& page,
                                                const boost::regex& rowPattern,
                                                const wxString& site) {
    std::vector<SearchResult> hits;
    forEachMatch(page, rowPattern, [&](const boost::smatch& m) {
        SearchResult hit;
        hit.title = gbkToWide(group(m, 2));
        hit.bookUrl = gbkToWide(group(m, 3));
        hit.author = gbkToWide(group(m, 4));
        hit.size = gbkToWide(group(m, 5));
        hit.site = site;
        hits.push_back(hit);
        return true;
    });
    return hits;
}
