#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "simsite.h"

// One chapter. All text is UTF-8; the sites convert it to their encoding.
// What the program stores for a chapter that is not paid is its clean-up of
// the GBK form of html, on every site: CEngin::cleanText(CEngin::utf8ToGbk(html))
// (GBK sites serve utf8ToGbkString(html), the same bytes).
struct SimChapter {
    std::string title;  // placed literally in the index pages (no entities added)
    std::string html;   // the HTML fragment of the text, exactly as chapter pages embed it
    bool vip = false;   // paid: the chapter page shows the order notice instead of the text
};

// One book of the catalogue.
struct SimBook {
    int id = 0;          // unique in the catalogue; the sites build their URLs from it
    std::string title;   // UTF-8 plain text; search pages write spaces as "&nbsp;"
    std::string author;  // UTF-8 plain text, written like the title
    std::string size;    // the word count shown in search results: digits, or empty
    int chapterCount = 0;
    std::vector<std::string> sites;  // names of the sites that carry it

    bool carriedBy(const std::string& site) const;
};

// A book a test adds.
struct SimNewBook {
    std::string title;
    std::string author;
    std::optional<std::string> size;  // default: about a third of the text's bytes
    std::vector<SimChapter> chapters;
    int generatedChapters = 0;       // when chapters is empty: this many generated ones
    std::vector<std::string> sites;  // empty: every registered site
};

struct SimCatalogueOptions {
    uint64_t seed = 1;
    int books = 12;     // generated books
    int chapters = 20;  // chapters of each generated book
};

// The books that every simulated site serves. Generated books are made from
// the seed: the same options always give the same catalogue. Their chapter
// texts are generated when asked for, so a catalogue of many long books takes
// little memory. Every fourth generated book (the 4th, 8th, ...) with at
// least two chapters ends in paid chapters (the last fifth, at least one).
// The first chapter of every generated book holds every kind of markup the
// program's clean-up handles and two characters GBK lacks.
//
// All members are safe to call from several threads at once; results are
// copies.
class SimCatalogue {
public:
    SimCatalogue(const SimCatalogueOptions& options, std::vector<std::string> allSites);

    static constexpr int FirstBookId = 10001;

    std::vector<SimBook> books() const;
    std::optional<SimBook> book(int id) const;
    // Chapter number 1..chapterCount of a book; throws std::out_of_range for
    // an unknown book or number.
    SimChapter chapter(int bookId, int number) const;

    // Adds a book and returns its id. Throws std::invalid_argument when it
    // names a site that is not registered.
    int addBook(const SimNewBook& book);

    enum class Field { Title, Author };
    // The books carried by site whose title (or author) contains keyword
    // (UTF-8 bytes), in catalogue order. An empty keyword finds nothing.
    std::vector<SimBook> find(const std::string& site, Field field,
                              const std::string& keyword) const;

    // Replaces the page at host + path with exactly these bytes (status 200);
    // host is compared without regard to case.
    // A path with a query matches only that query; a path without one
    // matches the path with any query (an exact match wins).
    void setPage(const std::string& host, const std::string& path, const std::string& body,
                 const std::string& contentType = "text/html");
    void clearPages();
    // The replaced page for a request, if any.
    std::optional<SimResponse> page(const std::string& host, const std::string& pathAndQuery) const;

private:
    struct Entry {
        SimBook book;
        std::vector<SimChapter> chapters;  // explicit chapters; empty when generated
        uint64_t textSeed = 0;
        int firstVip = 0;  // first paid chapter number of generated text; 0: none
    };

    void generate(const SimCatalogueOptions& options);
    SimChapter generatedChapter(const Entry& entry, int number) const;
    const Entry* entry(int id) const;

    mutable std::shared_mutex m_mutex;
    uint64_t m_seed;
    std::vector<std::string> m_allSites;
    std::vector<Entry> m_books;  // m_books[i] has id FirstBookId + i
    std::map<std::pair<std::string, std::string>, SimResponse> m_pages;
};
