#include "cli/cliapp.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/clicommands.h"
#include "cli/clicontext.h"
#include "cli/clierror.h"
#include "cli/cliexplore.h"
#include "cli/clisearch.h"
#include "tasks/ctask.h"

const char* const CliApp::ExitStatusHelp =
    "Exit status:\n"
    "  0    done\n"
    "  1    a task ended in the error state, an id or source that does not exist\n"
    "       was named, or a page or file could not be read or written\n"
    "  2    usage error: unknown command or option, bad value, unknown site\n"
    "  3    the data folder is in use by another Tomeferry\n"
    "  130  stopped by SIGINT, 143 by SIGTERM (the next run goes on)";

namespace {

const char* const ProgramName = "tomeferry-cli";

// CLI11's reasons may run over lines; the program says one.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The word where the command should stand when it is none of them: CLI11
// says only that a command is missing. Empty when the command is known.
std::string unknownCommand(int argc, char** argv, const CLI::App& app) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--data-dir") {
            ++i;
            continue;
        }
        if (word.rfind("-", 0) == 0) continue;
        for (const CLI::App* command : app.get_subcommands(std::function<bool(const CLI::App*)>()))
            if (command->get_name() == word) return std::string();
        return word;
    }
    return std::string();
}

int terminalColumns() {
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

// Every command line value; filled by the parser.
struct Arguments {
    std::string dataDir;
    bool quiet = false;
    CliSearch::Options search;
    CliCommands::AddOptions add;
    bool json = false;
    std::vector<std::string> ids;
    std::string key, value;
    bool valueGiven = false;
    std::string name;
    std::string keyword;  // sources test
    std::vector<std::string> fields;  // sources login
    CliExplore::Options explore;
};

// A command's parser and what it runs once parsed.
using Command = std::pair<CLI::App*, std::function<int(CliContext&)>>;

CLI::App* addCommand(std::vector<Command>& commands, CLI::App& parent, const char* name,
                     const char* help, std::function<int(CliContext&)> body) {
    CLI::App* command = parent.add_subcommand(name, help);
    command->footer(CliApp::ExitStatusHelp);
    commands.emplace_back(command, std::move(body));
    return command;
}

void addSearch(std::vector<Command>& commands, CLI::App& app, Arguments& a) {
    CLI::App* search =
        addCommand(commands, app, "search", "search every site, print each hit as it arrives",
                   [&a](CliContext& c) { return CliSearch(c, a.search).run(); });
    search->add_flag("--author", a.search.byAuthor, "search by author instead of by title");
    search->add_option("KEYWORD", a.search.keyword, "title or author to look for")->required();
    search->add_flag("--json", a.search.json, "one JSON object per hit and line");
    search
        ->add_option("--add", a.search.add,
                     "add these hits as tasks once the search ends: all, or e.g. 1,3-5")
        ->type_name("LIST");
}

void addExplore(std::vector<Command>& commands, CLI::App& app, Arguments& a) {
    CLI::App* explore = addCommand(
        commands, app, "explore",
        "browse the book sources' discovery (发现): the sources that have one, a source's "
        "categories and rankings, a category's books",
        [&a](CliContext& c) { return CliExplore(c, a.explore).run(); });
    explore->add_option("SOURCE", a.explore.source, "a source's name or address");
    explore->add_option("CATEGORY", a.explore.category,
                        "a category's number, its title, or HEADING/TITLE");
    explore->add_option("--page", a.explore.page, "the page of the category (from 1)")
        ->type_name("N");
    explore->add_flag("--json", a.explore.json, "one JSON object per line");
    explore
        ->add_option("--add", a.explore.add,
                     "add these books of the page as tasks: all, or e.g. 1,3-5")
        ->type_name("LIST");
}

void addTaskCommands(std::vector<Command>& commands, CLI::App& app, Arguments& a) {
    CLI::App* add = addCommand(commands, app, "add", "add a task from a book's address",
                               [&a](CliContext& c) { return CliCommands(c).add(a.add); });
    add->add_option("URL", a.add.url, "the book's page (its chapter index)")->required();
    add->add_option("--site", a.add.site,
                    "the site, as search shows it (needed when the address fits no or several)");
    add->add_option("--title", a.add.title,
                    "the book's title (book sources read it from the page)");
    add->add_option("--author", a.add.author, "the author")->type_name("A");
    add->add_option("--size", a.add.size, "the size as the site gives it")->type_name("S");

    addCommand(commands, app, "list", "show the tasks", [&a](CliContext& c) {
        return CliCommands(c).list(a.json);
    })->add_flag("--json", a.json, "one JSON object per task and line");

    addCommand(
        commands, app, "run",
        "download the unfinished tasks that are not paused, or the given ones, until none runs",
        [&a](CliContext& c) { return CliCommands(c).run(a.ids); })
        ->add_option("ID", a.ids, "task ids (paused ones among them are continued)");

    addCommand(commands, app, "update",
               "check complete tasks for new chapters and bring their books up to date",
               [&a](CliContext& c) { return CliCommands(c).update(a.ids); })
        ->add_option("ID", a.ids, "task ids, or all (the default: every complete task)");

    using IdCommand = int (CliCommands::*)(const std::vector<std::string>&);
    const struct {
        const char* name;
        const char* help;
        IdCommand body;
    } idCommands[] = {
        {"pause", "pause tasks", &CliCommands::pause},
        {"resume", "continue paused tasks (the next run downloads them)", &CliCommands::resume},
        {"remove", "delete tasks with their files", &CliCommands::remove},
    };
    for (const auto& command : idCommands) {
        const IdCommand body = command.body;
        addCommand(commands, app, command.name, command.help,
                   [&a, body](CliContext& c) { return (CliCommands(c).*body)(a.ids); })
            ->add_option("ID", a.ids, "task ids, or all")
            ->required();
    }
}

void addConfig(std::vector<Command>& commands, CLI::App& app, Arguments& a) {
    CLI::App* config = addCommand(
        commands, app, "config",
        "show the settings, or set one (SaveTo, SaveFormat, AutoClean, TaskCount, CheckUpdatesAtStart, MaxConnections, TextEncoding, ChineseConversion, Proxy)",
        [&a](CliContext& c) { return CliCommands(c).config(a.key, a.value, a.valueGiven); });
    config->add_option("KEY", a.key,
                       "SaveTo, SaveFormat (txt/epub), AutoClean (0/1), TaskCount (1-8), CheckUpdatesAtStart (0/1), MaxConnections (1-8), TextEncoding (gbk/gb18030/utf-8), ChineseConversion (none/s/t/tw/hk), Proxy (http://, https:// or socks5h:// [USER:PASSWORD@]HOST:PORT; \"\" for the environment's; shown with the password as ***)");
    config->add_option_function<std::string>(
        "VALUE",
        [&a](const std::string& value) {
            a.value = value;
            a.valueGiven = true;
        },
        "the new value");
}

void addSources(std::vector<Command>& commands, CLI::App& app, Arguments& a) {
    CLI::App* sources = app.add_subcommand("sources", "the book sources");
    sources->footer(CliApp::ExitStatusHelp);
    sources->require_subcommand(1);
    addCommand(commands, *sources, "import", "import a source file (or an http/https address)",
               [&a](CliContext& c) { return CliCommands(c).importSources(a.name); })
        ->add_option("FILE", a.name, "the file")
        ->required();
    addCommand(commands, *sources, "list", "show the book sources", [&a](CliContext& c) {
        return CliCommands(c).listSources(a.json);
    })->add_flag("--json", a.json, "one JSON object per source and line");
    CLI::App* test = addCommand(
        commands, *sources, "test",
        "run a source step by step (search, book page, index, first chapter) and show the "
        "requests, what each rule gave and the scripts' log",
        [&a](CliContext& c) { return CliCommands(c).testSource(a.name, a.keyword); });
    test->add_option("NAME", a.name, "its name or address")->required();
    test->add_option("KEYWORD", a.keyword, "what to search for")->required();
    CLI::App* login = addCommand(
        commands, *sources, "login",
        "log in to a source: asks for each field of its form (a password without echo)",
        [&a](CliContext& c) { return CliCommands(c).loginSource(a.name, a.fields); });
    login->add_option("NAME", a.name, "its name or address")->required();
    login->add_option("--field", a.fields, "a field's value, for scripts (repeatable)")
        ->type_name("NAME=VALUE");
    const struct {
        const char* name;
        const char* help;
        std::function<int(CliCommands&, const std::string&)> body;
    } named[] = {
        {"enable", "switch a source on",
         [](CliCommands& c, const std::string& n) { return c.enableSource(n, true); }},
        {"disable", "switch a source off",
         [](CliCommands& c, const std::string& n) { return c.enableSource(n, false); }},
        {"remove", "delete a source",
         [](CliCommands& c, const std::string& n) { return c.removeSource(n); }},
        {"logout", "forget a source's login (its fields, its header, its cookies)",
         [](CliCommands& c, const std::string& n) { return c.logoutSource(n); }},
    };
    for (const auto& command : named) {
        const auto body = command.body;
        addCommand(commands, *sources, command.name, command.help,
                   [&a, body](CliContext& c) {
                       CliCommands commandsOf(c);
                       return body(commandsOf, a.name);
                   })
            ->add_option("NAME", a.name, "its name or address")
            ->required();
    }
}

}  // namespace

CliApp::CliApp(std::ostream& out, std::ostream& err, CliSignals& signals)
    : m_out(out), m_err(err), m_signals(signals) {}

int CliApp::run(int argc, char** argv) {
    Arguments a;
    CLI::App app{"Tomeferry on the command line: finds web novels and downloads them into books.",
                 ProgramName};
    app.footer(ExitStatusHelp);
    app.require_subcommand(1);
    app.add_option("--data-dir", a.dataDir,
                   "the data folder to use (default: ~/.Tomeferry, the window's)")
        ->type_name("DIR");
    app.add_flag("-q,--quiet", a.quiet, "no progress, only the final summary");
    app.set_version_flag("--version", std::string("tomeferry-cli ") + TOMEFERRY_VERSION);
    std::vector<Command> commands;
    addSearch(commands, app, a);
    addExplore(commands, app, a);
    addTaskCommands(commands, app, a);
    addConfig(commands, app, a);
    addSources(commands, app, a);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version are asked for, not errors.
        if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success))
            return app.exit(e, m_out, m_err);
        const std::string unknown = unknownCommand(argc, argv, app);
        m_err << ProgramName << ": "
              << (unknown.empty() ? oneLine(e.what()) : "unknown command: " + oneLine(unknown))
              << '\n';
        return CliExit::Usage;
    }

    if (!a.dataDir.empty()) useDataFolder(absoluteFolder(a.dataDir));
    CliContext context{m_out,    m_err, a.quiet, isatty(STDERR_FILENO) == 1, terminalColumns(),
                       m_signals};
    try {
        for (const auto& [sub, body] : commands)
            if (sub->parsed()) return body(context);
    } catch (const CliError& e) {
        m_out.flush();
        m_err << ProgramName << ": " << oneLine(e.what()) << '\n';
        return e.exitStatus();
    }
    return CliExit::Usage;
}
