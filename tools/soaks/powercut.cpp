// Power-cut soak: proves that the program's files survive a power cut, not
// only a kill. A run of the real programs (tomeferry-cli's commands, and
// once the window program) is recorded with the recorder library
// (powercutrecorder.cpp) from a fresh home folder to books brought up to
// date: sources imported, tasks added, books downloaded into TXT and EPUB,
// the sites' indexes changed and the books checked for new chapters. Then
// the log is replayed up to cut points (before every sync, and at random
// calls), and at each one several disks are built as a power cut there may
// have left them (powercutdisk.h). On each disk:
//
// - every file the program saves by renaming it into place (settings,
//   index, task files, source files, archives, books) holds one of the
//   versions it was saved with, and not one older than the last the
//   program had gone on from; no other file is there;
// - every chapter a task file marks done is on disk with its text;
// - a complete task has its archive and its book;
// - then the commands of the run go on from the one the cut fell in
//   (tomeferry-cli; the window's downloads by `run`), and in the end every
//   book equals the uninterrupted run's (TXT byte for byte, EPUB entry by
//   entry but for its random identifier), every task is complete with its
//   chapters and archive, and nothing is left behind.
//
//   tomeferry-powercut --cli PATH --recorder PATH [--window PATH] [--runs N]
//                      [--seed N] [--sync-cuts N|all] [--cuts N] [--disks N]
//                      [--minutes M] [--chapters N] [--drop-syncs] [--keep]
//   tomeferry-powercut --dump LOG
//
// --drop-syncs has the recorder skip every sync the program asks for, so
// that the run behaves on disk as the program did before it synced: the
// figures then show what the syncs buy. Exits 0 when no disk broke a rule.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <wx/init.h>

#include "harness/childenvironment.h"
#include "simsites/simsites.h"
#include "soaks/powercutdisk.h"
#include "soaks/powercutlog.h"
#include "store/chapterarchive.h"
#include "store/datafolderlock.h"
#include "store/textfile.h"
#include "store/zipreader.h"
#include "tasks/ctask.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using powercut::Call;
using powercut::CutFate;
using powercut::DiskItem;
using powercut::DiskReplay;
using powercut::Record;
using powercut::SavedVersion;

struct Options {
    std::string cli, window, recorder, dump;
    int runs = 1;
    uint64_t seed = 1;
    int syncCuts = -1;   // cut points before syncs; -1: every sync
    int cuts = 40;       // cut points at random calls
    int disks = 3;       // disks per cut point
    double minutes = 0;  // 0: no limit
    int chapters = 10;
    bool dropSyncs = false;
    bool keep = false;
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

std::string nameOf(const std::string& path) { return fs::path(path).filename().string(); }

bool isTemporaryName(const std::string& name) {
    return name.rfind(".tomeferry-", 0) == 0 && name.size() > 4 &&
           name.compare(name.size() - 4, 4, ".tmp") == 0;
}

// "00001-0007.txt": the program's chapter files.
bool isChapterFileName(const std::string& name) {
    int id = 0, position = 0;
    char tail[8] = {};
    return std::sscanf(name.c_str(), "%5d-%4d.tx%1s", &id, &position, tail) == 3 &&
           name.size() == 14 && tail[0] == 't';
}

std::string describe(const std::string& bytes) {
    if (bytes.empty()) return "empty";
    if (bytes.find_first_not_of('\0') == std::string::npos)
        return std::to_string(bytes.size()) + " zero bytes";
    return std::to_string(bytes.size()) + " bytes";
}

// ---- the programs ----

// A program run to its end (or, for the window program, until told to
// close), with its own environment; output appended to a log.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
          const std::string& log) {
        const std::vector<std::string> env = childEnvironment(extraEnv, {"LD_PRELOAD"});
        std::vector<char*> args = spawnPointers(argv), envp = spawnPointers(env);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        if (posix_spawn(&m_pid, args[0], &files, nullptr, args.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&files);
    }
    ~Child() {
        if (m_pid > 0 && !m_ended) {
            ::kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool ended() {
        if (m_pid <= 0) return true;
        if (!m_ended && waitpid(m_pid, &m_status, WNOHANG) == m_pid) m_ended = true;
        return m_ended;
    }
    // The exit status, 128 + a signal, or -1 (not started, or killed after
    // `limit`).
    int wait(std::chrono::seconds limit) {
        if (m_pid <= 0) return -1;
        const auto end = Clock::now() + limit;
        while (!ended()) {
            if (Clock::now() > end) {
                ::kill(m_pid, SIGKILL);
                waitpid(m_pid, &m_status, 0);
                m_ended = true;
                return -1;
            }
            std::this_thread::sleep_for(5ms);
        }
        return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status);
    }
    void signal(int number) {
        if (m_pid > 0 && !m_ended) ::kill(m_pid, number);
    }

private:
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_ended = false;
};

// ---- the run ----

// One command of the run: tomeferry-cli's arguments, or the window program
// downloading every task (then `run` when the run goes on after a cut).
struct Step {
    std::vector<std::string> args;
    bool window = false;
    bool changedSites = false;  // against the sites after the authors' changes
};

struct Book {
    const char* simName;
    int bookId;
    const char* title;  // for the program's own sites, which cannot read it
};

// Three books into TXT (two sites, one book source), then two into EPUB
// (a site and another source), then every one checked for new chapters.
const Book TxtBooks[] = {{"17k", 1, "x"}, {"qidian", 2, "x"}, {"qingyun", 3, nullptr}};
const Book EpubBooks[] = {{"99reader", 4, "x"}, {"xinghe", 5, nullptr}};

// The violations of one disk, by kind.
struct Findings {
    std::vector<std::pair<std::string, std::string>> list;  // kind, detail
    void add(const std::string& kind, const std::string& detail) {
        list.emplace_back(kind, detail);
    }
    bool empty() const { return list.empty(); }
};

// EPUB entries with the book's random identifier replaced, so that two
// books of the same text compare equal.
std::vector<std::pair<std::string, std::string>> epubEntries(const std::string& path) {
    std::vector<std::pair<std::string, std::string>> entries;
    ZipReader zip(wxString::FromUTF8(path.c_str()));
    if (!zip.isOpen()) return entries;
    std::string identifier;
    for (const std::string& name : zip.names()) {
        std::string data;
        if (!zip.read(name, data, 1u << 28)) data = "(unreadable)";
        const std::string before = "opf:scheme=\"uuid\">";
        const size_t at = name == "content.opf" ? data.find(before) : std::string::npos;
        if (at != std::string::npos)
            identifier = data.substr(at + before.size(), data.find('<', at) - at - before.size());
        entries.emplace_back(name, data);
    }
    if (identifier.empty()) return entries;
    for (auto& entry : entries)
        for (size_t at; (at = entry.second.find(identifier)) != std::string::npos;)
            entry.second.replace(at, identifier.size(), "UUID");
    return entries;
}

bool sameBook(const std::string& a, const std::string& b) {
    if (a.size() > 5 && a.compare(a.size() - 5, 5, ".epub") == 0)
        return !epubEntries(a).empty() && epubEntries(a) == epubEntries(b);
    return readFile(a) == readFile(b);
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The task numbers the index lists (an index that does not read: none).
std::vector<int> indexedTasks(const std::string& dataFolder) {
    std::vector<int> ids;
    std::string text = fromCrLf(readFile(dataFolder + "/TMF.cfg"));
    std::vector<int> numbers;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        numbers.push_back(std::atoi(text.substr(from, end - from).c_str()));
        from = end + 1;
    }
    if (numbers.size() < 2) return ids;
    for (size_t k = 2; k < numbers.size() && ids.size() < static_cast<size_t>(numbers[1]); ++k)
        ids.push_back(numbers[k]);
    return ids;
}

// A task's chapters as its archive keeps them (title, address, text).
std::vector<std::string> archived(const std::string& path) {
    std::vector<std::string> out;
    ChapterArchive archive(wxString::FromUTF8(path.c_str()));
    if (!archive.isOpen()) return out;
    std::string text;
    for (size_t k = 0; k < archive.chapters().size(); ++k) {
        const ArchivedChapter& c = archive.chapters()[k];
        out.push_back(c.title + "\n" + c.url + "\n" + (archive.text(k, text) ? text : "(none)"));
    }
    return out;
}

class PowerCutSoak {
public:
    explicit PowerCutSoak(const Options& options)
        : m_options(options),
          m_before(SimCatalogueOptions{options.seed, 6, options.chapters}),
          m_after(SimCatalogueOptions{options.seed, 6, options.chapters}),
          m_random(options.seed) {}

    int run(const std::string& work);

private:
    std::string dataFolder() const { return m_home + "/.Tomeferry"; }
    std::string booksFolder() const { return m_home + "/books"; }
    std::vector<std::string> folders() const { return {dataFolder(), booksFolder()}; }

    void planRun();
    void changeSites();
    bool record(int run);
    bool runStep(const Step& step, bool recording, std::string& why);
    bool runWindow(const std::vector<std::string>& env, std::string& why);
    bool everyTaskComplete() const;
    std::vector<std::string> environment(const Step& step, bool recording) const;
    bool recorderSawTheRun(std::string& why);
    void keepReference();
    bool check(int run);
    std::vector<size_t> cutPoints();
    void putDisk(const std::vector<DiskItem>& items);
    void checkSaved(size_t cut, Findings& found);
    void checkTasks(Findings& found);
    void goOn(int fromStep, Findings& found);
    void checkFinal(Findings& found);
    void tally(const Findings& found, size_t cut, const std::string& fate);
    bool overTime() const;

    Options m_options;
    SimSites m_before, m_after;
    std::mt19937_64 m_random;
    std::string m_work, m_home, m_log, m_programLog, m_reference;
    std::vector<Step> m_steps;
    std::vector<Record> m_records;
    std::map<std::string, std::vector<SavedVersion>> m_versions;
    Clock::time_point m_began;

    // Figures over every run.
    int m_cutPoints = 0, m_disks = 0, m_brokenDisks = 0, m_records_total = 0;
    std::map<std::string, int> m_byKind;  // disks that broke a rule, by rule
    std::map<std::string, std::string> m_example;
    size_t m_unsyncedWrites = 0, m_unsyncedNames = 0;
    bool m_stoppedForTime = false;
};

// The authors' changes between the download and the check: two new
// chapters in every book, and in some one chapter gone, one retitled, the
// last one's text replaced.
void PowerCutSoak::changeSites() {
    SimCatalogue& c = m_after.catalogue();
    for (int id = SimCatalogue::FirstBookId; id < SimCatalogue::FirstBookId + 6; ++id) {
        const std::vector<int> keys = c.chapterKeys(id);
        if (id % 2 == 0 && keys.size() >= 4) c.removeChapter(id, keys[2]);
        if (id % 3 == 0 && keys.size() >= 4)
            c.retitleChapter(id, keys[1], c.chapterByKey(id, keys[1])->chapter.title + "（修订）");
        c.replaceChapterText(id, keys.back(), "<p>作者补全了这一章。</p><p>正文在此。</p>");
        c.appendChapters(id, 2);
    }
}

void PowerCutSoak::planRun() {
    m_steps.clear();
    auto cli = [this](std::vector<std::string> args) {
        m_steps.push_back(Step{args, false, false});
    };
    const std::string sources = TOMEFERRY_SOURCE_FILES;
    cli({"config", "SaveTo", booksFolder()});
    cli({"config", "TaskCount", "2"});
    cli({"sources", "import", sources + "/qingyun.json"});
    auto add = [&](const Book& book) {
        const int id = SimCatalogue::FirstBookId + book.bookId - 1;
        std::vector<std::string> args = {"add", m_before.bookUrl(book.simName, id)};
        if (book.title != nullptr) {
            args.push_back("--title");
            args.push_back(m_before.catalogue().book(id)->title);
        }
        cli(args);
    };
    for (const Book& book : TxtBooks) add(book);
    // The first run's downloads are the window program's, when there is one.
    const bool window = !m_options.window.empty() && m_records_total == 0;
    m_steps.push_back(Step{{"run"}, window, false});
    cli({"config", "SaveFormat", "epub"});
    cli({"sources", "import", sources + "/xinghe.json"});
    for (const Book& book : EpubBooks) add(book);
    cli({"run"});
    m_steps.push_back(Step{{"update"}, false, true});
}

std::vector<std::string> PowerCutSoak::environment(const Step& step, bool recording) const {
    std::vector<std::string> env = {
        "HOME=" + m_home,
        "http_proxy=" + (step.changedSites ? m_after : m_before).proxyUrl(),
        // A failed request waits milliseconds, not seconds, before the next.
        "TOMEFERRY_BACKOFF_UNIT_MS=1",
        "LANG=C.UTF-8",
    };
    if (!recording) return env;
    env.push_back("LD_PRELOAD=" + m_options.recorder);
    env.push_back(std::string(powercut::LogVariable) + "=" + m_log);
    env.push_back(std::string(powercut::FoldersVariable) + "=" + dataFolder() + ":" +
                  booksFolder());
    env.push_back(std::string(powercut::LeaveOutVariable) + "=" + DataFolderLock::FileName);
    if (m_options.dropSyncs) env.push_back(std::string(powercut::DropSyncsVariable) + "=1");
    return env;
}

bool PowerCutSoak::everyTaskComplete() const {
    useDataFolder(wxString::FromUTF8(dataFolder().c_str()));
    const std::vector<int> ids = indexedTasks(dataFolder());
    if (ids.empty()) return false;
    for (int id : ids)
        if (CTask(id).stage != STAGE_COMPLETE) return false;
    return true;
}

// The window program until every task is complete, then closed as its
// close box would (SIGTERM).
bool PowerCutSoak::runWindow(const std::vector<std::string>& env, std::string& why) {
    Child window({m_options.window}, env, m_programLog);
    const auto end = Clock::now() + 180s;
    while (!everyTaskComplete()) {
        if (window.ended() || Clock::now() > end) {
            why = "the window program ended or stalled before its downloads were complete";
            return false;
        }
        std::this_thread::sleep_for(100ms);
    }
    window.signal(SIGTERM);
    const int status = window.wait(60s);
    if (status != 0) why = "the window program closed with status " + std::to_string(status);
    return status == 0;
}

bool PowerCutSoak::runStep(const Step& step, bool recording, std::string& why) {
    const std::vector<std::string> env = environment(step, recording);
    if (step.window && recording) return runWindow(env, why);
    std::vector<std::string> argv = {m_options.cli};
    argv.insert(argv.end(), step.args.begin(), step.args.end());
    Child child(argv, env, m_programLog);
    const int status = child.wait(180s);
    if (status == 0) return true;
    why = "tomeferry-cli";
    for (const std::string& a : step.args) why += " " + a;
    why += ": status " + std::to_string(status);
    return false;
}

bool PowerCutSoak::record(int run) {
    m_home = m_work + "/run-" + std::to_string(run) + "/home";
    m_log = m_work + "/run-" + std::to_string(run) + "/calls.log";
    m_programLog = m_work + "/run-" + std::to_string(run) + "/program.log";
    fs::remove_all(fs::path(m_home).parent_path());
    for (const std::string& folder : folders()) fs::create_directories(folder);
    ::sync();  // the folders themselves are on the disk before the run
    planRun();
    // Chapters arrive a few at a time, so that the mark saver saves between
    // them; the replays need no such wait.
    m_before.faults().setLatency(SimScope::everywhere(), 15);
    m_after.faults().setLatency(SimScope::everywhere(), 15);
    for (size_t k = 0; k < m_steps.size(); ++k) {
        std::string why;
        powercut::appendStep(m_log, static_cast<int>(k));
        if (!runStep(m_steps[k], true, why)) {
            std::printf("FAIL: the recorded run: %s (see %s)\n", why.c_str(), m_programLog.c_str());
            return false;
        }
    }
    powercut::appendStep(m_log, static_cast<int>(m_steps.size()));
    m_before.faults().setLatency(SimScope::everywhere(), 0);
    m_after.faults().setLatency(SimScope::everywhere(), 0);
    return true;
}

// The recorder saw every write of the run: a replay of the whole log ends
// with exactly the files the run left, byte for byte; and it saw the task
// files written and (unless told to drop them) synced.
bool PowerCutSoak::recorderSawTheRun(std::string& why) {
    std::string error;
    if (!powercut::readLog(m_log, m_records, error)) {
        why = error;
        return false;
    }
    DiskReplay view(m_records, folders());
    if (!view.replayTo(m_records.size())) {
        why = "the replay: " + view.error();
        return false;
    }
    std::map<std::string, std::string> viewed, real;
    for (const DiskItem& item : view.view())
        if (!item.folder) viewed[item.path] = item.bytes;
    for (const std::string& folder : folders())
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file() && entry.path().filename() != DataFolderLock::FileName)
                real[entry.path().string()] = readFile(entry.path().string());
    for (const auto& [path, bytes] : real) {
        auto it = viewed.find(path);
        if (it == viewed.end()) {
            why = "the recorder missed the making of " + path;
            return false;
        }
        if (it->second != bytes) {
            why = "the recorder missed writes to " + path;
            return false;
        }
    }
    for (const auto& [path, bytes] : viewed)
        if (real.count(path) == 0) {
            why = "the replay has " + path + ", which the run did not leave";
            return false;
        }
    // Each task file's save: its bytes written to a temporary file, synced
    // (unless the syncs are dropped), renamed into place.
    int taskSaves = 0;
    std::map<std::pair<int, int>, std::string> open;
    std::map<std::string, std::pair<size_t, bool>> written;  // temporary file: bytes, synced
    for (const Record& r : m_records) {
        if (r.call == Call::Open) open[{r.pid, r.fd}] = r.path;
        const std::string& path = open[{r.pid, r.fd}];
        if (r.call == Call::Write) written[path].first += r.data.size();
        if (r.call == Call::Sync) written[path].second = true;
        int id = 0;
        char tail[8] = {};
        const std::string to = nameOf(r.otherPath);
        if (r.call != Call::Rename || std::sscanf(to.c_str(), "%5d.cf%1s", &id, tail) != 2)
            continue;
        ++taskSaves;
        const auto [bytes, synced] = written[r.path];
        if (bytes == 0 || (!synced && !m_options.dropSyncs)) {
            why = "the recorder saw task file " + to + " saved with " + std::to_string(bytes) +
                  " bytes written" + (synced ? "" : " and no sync");
            return false;
        }
    }
    if (taskSaves == 0) {
        why = "the recorder saw no task file saved";
        return false;
    }
    return true;
}

void PowerCutSoak::keepReference() {
    m_reference = m_work + "/run-reference";
    fs::remove_all(m_reference);
    fs::create_directories(m_reference);
    fs::copy(dataFolder(), m_reference + "/data", fs::copy_options::recursive);
    fs::copy(booksFolder(), m_reference + "/books", fs::copy_options::recursive);
}

std::vector<size_t> PowerCutSoak::cutPoints() {
    std::vector<size_t> syncs, cuts;
    for (size_t k = 0; k < m_records.size(); ++k)
        if (m_records[k].call == Call::Sync || m_records[k].call == Call::SyncAll)
            syncs.push_back(k);
    if (m_options.syncCuts >= 0 && syncs.size() > static_cast<size_t>(m_options.syncCuts)) {
        std::shuffle(syncs.begin(), syncs.end(), m_random);
        syncs.resize(static_cast<size_t>(m_options.syncCuts));
    }
    cuts = syncs;
    for (int k = 0; k < m_options.cuts && !m_records.empty(); ++k)
        cuts.push_back(std::uniform_int_distribution<size_t>(1, m_records.size())(m_random));
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    // A run with a time limit may not get through them all: in random
    // order, those it checks are spread over the whole run (the replay
    // starts again from the beginning for a cut before where it is).
    if (m_options.minutes > 0) std::shuffle(cuts.begin(), cuts.end(), m_random);
    return cuts;
}

void PowerCutSoak::putDisk(const std::vector<DiskItem>& items) {
    for (const std::string& folder : folders()) {
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    for (const DiskItem& item : items) {
        if (item.folder)
            fs::create_directories(item.path);
        else
            writeFile(item.path, item.bytes);
    }
}

// Every file saved by a rename into place holds one of its versions, not
// older than the last one the program went on from.
void PowerCutSoak::checkSaved(size_t cut, Findings& found) {
    std::set<std::string> paths;
    for (const auto& [path, versions] : m_versions)
        if (!versions.empty() && versions.front().at < cut) paths.insert(path);
    for (const std::string& folder : folders())
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file()) paths.insert(entry.path().string());
    for (const std::string& path : paths) {
        const std::string name = nameOf(path);
        if (isTemporaryName(name) || isChapterFileName(name)) continue;
        std::vector<const SavedVersion*> allowed;
        bool absentAllowed = true;
        for (const SavedVersion& v : m_versions[path]) {
            if (v.at >= cut) break;
            if (v.reliedOnFrom < cut) {
                allowed.clear();
                absentAllowed = false;
            }
            allowed.push_back(&v);
        }
        const bool present = fs::exists(path);
        const std::string bytes = present ? readFile(path) : std::string();
        bool fits = !present && absentAllowed;
        for (const SavedVersion* v : allowed)
            if (v->present ? present && v->bytes == bytes : !present) fits = true;
        if (fits) continue;
        if (m_versions[path].empty() || m_versions[path].front().at >= cut) {
            found.add("a file the program never saved", path + " (" + describe(bytes) + ")");
        } else if (!present) {
            found.add("a saved file is gone", path);
        } else {
            bool older = false;
            for (const SavedVersion& v : m_versions[path])
                if (v.at < cut && v.present && v.bytes == bytes) older = true;
            found.add(older ? "a saved file went back to an older version"
                            : "a saved file holds none of its versions",
                      path + " (" + describe(bytes) + ")");
        }
    }
}

// Chapters marked done are there with their text; a complete task has its
// archive and its book.
void PowerCutSoak::checkTasks(Findings& found) {
    useDataFolder(wxString::FromUTF8(dataFolder().c_str()));
    for (const std::string& name : namesIn(dataFolder())) {
        int id = 0;
        char tail[8] = {};
        if (std::sscanf(name.c_str(), "%5d.cf%1s", &id, tail) != 2 || name.size() != 9) continue;
        CTask task(id);
        if (task.stage == STAGE_COMPLETE) {
            const std::string archive = std::string(task.archivePath().utf8_str());
            if (!ChapterArchive(task.archivePath()).isOpen())
                found.add("a complete task without its archive", archive);
            const std::string txt =
                booksFolder() + "/" + std::string(task.bookFileName(".txt").utf8_str());
            const std::string epub =
                booksFolder() + "/" + std::string(task.bookFileName(".epub").utf8_str());
            if (!fs::exists(txt) && !fs::exists(epub))
                found.add("a complete task without its book", name);
            continue;
        }
        for (size_t n = 0; n < task.chapters->size(); ++n) {
            if (!(*task.chapters)[n].done) continue;
            const std::string path =
                std::string(task.chapterFilePath(static_cast<int>(n)).utf8_str());
            bool saved = false;
            const bool present = fs::exists(path);
            const std::string bytes = present ? readFile(path) : std::string();
            for (const SavedVersion& v : m_versions[path])
                if (v.present && present && v.bytes == bytes) saved = true;
            if (!saved)
                found.add("a chapter marked done is not on disk with its text",
                          path + (present ? " (" + describe(bytes) + ")" : " (gone)"));
        }
    }
}

// The run goes on from the command the cut fell in.
void PowerCutSoak::goOn(int fromStep, Findings& found) {
    for (size_t k = static_cast<size_t>(std::max(fromStep, 0)); k < m_steps.size(); ++k) {
        std::string why;
        if (!runStep(m_steps[k], false, why)) {
            found.add("a command failed after the power cut", why);
            return;
        }
    }
}

// Every book equals the uninterrupted run's, every task complete with the
// same chapters and archive, nothing left behind.
void PowerCutSoak::checkFinal(Findings& found) {
    const std::string refData = m_reference + "/data", refBooks = m_reference + "/books";
    std::vector<std::string> data;
    for (const std::string& name : namesIn(dataFolder()))
        if (name != DataFolderLock::FileName) data.push_back(name);
    std::vector<std::string> expected = namesIn(refData);
    expected.erase(std::remove(expected.begin(), expected.end(), DataFolderLock::FileName),
                   expected.end());
    if (data != expected) {
        std::string left, missing;
        for (const std::string& n : data)
            if (!std::binary_search(expected.begin(), expected.end(), n)) left += " " + n;
        for (const std::string& n : expected)
            if (!std::binary_search(data.begin(), data.end(), n)) missing += " " + n;
        found.add("the data folder differs from the uninterrupted run's",
                  "left:" + left + "; missing:" + missing);
    }
    if (namesIn(booksFolder()) != namesIn(refBooks))
        found.add("the books differ from the uninterrupted run's", "other files");
    for (const std::string& name : namesIn(refBooks)) {
        const std::string book = booksFolder() + "/" + name;
        if (fs::exists(book) && !sameBook(book, refBooks + "/" + name))
            found.add("a book differs from the uninterrupted run's", name);
    }
    for (int id : indexedTasks(refData)) {
        useDataFolder(wxString::FromUTF8(refData.c_str()));
        CTask reference(id);
        useDataFolder(wxString::FromUTF8(dataFolder().c_str()));
        CTask task(id);
        const std::string name = std::to_string(id);
        if (task.stage != STAGE_COMPLETE || task.chapters->size() != reference.chapters->size())
            found.add("a task is not complete as in the uninterrupted run", name);
        const std::string zip = wxString::Format("/%05d.zip", id).ToStdString();
        if (archived(dataFolder() + zip) != archived(refData + zip))
            found.add("an archive differs from the uninterrupted run's", name);
    }
}

void PowerCutSoak::tally(const Findings& found, size_t cut, const std::string& fate) {
    ++m_disks;
    if (found.empty()) return;
    ++m_brokenDisks;
    std::set<std::string> kinds;
    for (const auto& [kind, detail] : found.list) kinds.insert(kind);
    for (const std::string& kind : kinds) {
        ++m_byKind[kind];
        if (m_example.count(kind) != 0) continue;
        for (const auto& [k, detail] : found.list)
            if (k == kind) {
                m_example[kind] =
                    detail + " (cut before call " + std::to_string(cut) + ", " + fate + ")";
                break;
            }
    }
}

bool PowerCutSoak::overTime() const {
    return m_options.minutes > 0 &&
           Clock::now() - m_began > std::chrono::duration<double>(m_options.minutes * 60);
}

bool PowerCutSoak::check(int run) {
    std::string why;
    if (!recorderSawTheRun(why)) {
        std::printf("FAIL: run %d: %s\n", run, why.c_str());
        return false;
    }
    if (!DiskReplay::savedVersions(m_records, folders(), m_versions, why)) {
        std::printf("FAIL: run %d: %s\n", run, why.c_str());
        return false;
    }
    keepReference();
    const std::vector<size_t> cuts = cutPoints();
    std::printf("run %d: %zu calls recorded, %zu cut points\n", run, m_records.size(), cuts.size());
    std::fflush(stdout);
    m_records_total += static_cast<int>(m_records.size());
    auto replay = std::make_unique<DiskReplay>(m_records, folders());
    const CutFate fates[] = {CutFate::AllLost, CutFate::Random, CutFate::NamesKeptDataLost};
    const char* const fateNames[] = {"every unsynced change lost", "unsynced changes at random",
                                     "names kept, unsynced data lost"};
    for (size_t cut : cuts) {
        if (overTime()) {
            m_stoppedForTime = true;
            break;
        }
        if (cut < replay->position()) replay = std::make_unique<DiskReplay>(m_records, folders());
        if (!replay->replayTo(cut)) {
            std::printf("FAIL: run %d: the replay: %s\n", run, replay->error().c_str());
            return false;
        }
        ++m_cutPoints;
        m_unsyncedWrites += replay->unsyncedWrites();
        m_unsyncedNames += replay->unsyncedNames();
        for (int d = 0; d < m_options.disks; ++d) {
            const int pick = d < 3 ? d : 1;
            putDisk(replay->disk(fates[pick], m_random));
            Findings found;
            checkSaved(cut, found);
            checkTasks(found);
            goOn(replay->step(), found);
            checkFinal(found);
            tally(found, cut, fateNames[pick]);
        }
        std::printf("  cut before call %zu (command %d): %d disks so far, %d broke a rule\n", cut,
                    replay->step(), m_disks, m_brokenDisks);
        std::fflush(stdout);
    }
    return true;
}

int PowerCutSoak::run(const std::string& work) {
    m_work = work;
    m_began = Clock::now();
    m_before.start();
    changeSites();
    m_after.start();
    bool ok = true;
    for (int run = 1; run <= m_options.runs && ok && !overTime(); ++run) {
        ok = record(run) && check(run);
        if (ok && !m_options.keep) fs::remove_all(m_work + "/run-" + std::to_string(run));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - m_began).count();
    std::printf(
        "power-cut soak%s: %d calls recorded, %d cut points, %d disks checked, %d broke a rule "
        "(%.0f unsynced writes and %.0f unsynced name changes a cut point on average)%s, %.0f s\n",
        m_options.dropSyncs ? " (syncs dropped)" : "", m_records_total, m_cutPoints, m_disks,
        m_brokenDisks, m_cutPoints ? double(m_unsyncedWrites) / m_cutPoints : 0.0,
        m_cutPoints ? double(m_unsyncedNames) / m_cutPoints : 0.0,
        m_stoppedForTime ? " (stopped at the time limit)" : "", seconds);
    for (const auto& [kind, count] : m_byKind)
        std::printf("  %d disks: %s, e.g. %s\n", count, kind.c_str(), m_example[kind].c_str());
    m_before.stop();
    m_after.stop();
    return ok && (m_brokenDisks == 0 || m_options.dropSyncs) ? 0 : 1;
}

// ---- the log, readable ----

int dump(const std::string& path) {
    std::vector<Record> records;
    std::string error;
    if (!powercut::readLog(path, records, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const char* const names[] = {"?",     "open",        "write",  "truncate", "mkdir",
                                 "rmdir", "unlink",      "rename", "sync",     "sync-all",
                                 "close", "unsupported", "step"};
    for (size_t k = 0; k < records.size(); ++k) {
        const Record& r = records[k];
        const size_t call = static_cast<size_t>(r.call);
        std::printf("%6zu %6d/%-6d %-11s fd %-3d flags %-6x offset %-8lld %s%s%s bytes %zu\n", k,
                    r.pid, r.tid, call < 13 ? names[call] : "?", r.fd, r.flags,
                    static_cast<long long>(r.offset), r.path.c_str(),
                    r.otherPath.empty() ? "" : " -> ", r.otherPath.c_str(), r.data.size());
    }
    return 0;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const std::string value = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--drop-syncs") {
            o.dropSyncs = true;
            continue;
        }
        if (arg == "--keep") {
            o.keep = true;
            continue;
        }
        ++i;
        if (arg == "--cli")
            o.cli = value;
        else if (arg == "--window")
            o.window = value;
        else if (arg == "--recorder")
            o.recorder = value;
        else if (arg == "--dump")
            o.dump = value;
        else if (arg == "--runs")
            o.runs = std::atoi(value.c_str());
        else if (arg == "--seed")
            o.seed = std::strtoull(value.c_str(), nullptr, 10);
        else if (arg == "--sync-cuts")
            o.syncCuts = value == "all" ? -1 : std::atoi(value.c_str());
        else if (arg == "--cuts")
            o.cuts = std::atoi(value.c_str());
        else if (arg == "--disks")
            o.disks = std::atoi(value.c_str());
        else if (arg == "--minutes")
            o.minutes = std::atof(value.c_str());
        else if (arg == "--chapters")
            o.chapters = std::atoi(value.c_str());
        else
            o.cli.clear();  // unknown: usage
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    if (!options.dump.empty()) return dump(options.dump);
    if (options.cli.empty() || options.recorder.empty() || options.runs < 1 || options.disks < 1 ||
        options.chapters < 4) {
        std::fprintf(stderr,
                     "usage: tomeferry-powercut --cli PATH --recorder PATH [--window PATH] "
                     "[--runs N] [--seed N] [--sync-cuts N|all] [--cuts N] [--disks N] "
                     "[--minutes M] [--chapters N] [--drop-syncs] [--keep]\n"
                     "       tomeferry-powercut --dump LOG\n");
        return 2;
    }
    const std::string work =
        (fs::temp_directory_path() / ("tomeferry-powercut-" + std::to_string(getpid()))).string();
    fs::create_directories(work);
    int rc;
    {
        wxInitializer init;
        rc = PowerCutSoak(options).run(work);
    }
    if (rc == 0 && !options.keep)
        fs::remove_all(work);
    else
        std::printf("the soak's folders are kept in %s\n", work.c_str());
    return rc;
}
