#pragma once

#include <string>
#include <vector>

#include "sites/csearchevent.h"

struct CliContext;

// tomeferry-cli search: asks every registered site as the window's search
// does, prints each hit as it arrives (a table row, or one JSON object per
// line), and can add chosen hits as tasks once the search has ended.
class CliSearch {
public:
    struct Options {
        std::string keyword;
        bool byAuthor = false;
        bool json = false;
        std::string add;  // "" (add nothing), "all" or a list such as "1,3-5"
    };

    CliSearch(CliContext& context, Options options);
    // The exit status.
    int run();

    // A hit as one line of the table and as its JSON line (n: its number).
    static std::string tableHeader();
    static std::string tableRow(int n, const SearchResult& hit);
    static std::string jsonLine(int n, const SearchResult& hit);

private:
    // Searches, printing as hits come; false when a signal stopped it.
    bool search();
    void print(const SearchResult& hit);

    CliContext& m_context;
    Options m_options;
    std::vector<SearchResult> m_hits;
    // The sites the search was to ask, and those it could not.
    int m_sites = 0;
    int m_unasked = 0;
};
