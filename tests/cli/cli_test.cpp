// tomeferry-cli end to end: the built program run against the simulated
// sites, in a scratch HOME with its own data folder.
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "simsites/simexpected.h"
#include "simsites/simproxy.h"
#include "simsites/simsites.h"
#include "store/textfile.h"
#include "support/clisession.h"
#include "support/sandbox.h"
#include "support/zipreading.h"
#include "text/displaycells.h"
#include "text/gbk.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Registry key of each site and its name among the simulated sites.
const std::map<std::string, std::string> SimName = {
    {"yisou.com", "yisou"},   {"qidian.com", "qidian"}, {"baishuku.com", "baishuku"},
    {"99Reader", "99reader"}, {"17k.com", "17k"},
};

const char* const RefusalStart = "数据文件夹正被另一个 Tomeferry 使用 (进程 ";

std::vector<json> jsonLines(const std::string& text) {
    std::vector<json> objects;
    for (const std::string& line : linesOf(text)) objects.push_back(json::parse(line));
    return objects;
}

// "completed task N: TITLE (SITE) -> PATH" lines: site and path by task.
std::map<int, std::pair<std::string, std::string>> completedBooks(const std::string& out) {
    std::map<int, std::pair<std::string, std::string>> books;
    const std::string prefix = "completed task ";
    for (const std::string& line : linesOf(out)) {
        if (line.rfind(prefix, 0) != 0) continue;
        const int id = std::stoi(line.substr(prefix.size()));
        const size_t arrow = line.find(" -> ");
        const size_t close = line.rfind(')', arrow);
        const size_t open = line.rfind(" (", close);
        books[id] = {line.substr(open + 2, close - open - 2), line.substr(arrow + 4)};
    }
    return books;
}

class CliTest : public Sandbox {
protected:
    CliTest() : sites(SimCatalogueOptions{11, 3, 6}) {}

    void SetUp() override {
        Sandbox::SetUp();
        sites.start();
        setenv("http_proxy", sites.proxyUrl().c_str(), 1);
        data = m_home + "/data";
        books = m_home + "/books";
    }
    void TearDown() override {
        unsetenv("http_proxy");
        sites.stop();
        Sandbox::TearDown();
    }

    // The program's command line with the scratch data folder; the locale
    // is cron's.
    std::vector<std::string> argv(const std::vector<std::string>& args) const {
        std::vector<std::string> all{TOMEFERRY_CLI_BINARY, "--data-dir", data};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
    std::unique_ptr<ChildProgram> start(const std::vector<std::string>& args) {
        return std::make_unique<ChildProgram>(argv(args), m_home,
                                              std::vector<std::string>{"LANG=C", "LC_ALL=C"});
    }
    ProgramResult cli(const std::vector<std::string>& args) { return start(args)->wait(); }

    // Runs a command that must succeed.
    ProgramResult ok(const std::vector<std::string>& args) {
        ProgramResult result = cli(args);
        EXPECT_EQ(0, result.status) << args[0] << "\n" << result.out << result.err;
        return result;
    }

    SimBook book(int n) { return *sites.catalogue().book(SimCatalogue::FirstBookId + n); }

    // The task the download command makes for a book on a site.
    int addTask(const std::string& key, const SimBook& b) {
        ProgramResult r = ok({"add", sites.bookUrl(SimName.at(key), b.id), "--site", key, "--title",
                              b.title, "--author", b.author});
        const std::string prefix = "added task ";
        EXPECT_EQ(0u, r.out.find(prefix)) << r.out;
        return r.out.find(prefix) == 0 ? std::stoi(r.out.substr(prefix.size())) : 0;
    }

    std::vector<json> tasks() { return jsonLines(ok({"list", "--json"}).out); }

    int requestsFor(const std::string& url) {
        int n = 0;
        for (const auto& r : sites.requests().entries())
            if (r.target == url) ++n;
        return n;
    }

    // The 17k chapter's transfer stalls: headers, then silence.
    std::string stallChapter(int bookId, int number) {
        const std::string url = sites.chapterUrl("17k", bookId, number);
        const std::string host = "http://www.17k.com";
        sites.faults().set(SimScope::path("www.17k.com", url.substr(host.size())),
                           SimFault::stall());
        return url;
    }

    SimSites sites;
    std::string data, books;
};

}  // namespace

TEST_F(CliTest, SearchPrintsEveryHitInColumnsOfDisplayCells) {
    const SimBook b = book(0);
    ProgramResult r = ok({"search", b.title});
    std::vector<std::string> lines = linesOf(r.out);
    ASSERT_GE(lines.size(), 2 + SimName.size()) << r.out;
    EXPECT_EQ(std::to_string(lines.size() - 2) + " hits", lines.back());
    lines.pop_back();
    std::set<std::string> sitesSeen;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // Every column starts at the same cell, whatever the script: the
        // number takes 4 cells, the title 28, the gaps 2.
        bool aligned = false;
        for (const auto& [key, name] : SimName) {
            const size_t at = line.find("  " + key);
            if (at == std::string::npos) continue;
            sitesSeen.insert(key);
            aligned = DisplayCells::of(line.substr(0, at + 2)) == 4 + 2 + 28 + 2;
        }
        if (i == 0) {
            EXPECT_EQ(36, DisplayCells::of(line.substr(0, line.find("来源网站")))) << line;
            continue;
        }
        EXPECT_TRUE(aligned) << line;
        EXPECT_EQ(std::to_string(i),
                  line.substr(line.find_first_not_of(' '), std::to_string(i).size()));
    }
    EXPECT_EQ(SimName.size(), sitesSeen.size()) << r.out;
    EXPECT_NE(std::string::npos, r.out.find(b.title)) << r.out;
}

TEST_F(CliTest, ASearchNamesEverySiteItCouldNotAskAndFailsWhenItAskedNone) {
    const SimBook b = book(0);
    // One site resets its connections, another answers with an error: the
    // hits of the others stand, the two are named with why.
    sites.faults().set(SimScope::named("17k"), SimFault::reset());
    sites.faults().set(SimScope::named("qidian"), SimFault::httpStatus(500));
    ProgramResult some = ok({"search", b.title});
    EXPECT_EQ(std::to_string(linesOf(some.out).size() - 2) + " hits", linesOf(some.out).back());
    const std::vector<std::string> said = linesOf(some.err);
    ASSERT_EQ(2u, said.size()) << some.err;
    EXPECT_EQ("tomeferry-cli: qidian.com: HTTP 500", said[0]);
    EXPECT_EQ(0u, said[1].find("tomeferry-cli: 17k.com: ")) << said[1];
    sites.faults().clear();

    // No site within reach: not "0 hits" and done, but each site named and
    // a failure.
    ProgramResult none = ChildProgram(argv({"search", b.title}), m_home,
                                      {"LANG=C", "LC_ALL=C", "http_proxy=http://127.0.0.1:9"})
                             .wait();
    EXPECT_EQ(1, none.status) << none.out << none.err;
    EXPECT_EQ("0 hits", linesOf(none.out).back());
    for (const auto& [key, name] : SimName)
        EXPECT_NE(std::string::npos, none.err.find("tomeferry-cli: " + key + ": ")) << none.err;
    EXPECT_NE(std::string::npos, none.err.find("no site could be asked")) << none.err;
}

TEST_F(CliTest, SearchAsJsonGivesOneObjectPerHitAndAddsTheChosenOnes) {
    const SimBook b = book(0);
    ProgramResult r = ok({"search", b.title, "--json", "--add", "1,3-4"});
    std::vector<json> hits;
    std::vector<std::string> added;
    for (const std::string& line : linesOf(r.out)) {
        if (line.rfind("added task ", 0) == 0)
            added.push_back(line);
        else
            hits.push_back(json::parse(line));
    }
    ASSERT_GE(hits.size(), SimName.size());
    std::set<std::string> urls;
    for (size_t i = 0; i < hits.size(); ++i) {
        const json& hit = hits[i];
        EXPECT_EQ(6u, hit.size()) << hit.dump();
        for (const char* key : {"n", "title", "site", "author", "size", "url"})
            EXPECT_TRUE(hit.contains(key)) << key;
        EXPECT_EQ(static_cast<int>(i + 1), hit["n"].get<int>());
        urls.insert(hit["url"].get<std::string>());
    }
    for (const auto& [key, name] : SimName)
        EXPECT_TRUE(urls.count(sites.bookUrl(name, b.id))) << key;

    ASSERT_EQ(3u, added.size()) << r.out;
    std::vector<json> listed = tasks();
    ASSERT_EQ(3u, listed.size());
    const int chosen[] = {1, 3, 4};
    for (size_t i = 0; i < listed.size(); ++i) {
        const json& hit = hits[static_cast<size_t>(chosen[i] - 1)];
        EXPECT_EQ(hit["url"], listed[i]["url"]);
        EXPECT_EQ(hit["title"], listed[i]["title"]);
        EXPECT_EQ(hit["site"], listed[i]["site"]);
        EXPECT_EQ("等待下载", listed[i]["status"]);
        EXPECT_EQ(0, listed[i]["stage"]);
        EXPECT_EQ(false, listed[i]["paused"]);
    }
    // Numbers past the hits add nothing.
    ProgramResult past = cli({"search", b.title, "--json", "--add", "1,99"});
    EXPECT_EQ(1, past.status);
    EXPECT_NE(std::string::npos, past.err.find("no hit 99")) << past.err;
    EXPECT_EQ(3u, tasks().size());
}

TEST_F(CliTest, RunDownloadsEveryBookIntoTxtBooksByteForByte) {
    ok({"config", "SaveTo", books});
    ok({"search", book(0).title, "--add", "all"});
    ProgramResult r = ok({"run"});
    const auto completed = completedBooks(r.out);
    EXPECT_GE(completed.size(), SimName.size()) << r.out;
    std::set<std::string> seen;
    for (const auto& [id, book] : completed) {
        const auto& [site, path] = book;
        seen.insert(site);
        EXPECT_EQ(0u, path.rfind(books + "/", 0)) << path;
        EXPECT_EQ(simExpectedTxtBook(sites.catalogue(), site, this->book(0).id), readFile(path))
            << site;
    }
    EXPECT_EQ(SimName.size(), seen.size());
    EXPECT_NE(std::string::npos,
              r.out.find(std::to_string(completed.size()) + " completed, 0 failed"));
    // Progress went to stderr, not a line of it to stdout.
    EXPECT_NE(std::string::npos, r.err.find("completed: ")) << r.err;
    EXPECT_EQ(std::string::npos, r.out.find("ch/s"));
    for (const json& task : tasks()) EXPECT_EQ("完成", task["status"]);
    // A second run finds nothing to do.
    EXPECT_EQ("nothing to download\n", ok({"run"}).out);
}

TEST_F(CliTest, UpdateBringsCompleteBooksUpToDateAndListSaysWhen) {
    ok({"config", "SaveTo", books});
    const int id = addTask("17k.com", book(0));
    ok({"run"});
    EXPECT_TRUE(tasks().front()["checked"].is_null()) << "never checked";
    sites.catalogue().appendChapters(book(0).id, 2);
    ProgramResult r = ok({"update"});
    EXPECT_NE(std::string::npos, r.out.find("1 checked, 0 failed, 2 new chapters")) << r.out;
    EXPECT_NE(std::string::npos, r.err.find("checked: ")) << r.err;
    json task = tasks().front();
    EXPECT_EQ(id, task["id"]);
    EXPECT_TRUE(task["checked"].is_string());
    EXPECT_EQ(2, task["added"]);
    EXPECT_EQ(book(0).chapterCount, task["total"]) << "today's index, two chapters longer";
    const std::string path = books + "/" + task["title"].get<std::string>() + "17k.com.txt";
    EXPECT_EQ(simExpectedTxtBook(sites.catalogue(), "17k.com", book(0).id), readFile(path));
    EXPECT_NE(std::string::npos, ok({"update", std::to_string(id)}).out.find("0 new chapters"));

    sites.faults().set(SimScope::site("www.17k.com"), SimFault::httpStatus(500));
    ProgramResult failed = cli({"update"});
    EXPECT_EQ(1, failed.status) << failed.out << failed.err;
    EXPECT_NE(std::string::npos, failed.out.find("更新失败")) << failed.out;
}

TEST_F(CliTest, RunWritesEpubBooksWithEveryChapter) {
    ok({"config", "SaveTo", books});
    ok({"config", "SaveFormat", "epub"});
    const SimBook b = book(1);
    for (const auto& [key, name] : SimName) addTask(key, b);
    ProgramResult r = ok({"--quiet", "run"});
    EXPECT_EQ("", r.err) << "quiet";
    const auto completed = completedBooks(r.out);
    ASSERT_EQ(SimName.size(), completed.size()) << r.out;
    for (const auto& [id, book] : completed) {
        const auto& [site, path] = book;
        ASSERT_EQ(".epub", path.substr(path.size() - 5));
        std::vector<ZipItem> items = readZip(path);
        ASSERT_EQ(static_cast<size_t>(7 + b.chapterCount), items.size()) << site;
        EXPECT_EQ("mimetype", items[0].name);
        for (int n = 1; n <= b.chapterCount; ++n) {
            const ZipItem& page = items[static_cast<size_t>(4 + n)];
            const std::string text =
                fromCrLf(simExpectedChapterText(sites.catalogue(), site, b.id, n));
            for (const std::string& line : linesOf(text)) {
                if (line.empty() || line.find_first_of("&<>") != std::string::npos) continue;
                EXPECT_NE(std::string::npos,
                          page.data.find("<p class=\"calibre1\">" + gbkToUtf8(line) + "</p>"))
                    << site << " chapter " << n;
            }
        }
    }
}

TEST_F(CliTest, ASignalStopsTheRunAtOnceAndTheNextRunFetchesOnlyWhatIsMissing) {
    ok({"config", "SaveTo", books});
    ok({"config", "MaxConnections", "1"});  // one chapter after another
    const struct {
        int signal, status;
        const char* name;
    } table[] = {{SIGINT, 130, "SIGINT"}, {SIGTERM, 143, "SIGTERM"}};
    int bookIndex = 0;
    for (const auto& row : table) {
        const SimBook b = book(bookIndex++);
        const int id = addTask("17k.com", b);
        const std::string stalled = stallChapter(b.id, 3);
        auto run = start({"run", std::to_string(id)});
        ASSERT_TRUE(waitUntil([&] { return requestsFor(stalled) == 1; })) << run->errSoFar();
        const auto signalled = std::chrono::steady_clock::now();
        run->signal(row.signal);
        ProgramResult r = run->wait(30s);
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, 3s) << row.name;
        EXPECT_EQ(row.status, r.status) << row.name << "\n" << r.out << r.err;
        EXPECT_NE(std::string::npos, r.out.find(std::string("stopped by ") + row.name)) << r.out;

        // The two chapters before the stalled one are kept.
        json task;
        for (const json& t : tasks())
            if (t["id"] == id) task = t;
        EXPECT_EQ(2, task["done"]) << task.dump();
        EXPECT_EQ(b.chapterCount, task["total"]);

        sites.faults().clear();
        sites.requests().clear();
        const auto completed = completedBooks(ok({"run"}).out);
        for (int n = 1; n <= b.chapterCount; ++n)
            EXPECT_EQ(n <= 2 ? 0 : 1, requestsFor(sites.chapterUrl("17k", b.id, n)))
                << row.name << " chapter " << n;
        ASSERT_EQ(1u, completed.count(id)) << row.name;
        EXPECT_EQ(simExpectedTxtBook(sites.catalogue(), "17k.com", b.id),
                  readFile(completed.at(id).second))
            << row.name;
    }
}

TEST_F(CliTest, EveryUsageErrorEndsWithStatusTwoAndAOneLineReason) {
    const std::string notJson = m_home + "/not-sources.json";
    writeFile(notJson, "this is no JSON");
    const struct {
        std::vector<std::string> args;
        const char* reason;
    } table[] = {
        {{}, "subcommand"},
        {{"frobnicate"}, "frobnicate"},
        {{"list", "--frob"}, "--frob"},
        {{"list", "--quiet"}, "--quiet"},
        {{"list", "extra"}, "extra"},
        {{"search"}, "KEYWORD"},
        {{"search", "ab"}, "关键字太短"},
        {{"search", "书"}, "关键字太短"},
        {{"search", "斗破苍穹", "--add", "0"}, "--add"},
        {{"search", "斗破苍穹", "--add", "2-1"}, "--add"},
        {{"search", "斗破苍穹", "--add", "x"}, "--add"},
        {{"add"}, "URL"},
        {{"add", "not-an-address"}, "not a book address"},
        {{"add", "ftp://www.17k.com/list/1.html", "--title", "T"}, "not a book address"},
        {{"add", "http://www.17k.com/list/1.html", "--site", "nosuch"}, "unknown site"},
        {{"add", "http://unknown.example/1.html", "--title", "T"}, "no site knows"},
        {{"add", "http://www.17k.com/list/1.html"}, "--title is needed"},
        {{"run", "abc"}, "not a number"},
        {{"run", "0"}, "numbers start at 1"},
        {{"pause"}, "ID"},
        {{"pause", "x"}, "not a number"},
        {{"resume", "all", "1"}, "all"},
        {{"remove", "-1"}, "-1"},
        {{"config", "TaskCount", "9"}, "TaskCount"},
        {{"config", "TaskCount", "0"}, "TaskCount"},
        {{"config", "SaveFormat", "pdf"}, "SaveFormat"},
        {{"config", "AutoClean", "yes"}, "AutoClean"},
        {{"config", "SaveTo", ""}, "SaveTo"},
        {{"config", "Nope"}, "no setting"},
        {{"config", "Nope", "1"}, "no setting"},
        {{"config", "a", "b", "c"}, "c"},
        {{"sources"}, "subcommand"},
        {{"sources", "import"}, "FILE"},
        {{"sources", "import", m_home + "/missing.json"}, "could not be read"},
        {{"sources", "import", notJson}, "not a book source file"},
        {{"sources", "enable"}, "NAME"},
    };
    for (const auto& row : table) {
        ProgramResult r = cli(row.args);
        const std::string what = row.args.empty() ? "(nothing)" : row.args[0];
        EXPECT_EQ(2, r.status) << what << " " << row.reason << "\n" << r.err;
        const std::vector<std::string> lines = linesOf(r.err);
        ASSERT_EQ(1u, lines.size()) << what << ": " << r.err;
        EXPECT_EQ(0u, lines[0].find("tomeferry-cli: ")) << r.err;
        EXPECT_NE(std::string::npos, lines[0].find(row.reason)) << what << ": " << r.err;
        EXPECT_EQ("", r.out) << what;
    }
    // A missing value is no option name either.
    EXPECT_EQ(2, start({"--data-dir"})->wait().status);
    // Nothing of that changed anything.
    EXPECT_TRUE(tasks().empty());
}

TEST_F(CliTest, NamingWhatDoesNotExistEndsWithStatusOneAndChangesNothing) {
    const int id = addTask("17k.com", book(0));
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"pause", std::to_string(id), "99"},
                                               {"remove", "99", std::to_string(id)},
                                               {"run", "42"},
                                               {"sources", "enable", "nosuch"},
                                               {"sources", "remove", "nosuch"}}) {
        ProgramResult r = cli(args);
        EXPECT_EQ(1, r.status) << args[0] << "\n" << r.err;
        EXPECT_EQ(1u, linesOf(r.err).size()) << r.err;
    }
    std::vector<json> listed = tasks();
    ASSERT_EQ(1u, listed.size());
    EXPECT_EQ(false, listed[0]["paused"]);
}

TEST_F(CliTest, PauseResumeAndRemoveWorkAsTheContextMenu) {
    const int first = addTask("17k.com", book(0));
    const int second = addTask("qidian.com", book(0));
    ok({"pause", "all"});
    for (const json& t : tasks()) {
        EXPECT_EQ(true, t["paused"]);
        EXPECT_EQ("用户暂停", t["status"]);
    }
    EXPECT_EQ("nothing to download\n", ok({"run"}).out);
    ok({"resume", std::to_string(second)});
    ok({"remove", std::to_string(first)});
    std::vector<json> listed = tasks();
    ASSERT_EQ(1u, listed.size());
    EXPECT_EQ(second, listed[0]["id"]);
    EXPECT_EQ(false, listed[0]["paused"]);
    EXPECT_FALSE(std::filesystem::exists(data + "/" + std::to_string(first) + ".cfg"));
    // The table: id, title, site, status, author in columns.
    const std::vector<std::string> lines = linesOf(ok({"list"}).out);
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos, lines[1].find("qidian.com"));
    EXPECT_NE(std::string::npos, lines[1].find("等待下载"));
}

TEST_F(CliTest, ConfigShowsAndSetsTheSettingsAsStored) {
    EXPECT_EQ("TaskCount=4\n", ok({"config", "TaskCount"}).out);
    ok({"config", "TaskCount", "2"});
    ok({"config", "SaveFormat", "epub"});
    ok({"config", "SaveTo", books});
    EXPECT_EQ("SaveTo=" + books +
                  "\nSaveFormat=1\nAutoClean=0\nTaskCount=2\nCheckUpdatesAtStart=0\n"
                  "MaxConnections=4\nTextEncoding=gbk\nChineseConversion=none\nProxy=\n",
              ok({"config"}).out);
    const std::string ini = readFile(data + "/TMF.ini");
    EXPECT_NE(std::string::npos, ini.find("TaskCount=2")) << ini;

    // AutoClean on takes the completed tasks off the list, as the dialog's
    // OK does.
    ok({"config", "SaveFormat", "txt"});
    addTask("17k.com", book(0));
    ok({"run"});
    addTask("qidian.com", book(0));
    ProgramResult r = ok({"config", "AutoClean", "1"});
    EXPECT_EQ("AutoClean=1\nremoved 1 completed tasks\n", r.out);
    std::vector<json> listed = tasks();
    ASSERT_EQ(1u, listed.size());
    EXPECT_EQ("qidian.com", listed[0]["site"]);
}

TEST_F(CliTest, AProxyIsStoredShownWithoutItsPasswordAndCarriesEveryRequest) {
    SimProxy proxy(sites.port());
    proxy.requireCredentials("reader", "s3cret!");
    proxy.start();
    const std::string at = "@127.0.0.1:" + std::to_string(proxy.port());
    // The sites are reached through the proxy of the settings or not at all.
    setenv("http_proxy", "http://127.0.0.1:9", 1);

    EXPECT_EQ("Proxy=http://reader:***" + at + "\n",
              ok({"config", "Proxy", "http://reader:s3cret%21" + at}).out);
    const std::string shown = ok({"config"}).out;
    EXPECT_NE(std::string::npos, shown.find("\nProxy=http://reader:***" + at + "\n")) << shown;
    EXPECT_EQ(std::string::npos, shown.find("s3cret")) << shown;
    EXPECT_NE(std::string::npos, readFile(data + "/TMF.ini").find("Proxy=http://reader:s3cret%21"));
    struct stat st {};
    ASSERT_EQ(0, ::stat((data + "/TMF.ini").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    const SimBook b = book(0);
    EXPECT_NE(std::string::npos, ok({"search", b.title}).out.find("17k.com"));
    addTask("17k.com", b);
    EXPECT_NE(std::string::npos, ok({"run"}).out.find("completed task 1"));
    EXPECT_EQ(sites.requests().size(), proxy.carried());
    EXPECT_EQ(0u, proxy.refused());

    // A wrong password: the proxy's refusal, not the password, is shown.
    ok({"config", "Proxy", "http://reader:wrong-pw" + at});
    ProgramResult r = cli({"sources", "import", "http://sites.tomeferry.test/sources.json"});
    EXPECT_EQ(1, r.status) << r.err;
    EXPECT_NE(std::string::npos,
              r.err.find("the proxy http://reader:***" + at +
                         " refused the user name and password (407)"))
        << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("wrong-pw")) << r.err;
    // Refused addresses never echo the password either.
    r = cli({"config", "Proxy", "reader:wrong-pw" + at});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(std::string::npos, r.err.find("wrong-pw")) << r.err;

    EXPECT_EQ("Proxy=\n", ok({"config", "Proxy", ""}).out);
    EXPECT_EQ(std::string::npos, readFile(data + "/TMF.ini").find("Proxy"));
}

TEST_F(CliTest, ASourceTestShowsEveryStepAndFailsWhereTheSourceDoes) {
    for (const char* source : {"tingyu", "lanting"})
        ok({"sources", "import",
            std::string(TOMEFERRY_TEST_DATA) + "/booksources/" + source + ".json"});
    const SimBook b = book(1);
    ProgramResult passed = ok({"sources", "test", "听雨轩", b.title});
    for (const char* line : {"== 搜索\n", "请求: GET http://www.tingyu.test/search.php?keyword=",
                             "bookList: 1\n", "== 详情\n", "tocUrl: http://www.tingyu.test/catalog/",
                             "== 目录\n", "chapterName: ", "== 正文\n", "content: ", "通过\n"})
        EXPECT_NE(std::string::npos, passed.out.find(line)) << line << "\n" << passed.out;
    // A keyword the site has no book for: the search step says so.
    ProgramResult failed = cli({"sources", "test", "兰亭书苑", "没有这本书"});
    EXPECT_EQ(1, failed.status);
    EXPECT_NE(std::string::npos, failed.out.find("失败: the search found no book")) << failed.out;
    EXPECT_EQ(2, cli({"sources", "test", "兰亭书苑"}).status) << "the keyword is needed";
}

TEST_F(CliTest, BookSourcesAreImportedListedAndUsedByAdd) {
    ProgramResult r = ok({"sources", "import",
                          std::string(TOMEFERRY_TEST_DATA) + "/booksources/community-sample.json"});
    EXPECT_EQ("imported 32: 30 usable, 0 need a script, 2 need a web view, 0 invalid; 0 skipped\n",
              r.out);
    ok({"sources", "import", std::string(TOMEFERRY_TEST_DATA) + "/booksources/xinghe.json"});
    std::vector<json> listed = jsonLines(ok({"sources", "list", "--json"}).out);
    ASSERT_EQ(33u, listed.size());
    int needWebView = 0;
    json xinghe;
    for (const json& s : listed) {
        EXPECT_EQ(6u, s.size()) << s.dump();
        if (s["state"] == "needs-webview") {
            ++needWebView;
            EXPECT_EQ("需要网页视图", s["reason"]);
        }
        if (s["name"] == "星河书城") xinghe = s;
    }
    EXPECT_EQ(2, needWebView);
    EXPECT_EQ("usable", xinghe["state"]);
    EXPECT_EQ("http://api.xinghe.test", xinghe["url"]);

    // The address's host is the source's, and the source reads the title.
    const SimBook b = book(2);
    ok({"add", sites.bookUrl("xinghe", b.id)});
    std::vector<json> added = tasks();
    ASSERT_EQ(1u, added.size());
    EXPECT_EQ("星河书城", added[0]["site"]);
    EXPECT_EQ(b.title, added[0]["title"]);
    EXPECT_EQ(b.author, added[0]["author"]);

    ok({"sources", "disable", "星河书城"});
    for (const json& s : jsonLines(ok({"sources", "list", "--json"}).out))
        if (s["name"] == "星河书城") {
            EXPECT_EQ("disabled", s["state"]);
        }
    // Switched off, it no longer takes addresses.
    EXPECT_EQ(2, cli({"add", sites.bookUrl("xinghe", b.id + 0)}).status);
    ok({"sources", "remove", "星河书城"});
    EXPECT_EQ(32u, jsonLines(ok({"sources", "list", "--json"}).out).size());
}

TEST_F(CliTest, ExploreListsSourcesCategoriesAndBooksAndAddsThem) {
    for (const char* source : {"wanjuan", "wanjuan-list", "lingxi"})
        ok({"sources", "import",
            std::string(TOMEFERRY_TEST_DATA) + "/booksources/" + source + ".json"});
    // The sources with discovery (灵犀书院 has none), with their categories.
    EXPECT_EQ("万卷书屋  8\n万卷书屋（列表版）  8\n", ok({"explore"}).out);
    const std::vector<json> sources = jsonLines(ok({"explore", "--json"}).out);
    ASSERT_EQ(2u, sources.size());
    EXPECT_EQ((json{{"name", "万卷书屋"}, {"categories", 8}}), sources[0]);

    // Headings stand on lines of their own; only categories are numbered.
    const std::vector<std::string> lines = linesOf(ok({"explore", "万卷书屋"}).out);
    ASSERT_EQ(10u, lines.size());
    EXPECT_EQ("分类", lines[0]);
    EXPECT_EQ("  1  玄幻奇幻", lines[1]);
    EXPECT_EQ("排行榜", lines[6]);
    EXPECT_EQ("  8  完本榜", lines[9]);
    const std::vector<json> categories = jsonLines(ok({"explore", "万卷书屋", "--json"}).out);
    ASSERT_EQ(8u, categories.size());
    EXPECT_EQ((json{{"n", 7},
                    {"heading", "排行榜"},
                    {"title", "新书榜"},
                    {"url", "http://www.wanjuan.test/top/xinshu/{{page}}.html"}}),
              categories[6]);
    // The list form: addresses made absolute against the site, not against
    // the source address's fragment.
    const std::vector<json> listed =
        jsonLines(ok({"explore", "万卷书屋（列表版）", "--json"}).out);
    ASSERT_EQ(8u, listed.size());
    EXPECT_EQ("http://www.wanjuan.test/top/xinshu/{{page}}.html?layout=search", listed[6]["url"]);

    // Books, like search's hits; the newest first on 新书榜.
    const std::vector<json> books = jsonLines(ok({"explore", "万卷书屋", "7", "--json"}).out);
    ASSERT_EQ(3u, books.size());
    const SimBook newest = book(2);
    EXPECT_EQ(1, books[0]["n"]);
    EXPECT_EQ(newest.title, books[0]["title"]);
    EXPECT_EQ("万卷书屋", books[0]["site"]);
    EXPECT_EQ(newest.author, books[0]["author"]);
    EXPECT_EQ(sites.bookUrl("wanjuan", newest.id), books[0]["url"]);
    for (const char* key : {"size", "kind", "lastChapter"})
        EXPECT_NE("", books[0][key].get<std::string>()) << key;
    EXPECT_NE(std::string::npos, books[0]["kind"].get<std::string>().find(','));
    EXPECT_EQ(8u, books[0].size());
    // The same category by title, by heading and title, from the other
    // source: the same books.
    EXPECT_EQ(books, jsonLines(ok({"explore", "万卷书屋", "新书榜", "--json"}).out));
    EXPECT_EQ(books, jsonLines(ok({"explore", "万卷书屋", "排行榜/新书榜", "--json"}).out));
    const std::vector<json> fromList =
        jsonLines(ok({"explore", "万卷书屋（列表版）", "新书榜", "--json"}).out);
    ASSERT_EQ(3u, fromList.size());
    EXPECT_EQ(books[0]["url"], fromList[0]["url"]);
    // A page past the end shows no book, and that is no error.
    EXPECT_EQ(0u, jsonLines(ok({"explore", "万卷书屋", "新书榜", "--page", "2", "--json"}).out).size());
    EXPECT_NE(std::string::npos, ok({"explore", "万卷书屋", "新书榜", "--page", "2"}).out.find("0 books"));

    // --add numbers the page shown.
    const ProgramResult added = ok({"explore", "万卷书屋", "新书榜", "--add", "1,3"});
    EXPECT_NE(std::string::npos, added.out.find("added task 1: " + newest.title + " (万卷书屋)"))
        << added.out;
    const std::vector<json> made = tasks();
    ASSERT_EQ(2u, made.size());
    EXPECT_EQ(books[2]["title"], made[1]["title"]);
    EXPECT_EQ("万卷书屋", made[1]["site"]);

    for (const std::vector<std::string>& wrong : std::vector<std::vector<std::string>>{
             {"explore", "没有的书源"}, {"explore", "灵犀书院"}, {"explore", "万卷书屋", "没有的分类"},
             {"explore", "万卷书屋", "9"}, {"explore", "万卷书屋", "新书榜", "--add", "4"}}) {
        const ProgramResult r = cli(wrong);
        EXPECT_EQ(1, r.status) << wrong.back() << r.out << r.err;
        EXPECT_NE(std::string::npos, r.err.find(wrong.back() == "4" ? "no book 4" : wrong.back()))
            << r.err;
    }
    EXPECT_EQ(2u, tasks().size());
}

TEST_F(CliTest, ALoginTakesItsFieldsOrAsksForThemAndALogoutForgetsIt) {
    ok({"sources", "import", std::string(TOMEFERRY_TEST_DATA) + "/booksources/lingxi.json"});
    const ProgramResult refused =
        cli({"sources", "login", "灵犀书院", "--field", "账号=reader", "--field", "密码=wrong-pass"});
    EXPECT_EQ(1, refused.status);
    EXPECT_NE(std::string::npos, refused.err.find("登录失败：用户名或密码错误")) << refused.err;
    EXPECT_EQ(std::string::npos, (refused.out + refused.err).find("wrong-pass"));

    // Asked on the terminal: each field in turn, the answers from stdin.
    ProgramResult asked = ChildProgram(argv({"sources", "login", "灵犀书院"}), m_home,
                                       {"LANG=C", "LC_ALL=C"}, "reader\nsecret-pass\n")
                              .wait();
    EXPECT_EQ(0, asked.status) << asked.err;
    EXPECT_EQ("登录成功\n", asked.out);
    EXPECT_NE(std::string::npos, asked.err.find("账号: ")) << asked.err;
    EXPECT_NE(std::string::npos, asked.err.find("密码: ")) << asked.err;
    EXPECT_EQ(std::string::npos, asked.err.find("secret-pass")) << asked.err;
    const std::string logins = data + "/logins.json";
    struct stat info {};
    ASSERT_EQ(0, stat(logins.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777u);
    EXPECT_TRUE(json::parse(readFile(logins)).contains("http://api.lingxi.test"));

    // A download of a chapter behind the login.
    const SimBook b = book(0);
    ok({"add", sites.bookUrl("lingxi", b.id)});
    ok({"run"});
    const json task = tasks()[0];
    EXPECT_EQ(task["total"], task["done"]) << task.dump();
    EXPECT_LT(0, task["total"].get<int>());

    EXPECT_EQ("logged out of 灵犀书院\n", ok({"sources", "logout", "灵犀书院"}).out);
    EXPECT_FALSE(json::parse(readFile(logins)).contains("http://api.lingxi.test"));
    // Nothing on stdin and no --field: the field it cannot ask for is named.
    const ProgramResult unanswered = cli({"sources", "login", "灵犀书院"});
    EXPECT_EQ(2, unanswered.status);
    EXPECT_NE(std::string::npos, unanswered.err.find("账号")) << unanswered.err;
    EXPECT_EQ(2, cli({"sources", "login", "灵犀书院", "--field", "昵称=x"}).status);
    EXPECT_EQ(1, cli({"sources", "login", "没有的书源"}).status);
}

TEST_F(CliTest, ReadersTakeNoLockAndNeverMakeTheFolder) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"list"},
                                               {"list", "--json"},
                                               {"config"},
                                               {"config", "SaveTo"},
                                               {"sources", "list"},
                                               {"search", book(0).title}}) {
        ProgramResult r = cli(args);
        EXPECT_EQ(0, r.status) << args[0] << "\n" << r.err;
        EXPECT_FALSE(std::filesystem::exists(data)) << args[0];
    }
}

TEST_F(CliTest, OneProgramChangesTheFolderAndAKilledHolderLeavesItUsable) {
    ok({"config", "SaveTo", books});
    const SimBook b = book(0);
    const int id = addTask("17k.com", b);
    const std::string stalled = stallChapter(b.id, 3);
    auto holder = start({"run"});
    ASSERT_TRUE(waitUntil([&] { return requestsFor(stalled) == 1; })) << holder->errSoFar();

    const std::string refusal = RefusalStart + std::to_string(holder->pid()) + ")";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"add", sites.bookUrl("qidian", b.id), "--title", "T"},
             {"run"},
             {"pause", std::to_string(id)},
             {"config", "TaskCount", "1"},
             {"search", b.title, "--add", "all"}}) {
        ProgramResult r = cli(args);
        EXPECT_EQ(3, r.status) << args[0] << "\n" << r.err;
        EXPECT_EQ("tomeferry-cli: " + refusal + "\n", r.err) << args[0];
    }
    // Readers go on meanwhile.
    EXPECT_NE(std::string::npos, ok({"list"}).out.find(b.title));

    holder->signal(SIGKILL);
    EXPECT_EQ(128 + SIGKILL, holder->wait().status);
    sites.faults().clear();
    ProgramResult again = ok({"run"});
    EXPECT_NE(std::string::npos, again.out.find("1 completed, 0 failed")) << again.out;
    const auto completed = completedBooks(again.out);
    ASSERT_EQ(1u, completed.count(id)) << again.out;
    EXPECT_EQ(simExpectedTxtBook(sites.catalogue(), "17k.com", b.id),
              readFile(completed.at(id).second));
}

TEST_F(CliTest, AFailedTaskIsListedAndGivesStatusOne) {
    ok({"config", "SaveTo", books});
    addTask("17k.com", book(0));
    const int failing = addTask("qidian.com", book(0));
    sites.faults().set(SimScope::site("free.qidian.com"), SimFault::httpStatus(500));
    ProgramResult r = cli({"run"});
    EXPECT_EQ(1, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos, r.out.find("failed task " + std::to_string(failing) + ": " +
                                            book(0).title + " (qidian.com): 网络错误"))
        << r.out;
    EXPECT_NE(std::string::npos, r.out.find("1 completed, 1 failed")) << r.out;
}

TEST_F(CliTest, ABookThatCannotBeWrittenFailsTheRunInsteadOfBeingTriedForever) {
    writeFile(m_home + "/a-file", "not a folder");
    ok({"config", "SaveTo", m_home + "/a-file/books"});
    const int id = addTask("17k.com", book(0));
    ProgramResult r = cli({"run"});
    EXPECT_EQ(1, r.status) << r.out << r.err;
    EXPECT_NE(std::string::npos,
              r.out.find("failed task " + std::to_string(id) + ": " + book(0).title +
                         " (17k.com): the book could not be "
                         "written in " +
                         m_home + "/a-file/books"))
        << r.out;
    // Every chapter is kept for the next run, which writes the book.
    ok({"config", "SaveTo", books});
    sites.requests().clear();
    ProgramResult again = ok({"run"});
    EXPECT_TRUE(sites.requests().entries().empty()) << "nothing fetched again";
    EXPECT_EQ(1u, completedBooks(again.out).count(id)) << again.out;
}

TEST_F(CliTest, HelpOnEveryCommandNamesTheExitStatuses) {
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"},
                                               {"search", "--help"},
                                               {"add", "--help"},
                                               {"list", "--help"},
                                               {"run", "--help"},
                                               {"pause", "--help"},
                                               {"resume", "--help"},
                                               {"remove", "--help"},
                                               {"config", "--help"},
                                               {"sources", "--help"},
                                               {"sources", "import", "--help"}}) {
        ProgramResult r = cli(args);
        EXPECT_EQ(0, r.status) << args[0];
        EXPECT_NE(std::string::npos, r.out.find("Usage:")) << args[0] << "\n" << r.out;
        EXPECT_NE(std::string::npos, r.out.find("3    the data folder is in use")) << args[0];
    }
}
