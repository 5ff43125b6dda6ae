#include "cli/clicommands.h"

#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "cli/clicontext.h"
#include "cli/clierror.h"
#include "cli/clieventloop.h"
#include "cli/clifolder.h"
#include "cli/clirun.h"
#include "cli/idselection.h"
#include "cli/siteresolver.h"
#include "cli/terminalprompt.h"
#include "cli/terminaltable.h"
#include "script/scriptlog.h"
#include "sources/booksourcestore.h"
#include "sources/csourcedownengin.h"
#include "sources/csourceengin.h"
#include "sources/sourcetester.h"
#include "sources/sourcepagereader.h"
#include "store/chapterarchive.h"
#include "store/settings.h"
#include "tasks/cdownevent.h"
#include "tasks/ctask.h"
#include "tasks/tasklist.h"

namespace {

wxString wide(const std::string& utf8Text) {
    return wxString::FromUTF8(utf8Text.data(), utf8Text.size());
}

// Keys in the order given, so that a reader sees the fields as documented.
std::string jsonLine(const nlohmann::ordered_json& object) {
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

const TerminalTable& taskTable() {
    static const TerminalTable table({{5, TerminalTable::Align::Right}, {28}, {12}, {22}, {14}});
    return table;
}

const TerminalTable& sourceTable() {
    static const TerminalTable table({{20}, {16}, {12}, {4}, {40}});
    return table;
}

int doneChapters(const CTask& task) {
    int done = 0;
    for (const ChapterEntry& entry : *task.chapters)
        if (entry.done) ++done;
    return done;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
    return text;
}

// ---- add ----

bool isWebAddress(const std::string& url) { return !SiteResolver::hostOf(url).empty(); }

SiteChoice chosenSite(const std::string& name, const std::string& url) {
    if (!name.empty()) {
        if (std::optional<SiteChoice> site = SiteResolver::byName(name)) return *site;
        throw CliError(CliExit::Usage, "unknown site \"" + name +
                                           "\" (sites: " + joined(SiteResolver::names()) + ")");
    }
    const std::vector<SiteChoice> sites = SiteResolver::forAddress(url);
    if (sites.size() == 1) return sites.front();
    if (sites.empty())
        throw CliError(CliExit::Usage,
                       "no site knows the address " + url + "; name one with --site");
    std::vector<std::string> names;
    for (const SiteChoice& site : sites) names.push_back(utf8(site.site));
    throw CliError(CliExit::Usage,
                   "the address fits several sites (" + joined(names) + "); name one with --site");
}

// What a book source's book page says of the book.
SourceBookInfo readBookPage(const SiteChoice& site, const std::string& url) {
    std::unique_ptr<CDownEngin> down(CSourceEngin::createSourceDownEngin(site.sourceUrl));
    auto* reader = dynamic_cast<CSourceDownEngin*>(down.get());
    std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), curl_easy_cleanup);
    const std::string failure = "the book page could not be read: " + url;
    if (reader == nullptr || !handle) throw CliError(CliExit::Failed, failure);
    try {
        return reader->readBookInfo(handle.get(), wide(url));
    } catch (const std::exception& e) {
        throw CliError(CliExit::Failed, failure + " (" + e.what() + ")");
    } catch (...) {
        // The fetch operations throw integers and texts.
        throw CliError(CliExit::Failed, failure);
    }
}

// ---- sources ----

std::string stateOf(const BookSource& source) {
    switch (source.state()) {
        case BookSource::State::NeedsScript:
            return "needs-script";
        case BookSource::State::NeedsWebView:
            return "needs-webview";
        case BookSource::State::Invalid:
            return "invalid";
        case BookSource::State::Usable:
            break;
    }
    return source.enabled() ? "usable" : "disabled";
}

// The state column of the sources dialog.
std::string stateText(const BookSource& source) {
    if (!source.usable()) return source.reason();
    return source.enabled() ? "可用" : "已停用";
}

bool isFetchedAddress(const std::string& text) {
    return text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0;
}

std::string sourceFileText(const std::string& fileOrAddress) {
    if (isFetchedAddress(fileOrAddress)) {
        try {
            return downloadSourceFile(fileOrAddress);
        } catch (const std::exception& e) {
            throw CliError(CliExit::Failed,
                           "the source file could not be downloaded: " + std::string(e.what()));
        } catch (...) {
            throw CliError(CliExit::Failed, "the source file could not be downloaded");
        }
    }
    try {
        return readSourceFile(wide(fileOrAddress));
    } catch (const std::exception& e) {
        throw CliError(CliExit::Usage,
                       "the source file could not be read: " + std::string(e.what()));
    }
}

std::shared_ptr<BookSource> oneSourceNamed(BookSourceStore& store, const std::string& name) {
    const auto found = store.findByName(name);
    if (found.empty()) throw CliError(CliExit::Failed, "no book source \"" + name + "\"");
    if (found.size() > 1)
        throw CliError(CliExit::Usage, "several book sources are named \"" + name +
                                           "\"; name one by its address (bookSourceUrl)");
    return found.front();
}

void saveSources(TaskList& list) {
    if (!list.sources().save())
        throw CliError(CliExit::Failed, "the book sources could not be saved");
    list.sourcesChanged();
}

// ---- config ----

bool isSettingName(const std::string& key) {
    for (const wxString& name : settingNames())
        if (utf8(name) == key) return true;
    return false;
}

std::string settingLine(const wxString& name) { return utf8(name) + "=" + utf8(settingText(name)); }

// The settings dialog's OK with auto-clean turned on: the tasks completed
// earlier leave the list as a task that has just completed does.
int cleanCompletedTasks(TaskList& list) {
    int removed = 0;
    CliEventLoop loop;
    loop.onProgress = [&](const CDownEvent& event) {
        if (list.applyProgress(event)) ++removed;
    };
    list.announceCompleted();
    loop.pump();
    return removed;
}

}  // namespace

CliCommands::CliCommands(CliContext& context) : m_context(context) {}

void CliCommands::say(const std::string& line) const {
    m_context.out << line << '\n' << std::flush;
}

// ---- tasks ----

int CliCommands::add(const AddOptions& options) {
    if (!isWebAddress(options.url))
        throw CliError(CliExit::Usage, "not a book address (http or https): " + options.url);
    CliFolder folder(CliFolder::Use::Change);
    TaskList& list = folder.tasks();
    const SiteChoice site = chosenSite(options.site, options.url);
    for (const CTask* task : list.tasks) {
        if (utf8(task->bookUrl) == options.url && task->site == site.site) {
            say("already listed as task " + std::to_string(task->id) + ": " + utf8(task->title));
            return CliExit::Done;
        }
    }
    SearchResult hit{wide(options.title), wide(options.url), wide(options.author),
                     wide(options.size),  site.site,         site.sourceUrl};
    if (options.title.empty()) {
        if (site.sourceUrl.empty())
            throw CliError(CliExit::Usage, "--title is needed: " + utf8(site.site) +
                                               " cannot read a book's title from its page");
        const SourceBookInfo info = readBookPage(site, options.url);
        if (info.name.empty())
            throw CliError(CliExit::Failed, "the book page shows no title; give one with --title");
        hit.title = wide(info.name);
        if (options.author.empty()) hit.author = wide(info.author);
        if (options.size.empty()) hit.size = wide(info.wordCount);
        hit.description = BookDescription{info.coverUrl, info.intro, info.kind};
    }
    const CTask* task = list.addHit(hit);
    say("added task " + std::to_string(task->id) + ": " + utf8(task->title) + " (" +
        utf8(task->site) + ")");
    return CliExit::Done;
}

int CliCommands::list(bool json) {
    CliFolder folder(CliFolder::Use::Read);
    if (!json) m_context.out << taskTableHeader() << '\n';
    for (const CTask* task : folder.tasks().tasks)
        m_context.out << (json ? taskJson(*task) : taskRow(*task)) << '\n';
    m_context.out.flush();
    return CliExit::Done;
}

int CliCommands::run(const std::vector<std::string>& ids) {
    CliFolder folder(CliFolder::Use::Change);
    std::vector<int> chosen;
    if (!ids.empty())
        for (const CTask* task : namedTasks(folder.tasks(), ids)) chosen.push_back(task->id);
    return CliRun(m_context, folder.tasks()).run(chosen);
}

int CliCommands::update(const std::vector<std::string>& ids) {
    CliFolder folder(CliFolder::Use::Change);
    std::vector<int> chosen;
    if (!ids.empty())
        for (const CTask* task : namedTasks(folder.tasks(), ids)) chosen.push_back(task->id);
    return CliRun(m_context, folder.tasks()).update(chosen);
}

int CliCommands::pause(const std::vector<std::string>& ids) {
    CliFolder folder(CliFolder::Use::Change);
    for (CTask* task : namedTasks(folder.tasks(), ids)) {
        // As the context menu: a complete task has nothing to pause.
        if (task->stage == STAGE_COMPLETE) {
            say("task " + std::to_string(task->id) + " is complete");
            continue;
        }
        folder.tasks().pause(task->id);
        say("paused task " + std::to_string(task->id) + ": " + utf8(task->title));
    }
    return CliExit::Done;
}

int CliCommands::resume(const std::vector<std::string>& ids) {
    CliFolder folder(CliFolder::Use::Change);
    for (CTask* task : namedTasks(folder.tasks(), ids)) {
        if (task->paused == 0) {
            say("task " + std::to_string(task->id) + " is not paused");
            continue;
        }
        // The pause lifted and saved; no worker is started here (the
        // window's continue starts one at once): the next run downloads it.
        task->paused = 0;
        task->saveFile();
        say("resumed task " + std::to_string(task->id) + ": " + utf8(task->title));
    }
    return CliExit::Done;
}

int CliCommands::remove(const std::vector<std::string>& ids) {
    CliFolder folder(CliFolder::Use::Change);
    for (CTask* task : namedTasks(folder.tasks(), ids)) {
        const std::string line =
            "removed task " + std::to_string(task->id) + ": " + utf8(task->title);
        folder.tasks().discard(task->id);
        say(line);
    }
    return CliExit::Done;
}

std::vector<CTask*> CliCommands::namedTasks(TaskList& list,
                                            const std::vector<std::string>& ids) const {
    IdSelection selection;
    try {
        selection = IdSelection::parseWords(ids);
    } catch (const std::invalid_argument& e) {
        throw CliError(CliExit::Usage, std::string("task ids: ") + e.what());
    }
    if (selection.all()) return list.tasks;
    std::vector<CTask*> tasks;
    std::vector<std::string> missing;
    for (int id : selection.numbers()) {
        if (CTask* task = list.find(id))
            tasks.push_back(task);
        else
            missing.push_back(std::to_string(id));
    }
    // Nothing is done when any id is wrong: a typo must not pause or
    // delete half of what was meant.
    if (!missing.empty())
        throw CliError(CliExit::Failed, "no task " + joined(missing) + "; nothing done");
    return tasks;
}

std::string CliCommands::taskTableHeader() {
    return taskTable().row({"ID", "书名", "来源网站", "下载进度", "作者"});
}

std::string CliCommands::taskRow(const CTask& task) {
    return taskTable().row({std::to_string(task.id), utf8(task.title), utf8(task.site),
                            utf8(statusText(task)), utf8(task.author)});
}

namespace {

// When the task's book was last checked for new chapters, as its archive
// says; null when never.
nlohmann::json checkedAt(const CTask& task) {
    const std::string checked = ChapterArchive(task.archivePath()).info().checked;
    return checked.empty() ? nlohmann::json(nullptr) : nlohmann::json(checked);
}

}  // namespace

std::string CliCommands::taskJson(const CTask& task) {
    return jsonLine({{"id", task.id},
                     {"title", utf8(task.title)},
                     {"site", utf8(task.site)},
                     {"author", utf8(task.author)},
                     {"size", utf8(task.size)},
                     {"url", utf8(task.bookUrl)},
                     {"status", utf8(statusText(task))},
                     {"stage", task.stage},
                     {"paused", task.paused != 0},
                     {"done", doneChapters(task)},
                     {"total", task.chapterCount},
                     {"checked", checkedAt(task)},
                     {"added", ChapterArchive(task.archivePath()).info().added}});
}

// ---- settings ----

int CliCommands::config(const std::string& key, const std::string& value, bool setting) {
    if (!key.empty() && !isSettingName(key))
        throw CliError(CliExit::Usage, utf8(setSettingFromText(wide(key), wxString())));
    if (!setting) {
        CliFolder folder(CliFolder::Use::Read);
        for (const wxString& name : settingNames())
            if (key.empty() || utf8(name) == key) say(settingLine(name));
        return CliExit::Done;
    }
    CliFolder folder(CliFolder::Use::Change);
    const bool autoCleanBefore = AutoClean;
    const std::string text =
        key == "SaveTo" && !value.empty() ? utf8(absoluteFolder(value)) : value;
    const wxString refusal = setSettingFromText(wide(key), wide(text));
    if (!refusal.empty()) throw CliError(CliExit::Usage, utf8(refusal));
    if (!saveSettings()) throw CliError(CliExit::Failed, "the settings could not be saved");
    say(settingLine(wide(key)));
    if (AutoClean && !autoCleanBefore) {
        const int removed = cleanCompletedTasks(folder.tasks());
        if (removed > 0) say("removed " + std::to_string(removed) + " completed tasks");
    }
    return CliExit::Done;
}

// ---- book sources ----

int CliCommands::importSources(const std::string& fileOrAddress) {
    CliFolder folder(CliFolder::Use::Change);
    const std::string text = sourceFileText(fileOrAddress);
    SourceImportReport report;
    try {
        report = folder.tasks().sources().importText(text);
    } catch (const std::runtime_error& e) {
        throw CliError(CliExit::Usage, "not a book source file (no JSON): " + fileOrAddress);
    }
    if (!folder.tasks().sources().loadError().empty())
        m_context.err << "tomeferry-cli: sources.json did not read; it is kept as "
                         "sources.json.damaged\n";
    saveSources(folder.tasks());
    say("imported " + std::to_string(report.imported) + ": " + std::to_string(report.usable) +
        " usable, " + std::to_string(report.needScript) + " need a script, " +
        std::to_string(report.needWebView) + " need a web view, " + std::to_string(report.invalid) +
        " invalid; " + std::to_string(report.skipped) + " skipped");
    return CliExit::Done;
}

int CliCommands::listSources(bool json) {
    CliFolder folder(CliFolder::Use::Read);
    const BookSourceStore& store = folder.tasks().sources();
    if (!json) m_context.out << sourceTable().row({"名称", "状态", "分组", "搜索", "地址"}) << '\n';
    for (const auto& source : store.sources()) {
        const std::string name = store.displayName(*source);
        if (json)
            m_context.out << jsonLine({{"name", name},
                                       {"url", source->url()},
                                       {"group", source->group()},
                                       {"state", stateOf(*source)},
                                       {"reason", source->reason()},
                                       {"searched", source->searched()}})
                          << '\n';
        else
            m_context.out << sourceTable().row({name, stateText(*source), source->group(),
                                                source->searched() ? "是" : "否", source->url()})
                          << '\n';
    }
    m_context.out.flush();
    return CliExit::Done;
}

int CliCommands::enableSource(const std::string& name, bool on) {
    CliFolder folder(CliFolder::Use::Change);
    BookSourceStore& store = folder.tasks().sources();
    const std::shared_ptr<BookSource> source = oneSourceNamed(store, name);
    source->setEnabled(on);
    saveSources(folder.tasks());
    std::string line = (on ? "enabled " : "disabled ") + store.displayName(*source);
    if (on && !source->usable()) line += " (it cannot run: " + source->reason() + ")";
    say(line);
    return CliExit::Done;
}

int CliCommands::testSource(const std::string& name, const std::string& keyword) {
    CliFolder folder(CliFolder::Use::Read);
    const std::shared_ptr<BookSource> source = oneSourceNamed(folder.tasks().sources(), name);
    SourceTester tester(source, [this](const std::string& line) {
        m_context.out << line << '\n';
        m_context.out.flush();
    });
    return tester.run(keyword) ? CliExit::Done : CliExit::Failed;
}

namespace {

// The --field values, by name; CliError for one without "=".
std::map<std::string, std::string> givenFields(const std::vector<std::string>& fields) {
    std::map<std::string, std::string> given;
    for (const std::string& field : fields) {
        const size_t equals = field.find('=');
        if (equals == std::string::npos || equals == 0)
            throw CliError(CliExit::Usage, "--field takes NAME=VALUE: " + field.substr(0, equals));
        given[field.substr(0, equals)] = field.substr(equals + 1);
    }
    return given;
}

// A source's login that can run here; CliError when there is none.
SourceLogin usableLogin(const BookSourceStore& store, const BookSource& source) {
    const std::string shown = store.displayName(source);
    if (!source.usable())
        throw CliError(CliExit::Failed, shown + " cannot run: " + source.reason());
    const SourceLogin login = source.login();
    if (!login.offered()) throw CliError(CliExit::Failed, shown + " has no login");
    if (!source.loginReason().empty())
        throw CliError(CliExit::Failed,
                       "the login of " + shown + " cannot run here: " + source.loginReason());
    return login;
}

}  // namespace

int CliCommands::loginSource(const std::string& name, const std::vector<std::string>& fields) {
    CliFolder folder(CliFolder::Use::Change);
    BookSourceStore& store = folder.tasks().sources();
    const std::shared_ptr<BookSource> source = oneSourceNamed(store, name);
    const SourceLogin login = usableLogin(store, *source);
    std::map<std::string, std::string> values = givenFields(fields);
    const std::vector<LoginField> form = login.fields();
    for (const auto& [field, value] : values) {
        bool known = form.empty();
        for (const LoginField& f : form)
            if (f.name == field && f.kind != LoginField::Kind::Button) known = true;
        if (!known) throw CliError(CliExit::Usage, "the login form has no field \"" + field + "\"");
    }
    for (const LoginField& f : form) {
        if (f.kind == LoginField::Kind::Button || values.count(f.name) != 0) continue;
        try {
            values[f.name] = TerminalPrompt::ask(f.name, f.kind == LoginField::Kind::Password,
                                                 std::cin, m_context.err);
        } catch (const std::runtime_error&) {
            throw CliError(CliExit::Usage, "no value for the field \"" + f.name +
                                               "\" (give it with --field)");
        }
    }
    RuleScope scope = source->newScope();
    const LoginOutcome outcome = login.login(values, scope);
    if (!store.saveState()) throw CliError(CliExit::Failed, "the login could not be saved");
    if (!outcome.ok) throw CliError(CliExit::Failed, ScriptLog::withoutSecrets(outcome.message));
    say(ScriptLog::withoutSecrets(outcome.message));
    return CliExit::Done;
}

int CliCommands::logoutSource(const std::string& name) {
    CliFolder folder(CliFolder::Use::Change);
    BookSourceStore& store = folder.tasks().sources();
    const std::shared_ptr<BookSource> source = oneSourceNamed(store, name);
    const SourceLogin login = usableLogin(store, *source);
    login.logout();
    if (!store.saveState()) throw CliError(CliExit::Failed, "the logout could not be saved");
    say("logged out of " + store.displayName(*source));
    return CliExit::Done;
}

int CliCommands::removeSource(const std::string& name) {
    CliFolder folder(CliFolder::Use::Change);
    BookSourceStore& store = folder.tasks().sources();
    const std::shared_ptr<BookSource> source = oneSourceNamed(store, name);
    const std::string shown = store.displayName(*source);
    store.remove(source->url());
    saveSources(folder.tasks());
    say("removed " + shown);
    return CliExit::Done;
}
