#include "cli/cliexplore.h"

#include <memory>
#include <stdexcept>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "cli/clicontext.h"
#include "cli/clierror.h"
#include "cli/clifolder.h"
#include "cli/idselection.h"
#include "cli/terminaltable.h"
#include "net/httpfetcher.h"
#include "rules/sourcerule.h"
#include "sources/booksourcestore.h"
#include "sources/csourceengin.h"
#include "sources/sourceexplorer.h"
#include "tasks/ctask.h"
#include "tasks/tasklist.h"
#include "text/utf8text.h"

namespace {

const TerminalTable& bookTable() {
    static const TerminalTable table(
        {{4, TerminalTable::Align::Right}, {28}, {12}, {12}, {24}, {10}});
    return table;
}

std::string dump(const nlohmann::ordered_json& object) {
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The sources whose discovery the reader can use: on, and able to run it.
bool inDiscovery(const BookSource& source) {
    return source.enabled() && SourceExplorer::explores(source);
}

// Several kinds ("玄幻\n连载") as one field.
std::string kindsOf(const std::string& kind) {
    std::string out;
    size_t start = 0;
    while (start <= kind.size()) {
        size_t end = kind.find_first_of("\n,", start);
        if (end == std::string::npos) end = kind.size();
        const std::string one = trim(kind.substr(start, end - start));
        if (!one.empty()) out += (out.empty() ? "" : ",") + one;
        start = end + 1;
    }
    return out;
}

IdSelection parseAddList(const std::string& text) {
    try {
        return IdSelection::parseList(text);
    } catch (const std::invalid_argument& e) {
        throw CliError(CliExit::Usage, std::string("--add: ") + e.what());
    }
}

// What a failed discovery request or script says, for the one line of the
// error.
template <typename Work>
auto failingAs(const std::string& what, Work work) -> decltype(work()) {
    try {
        return work();
    } catch (const RuleError& e) {
        throw CliError(CliExit::Failed, what + ": " + e.what());
    } catch (const ProxyFailure& e) {
        throw CliError(CliExit::Failed, what + ": " + e.what());
    } catch (const PageRefused&) {
        throw CliError(CliExit::Failed, what + ": the site refused the request");
    } catch (int code) {
        if (code == 2) throw;
        throw CliError(CliExit::Failed, what);
    }
}

}  // namespace

CliExplore::CliExplore(CliContext& context, Options options)
    : m_context(context), m_options(std::move(options)) {}

int CliExplore::run() {
    const bool adding = !m_options.add.empty();
    const IdSelection selection = adding ? parseAddList(m_options.add) : IdSelection();
    if (m_options.page < 1) throw CliError(CliExit::Usage, "--page: pages count from 1");
    if (adding && m_options.category.empty())
        throw CliError(CliExit::Usage, "--add needs a source and a category");
    CliFolder folder(adding ? CliFolder::Use::Change : CliFolder::Use::Read);
    BookSourceStore& store = folder.tasks().sources();
    if (m_options.source.empty()) return listSources(store);
    const std::shared_ptr<BookSource> source = namedSource(store);
    const std::vector<ExploreEntry> entries = entriesOf(source);
    if (m_options.category.empty()) return listCategories(entries);
    const ExploreEntry* category = SourceExplorer::findCategory(entries, m_options.category);
    if (category == nullptr)
        throw CliError(CliExit::Failed, "no category \"" + m_options.category + "\" in " +
                                            store.displayName(*source));
    return listBooks(folder.tasks(), source, *category, selection);
}

std::shared_ptr<BookSource> CliExplore::namedSource(BookSourceStore& store) const {
    std::vector<std::shared_ptr<BookSource>> found;
    for (const auto& source : store.findByName(m_options.source))
        if (inDiscovery(*source)) found.push_back(source);
    if (found.empty())
        throw CliError(CliExit::Failed,
                       "no book source with discovery \"" + m_options.source + "\"");
    if (found.size() > 1)
        throw CliError(CliExit::Usage, "several book sources are named \"" + m_options.source +
                                           "\"; name one by its address (bookSourceUrl)");
    return found.front();
}

std::vector<ExploreEntry> CliExplore::entriesOf(const std::shared_ptr<BookSource>& source) const {
    return failingAs("the discovery list of " + source->name() + " could not be made",
                     [&] { return SourceExplorer(source).entries(); });
}

int CliExplore::listSources(BookSourceStore& store) {
    for (const auto& source : store.sources()) {
        if (!inDiscovery(*source)) continue;
        size_t count = 0;
        try {
            count = SourceExplorer::categories(SourceExplorer(source).entries()).size();
        } catch (const RuleError& e) {
            m_context.err << "tomeferry-cli: " << store.displayName(*source)
                          << ": the discovery list could not be made: " << e.what() << '\n';
        }
        const std::string name = store.displayName(*source);
        if (m_options.json) {
            m_context.out << dump({{"name", name}, {"categories", count}}) << '\n';
        } else {
            m_context.out << name << "  " << count << '\n';
        }
    }
    m_context.out.flush();
    return CliExit::Done;
}

int CliExplore::listCategories(const std::vector<ExploreEntry>& entries) {
    int n = 0;
    for (const ExploreEntry& entry : entries) {
        if (entry.isHeading()) {
            if (!m_options.json) m_context.out << entry.title << '\n';
            continue;
        }
        ++n;
        if (m_options.json) {
            m_context.out << dump({{"n", n},
                                   {"heading", entry.heading},
                                   {"title", entry.title},
                                   {"url", entry.url}})
                          << '\n';
        } else {
            // Indented under a heading, so that the reader sees the groups.
            m_context.out << (entry.heading.empty() ? "" : "  ") << n << "  " << entry.title
                          << '\n';
        }
    }
    m_context.out.flush();
    return CliExit::Done;
}

int CliExplore::listBooks(TaskList& tasks, const std::shared_ptr<BookSource>& source,
                          const ExploreEntry& category, const IdSelection& selection) {
    const BookSourceStore& store = tasks.sources();
    std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle) throw CliError(CliExit::Failed, "no network handle");
    const std::vector<SourceHit> books = failingAs(
        "page " + std::to_string(m_options.page) + " of " + category.title + " could not be read",
        [&] { return SourceExplorer(source).books(handle.get(), category, m_options.page); });
    const std::string site = store.displayName(*source);
    if (!m_options.json) m_context.out << tableHeader() << '\n';
    for (size_t i = 0; i < books.size(); ++i) {
        const int n = static_cast<int>(i + 1);
        m_context.out << (m_options.json ? jsonLine(n, books[i], site) : tableRow(n, books[i]))
                      << '\n';
    }
    if (!m_options.json) m_context.out << books.size() << " books\n";
    m_context.out.flush();
    if (m_options.add.empty()) return CliExit::Done;
    std::vector<int> numbers = selection.numbers();
    if (selection.all())
        for (size_t n = 1; n <= books.size(); ++n) numbers.push_back(static_cast<int>(n));
    for (int n : numbers)
        if (static_cast<size_t>(n) > books.size())
            throw CliError(CliExit::Failed, "no book " + std::to_string(n) + ": the page shows " +
                                                std::to_string(books.size()) + "; nothing added");
    for (int n : numbers) {
        const SourceHit& book = books[static_cast<size_t>(n - 1)];
        CTask* task = tasks.addHit(
            CSourceEngin::searchResult(book, wxString::FromUTF8(site.c_str()), source->url()));
        m_context.out << "added task " << task->id << ": " << utf8(task->title) << " ("
                      << utf8(task->site) << ")\n";
    }
    m_context.out.flush();
    return CliExit::Done;
}

std::string CliExplore::tableHeader() {
    return bookTable().row({"#", "书名", "作者", "分类", "最新章节", "字数"});
}

std::string CliExplore::tableRow(int n, const SourceHit& book) {
    return bookTable().row({std::to_string(n), book.name, book.author, kindsOf(book.kind),
                            book.lastChapter, book.wordCount});
}

std::string CliExplore::jsonLine(int n, const SourceHit& book, const std::string& site) {
    return dump({{"n", n},
                 {"title", book.name},
                 {"site", site},
                 {"author", book.author},
                 {"size", book.wordCount},
                 {"url", book.bookUrl},
                 {"kind", kindsOf(book.kind)},
                 {"lastChapter", book.lastChapter}});
}
