#pragma once

#include <optional>
#include <string>
#include <vector>

#include <wx/string.h>

// A site that can download a book: a registry name as hits and tasks show
// it, and the book source behind it (its bookSourceUrl; empty for the
// program's own sites).
struct SiteChoice {
    wxString site;
    std::string sourceUrl;
};

// Which registered site a book's address belongs to, and which site a name
// typed on the command line means: the program's five sites, known by their
// hosts, and the usable, switched-on book sources, known by their
// bookUrlPattern or the host of their bookSourceUrl.
class SiteResolver {
public:
    // The sites the address may belong to, in registry order.
    static std::vector<SiteChoice> forAddress(const std::string& url);
    // The site a name means: a registry name exactly, else the one that
    // matches it without regard to case, else the one book source with
    // that name or address. None when no site or several match.
    static std::optional<SiteChoice> byName(const std::string& name);
    // Every registered site's name, in registry order.
    static std::vector<std::string> names();

    // The host of an http or https address, lower case, without port or
    // user; empty for anything else.
    static std::string hostOf(const std::string& url);
};
