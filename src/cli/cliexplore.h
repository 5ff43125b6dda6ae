#pragma once

#include <memory>
#include <string>
#include <vector>

struct CliContext;
class BookSource;
class IdSelection;
class TaskList;
class BookSourceStore;
struct ExploreEntry;
struct SourceHit;

// tomeferry-cli explore: the book sources' discovery (发现). Without a
// source, the sources that have one (name and number of categories);
// with a source, its categories under their headings; with a category,
// one page of its books, printed like search's hits, which --add adds as
// tasks.
class CliExplore {
public:
    struct Options {
        std::string source;
        std::string category;
        int page = 1;
        bool json = false;
        std::string add;  // "" (add nothing), "all" or a list such as "1,3-5"
    };

    CliExplore(CliContext& context, Options options);
    // The exit status.
    int run();

    // A book as a line of the table and as its JSON line (n: its number on
    // the page).
    static std::string tableHeader();
    static std::string tableRow(int n, const SourceHit& book);
    static std::string jsonLine(int n, const SourceHit& book, const std::string& site);

private:
    int listSources(BookSourceStore& store);
    int listCategories(const std::vector<ExploreEntry>& entries);
    int listBooks(TaskList& tasks, const std::shared_ptr<BookSource>& source,
                  const ExploreEntry& category, const IdSelection& selection);
    std::shared_ptr<BookSource> namedSource(BookSourceStore& store) const;
    // The source's entries; CliError when its list cannot be made.
    std::vector<ExploreEntry> entriesOf(const std::shared_ptr<BookSource>& source) const;

    CliContext& m_context;
    Options m_options;
};
