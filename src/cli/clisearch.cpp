#include "cli/clisearch.h"

#include <nlohmann/json.hpp>

#include "cli/clicontext.h"
#include "cli/clierror.h"
#include "cli/clieventloop.h"
#include "cli/clifolder.h"
#include "cli/clisignals.h"
#include "cli/idselection.h"
#include "cli/terminaltable.h"
#include "sites/cengin.h"
#include "sites/csearchengin.h"
#include "tasks/ctask.h"
#include "tasks/tasklist.h"

namespace {

constexpr int SearchByTitle = 0;
constexpr int SearchByAuthor = 1;

const TerminalTable& hitTable() {
    static const TerminalTable table({{4, TerminalTable::Align::Right}, {28}, {12}, {14}, {10}});
    return table;
}

// The chosen hits' numbers (1 …), checked against what the search found.
std::vector<int> chosenNumbers(const IdSelection& selection, size_t found) {
    std::vector<int> numbers;
    if (selection.all()) {
        for (size_t n = 1; n <= found; ++n) numbers.push_back(static_cast<int>(n));
        return numbers;
    }
    for (int n : selection.numbers()) {
        if (static_cast<size_t>(n) > found)
            throw CliError(CliExit::Failed, "no hit " + std::to_string(n) + ": the search found " +
                                                std::to_string(found) + "; nothing added");
        numbers.push_back(n);
    }
    return numbers;
}

IdSelection parseAddList(const std::string& text) {
    try {
        return IdSelection::parseList(text);
    } catch (const std::invalid_argument& e) {
        throw CliError(CliExit::Usage, std::string("--add: ") + e.what());
    }
}

}  // namespace

CliSearch::CliSearch(CliContext& context, Options options)
    : m_context(context), m_options(std::move(options)) {}

int CliSearch::run() {
    const bool adding = !m_options.add.empty();
    const IdSelection selection = adding ? parseAddList(m_options.add) : IdSelection();
    if (!CSearchEngin::acceptsKeyword(wxString::FromUTF8(m_options.keyword)))
        throw CliError(CliExit::Usage,
                       "关键字太短: a keyword needs two Chinese characters or four letters");
    // The lock is taken before the search, so that a search whose hits
    // cannot be added is not made at all.
    CliFolder folder(adding ? CliFolder::Use::Change : CliFolder::Use::Read);
    if (!search()) return CliExit::bySignal(m_context.signals.received());
    if (!m_options.json) m_context.out << m_hits.size() << " hits\n";
    // "0 hits" from sites that were never reached is no answer: the reader
    // would take the book for one that does not exist.
    if (m_unasked >= m_sites) {
        m_context.out.flush();
        throw CliError(CliExit::Failed, m_sites == 0 ? "no site takes part in searches"
                                                     : "no site could be asked (see above)");
    }
    if (adding) {
        m_context.out.flush();
        const std::vector<int> numbers = chosenNumbers(selection, m_hits.size());
        for (int n : numbers) {
            CTask* task = folder.tasks().addHit(m_hits[static_cast<size_t>(n - 1)]);
            m_context.out << "added task " << task->id << ": " << utf8(task->title) << " ("
                          << utf8(task->site) << ")\n";
        }
    }
    m_context.out.flush();
    return CliExit::Done;
}

bool CliSearch::search() {
    CliEventLoop loop;
    bool ended = false;
    for (const auto& engin : CEngin::snapshot())
        if (engin->takesPartInSearches()) ++m_sites;
    loop.onUnasked = [&](const wxString& site, const wxString& why) {
        ++m_unasked;
        m_context.err << "tomeferry-cli: " << utf8(site) << ": " << utf8(why) << '\n'
                      << std::flush;
    };
    loop.onHit = [&](const SearchResult& hit) {
        if (hit.site == EndMarkerSite) {
            ended = true;
            return;
        }
        m_hits.push_back(hit);
        print(hit);
    };
    if (!m_options.json) m_context.out << tableHeader() << '\n' << std::flush;
    m_context.signals.setGraceful(true);
    // The worker deletes itself when the search ends; whatever fails, its
    // end marker arrives.
    (new CSearchEngin)
        ->doSearch(wxString::FromUTF8(m_options.keyword),
                   m_options.byAuthor ? SearchByAuthor : SearchByTitle);
    bool stopAsked = false;
    loop.runUntil(
        [&] {
            if (!stopAsked && m_context.signals.received() != 0) {
                stopAsked = true;
                CSearchEngin::stopRunningSearches();
            }
            return ended;
        },
        nullptr);
    return m_context.signals.received() == 0;
}

void CliSearch::print(const SearchResult& hit) {
    const int n = static_cast<int>(m_hits.size());
    m_context.out << (m_options.json ? jsonLine(n, hit) : tableRow(n, hit)) << '\n' << std::flush;
}

std::string CliSearch::tableHeader() {
    return hitTable().row({"#", "书名", "来源网站", "作者", "大小"});
}

std::string CliSearch::tableRow(int n, const SearchResult& hit) {
    return hitTable().row(
        {std::to_string(n), utf8(hit.title), utf8(hit.site), utf8(hit.author), utf8(hit.size)});
}

std::string CliSearch::jsonLine(int n, const SearchResult& hit) {
    const nlohmann::ordered_json object = {{"n", n},
                                           {"title", utf8(hit.title)},
                                           {"site", utf8(hit.site)},
                                           {"author", utf8(hit.author)},
                                           {"size", utf8(hit.size)},
                                           {"url", utf8(hit.bookUrl)}};
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
