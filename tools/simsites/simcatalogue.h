#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "simsites/simsite.h"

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
    // The chapters in the index now.
    int chapterCount = 0;
    std::vector<std::string> sites;  // names of the sites that carry it

    bool carriedBy(const std::string& site) const;
};

// A chapter where it stands in its book's index at one moment. The key is
// the chapter's own and stays when chapters before it come or go; the sites
// build chapter addresses from it. The number is the chapter's position now.
struct SimIndexedChapter {
    int key = 0;
    int number = 0;       // 1..count
    int previousKey = 0;  // the chapter before it; 0 for the first
    int nextKey = 0;      // the chapter after it; 0 for the last
    SimChapter chapter;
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
// Each chapter has a key, a positive number of its own that the sites build
// its address from, so that a chapter keeps its address while the book's
// index changes around it (a serialised book gains, loses and reorders
// chapters between two downloads). A book as made or added has the keys
// 1..count in that order; a new chapter gets one past the highest key the
// book has ever used, so a removed chapter's key never comes back. A
// generated text (and title, and paid flag) is made from the book and the
// key; a text or title a test gives or edits is stored.
//
// All members are safe to call from several threads at once, also while
// the sites serve; results are copies. Whatever one call returns was taken
// at one moment.
class SimCatalogue {
public:
    SimCatalogue(const SimCatalogueOptions& options, std::vector<std::string> allSites);

    static constexpr int FirstBookId = 10001;

    std::vector<SimBook> books() const;
    std::optional<SimBook> book(int id) const;
    // The chapter now at position number (1..chapterCount); throws
    // std::out_of_range for an unknown book or number.
    SimChapter chapter(int bookId, int number) const;

    // The keys of a book's chapters in the order of its index now; throws
    // std::out_of_range for an unknown book.
    std::vector<int> chapterKeys(int bookId) const;
    // The key of the chapter now at position number; throws
    // std::out_of_range for an unknown book or number.
    int chapterKey(int bookId, int number) const;
    // The chapter with this key, where it stands now; none when the book
    // (no longer) has it or is unknown.
    std::optional<SimIndexedChapter> chapterByKey(int bookId, int key) const;
    // Every chapter of the index in order (empty for an unknown book).
    std::vector<SimIndexedChapter> index(int bookId) const;
    // The last chapter of the index; none for a book without chapters.
    std::optional<SimIndexedChapter> latestChapter(int bookId) const;

    // Adds a book and returns its id. Throws std::invalid_argument when it
    // names a site that is not registered.
    int addBook(const SimNewBook& book);

    // Edits of a book's index, as an author makes them between two visits
    // of a reader. Each throws std::out_of_range for an unknown book, a key
    // the book does not have now, or a position outside the index.
    //
    // Appends chapters at the end and returns their keys.
    std::vector<int> appendChapters(int bookId, const std::vector<SimChapter>& chapters);
    // Appends this many generated chapters (paid ones in a book that ends
    // in generated paid chapters) and returns their keys.
    std::vector<int> appendChapters(int bookId, int generated);
    // Inserts a chapter so that it stands at position number
    // (1..chapterCount + 1) and returns its key.
    int insertChapter(int bookId, int number, const SimChapter& chapter);
    void removeChapter(int bookId, int key);
    void retitleChapter(int bookId, int key, const std::string& title);
    // Moves a chapter so that it stands at position number (1..chapterCount).
    void moveChapter(int bookId, int key, int number);
    // Replaces a chapter's text (SimChapter::html); title and paid flag stay.
    void replaceChapterText(int bookId, int key, const std::string& html);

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
        std::vector<int> keys;             // the index now; book.chapterCount is its size
        std::map<int, SimChapter> stored;  // by key: chapters given or edited
        uint64_t textSeed = 0;
        int firstVip = 0;  // generated chapters from this key on are paid; 0: none
        int lastKey = 0;   // the highest key the book has ever used
    };

    void generate(const SimCatalogueOptions& options);
    SimChapter chapterOf(const Entry& entry, int key) const;
    SimChapter generatedChapter(const Entry& entry, int key) const;
    SimIndexedChapter indexed(const Entry& entry, size_t position) const;
    const Entry* entry(int id) const;
    Entry& editable(int id);
    int newKey(Entry& entry, int number, const SimChapter* chapter);

    mutable std::shared_mutex m_mutex;
    uint64_t m_seed;
    std::vector<std::string> m_allSites;
    std::vector<Entry> m_books;  // m_books[i] has id FirstBookId + i
    std::map<std::pair<std::string, std::string>, SimResponse> m_pages;
};
