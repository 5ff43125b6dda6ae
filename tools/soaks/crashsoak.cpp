// Crash soak: the window program downloads six books from the simulated
// sites (three into TXT books, then three into EPUB books; all five sites)
// while this driver kills it with SIGKILL at random moments and starts it
// again over the same data folder, until every book is complete. Then the
// books go on: the sites' indexes change (new chapters in every book; in
// some one chapter gone, one retitled or moved, the last one rewritten), the
// program is set to check its complete books at every start, and it is
// killed the same way until every book equals a fresh download of the
// indexes of today.
//
// The kills fall at random times, in the middle of a write in the data
// folder (chapter files, task files, archives, the index, the settings), in
// the middle of a book being written, and while the program closes after a
// termination signal (when it saves the history into the settings file).
// After every kill the data folder is read back: the settings, the index and
// every task file must be whole, every chapter marked done must be on disk
// with its text, and every complete task's archive must list the task's
// chapters with their texts. While books are brought up to date, each task
// must be wholly old or wholly new: its task file, its archive and its books
// (a new archive may wait beside the old one for the next start to finish).
// At the end every book must equal what an uninterrupted run of the same
// program made of the same indexes (TXT byte for byte, and as
// simExpectedTxtBook says; EPUB entry by entry but for its random
// identifier, which an update keeps), pass epubcheck, and the data folder
// must hold only the settings, the index, the lock file and each task's file
// and archive.
//
//   tomeferry-crashsoak --program PATH [--rounds N] [--seed N]
//                       [--chapters N] [--latency-ms N] [--keep]
//
// Needs a display (scripts/soak-crash runs it under xvfb-run). Exits 0 when
// every round held, 1 otherwise (the reasons are printed).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <wx/init.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include "simsites/simexpected.h"
#include "simsites/simsites.h"
#include "store/chapterarchive.h"
#include "store/datafolderlock.h"
#include "store/settings.h"
#include "store/textfile.h"
#include "tasks/ctask.h"
#include "tasks/tasklist.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
    std::string program;
    int rounds = 50;
    uint64_t seed = 1;
    // Short books: the kills fall on the writes of whole books and tasks as
    // often as on chapter files, and a round takes seconds.
    int chapters = 12;
    int latencyMs = 20;
    bool keep = false;
};

// One book of the soak: a site (registry key and simulated-site name), a
// generated book without paid chapters, and the format of its book.
struct Book {
    const char* key;
    const char* simName;
    int bookId;
    long format;  // SaveFormat: 0 TXT, 1 EPUB
};
const Book Books[] = {
    {"yisou.com", "yisou", SimCatalogue::FirstBookId + 0, 0},
    {"qidian.com", "qidian", SimCatalogue::FirstBookId + 1, 0},
    {"baishuku.com", "baishuku", SimCatalogue::FirstBookId + 2, 0},
    {"99Reader", "99reader", SimCatalogue::FirstBookId + 4, 1},
    {"17k.com", "17k", SimCatalogue::FirstBookId + 5, 1},
    {"qidian.com", "qidian", SimCatalogue::FirstBookId + 6, 1},
};
constexpr int BookCount = sizeof Books / sizeof Books[0];
constexpr long TaskCountSetting = 3;
constexpr int MaxLaunchesPerPhase = 400;
// How late an update's kills come at the latest, after the start: a check
// of every book is done within it.
constexpr int UpdateKillWindowMs = 2500;
const char* const EpubcheckJar = "/usr/share/java/epubcheck.jar";

std::vector<std::string> Failures;

void fail(const std::string& what) {
    std::printf("FAIL: %s\n", what.c_str());
    std::fflush(stdout);
    Failures.push_back(what);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string utf8(const wxString& text) { return std::string(text.utf8_str()); }

bool isTemporaryName(const std::string& name) {
    return name.rfind(".tomeferry-", 0) == 0 && name.size() > 4 &&
           name.compare(name.size() - 4, 4, ".tmp") == 0;
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---- EPUB entries ----

using ZipEntries = std::vector<std::pair<std::string, std::string>>;

// Every entry's name and data; the book's random identifier replaced by
// "UUID" everywhere, so that two books of the same text compare equal. The
// identifier goes into `identifier` when asked for.
ZipEntries epubEntries(const std::string& path, std::string* identifier = nullptr) {
    ZipEntries entries;
    wxFFileInputStream file(wxString::FromUTF8(path));
    if (!file.IsOk()) return entries;
    wxZipInputStream zip(file);
    std::unique_ptr<wxZipEntry> entry;
    while (entry.reset(zip.GetNextEntry()), entry) {
        std::string data;
        char buffer[16384];
        while (zip.Read(buffer, sizeof buffer).LastRead() > 0) data.append(buffer, zip.LastRead());
        if (!zip.Eof()) data += "\n[entry does not match its checksum]";
        entries.emplace_back(utf8(entry->GetName(wxPATH_UNIX)), data);
    }
    std::string found;
    for (const auto& [name, data] : entries) {
        const std::string before = "opf:scheme=\"uuid\">";
        size_t at = name == "content.opf" ? data.find(before) : std::string::npos;
        if (at != std::string::npos)
            found = data.substr(at + before.size(), data.find('<', at) - at - before.size());
    }
    if (identifier != nullptr) *identifier = found;
    if (found.empty()) return entries;
    for (auto& [name, data] : entries)
        for (size_t at; (at = data.find(found)) != std::string::npos;)
            data.replace(at, found.size(), "UUID");
    return entries;
}

bool epubcheckPasses(const std::string& path, std::string& report) {
    const std::string out = path + ".epubcheck";
    // A short-lived JVM: no optimising compiler, the simplest collector.
    const std::string command = "java -XX:TieredStopAtLevel=1 -XX:+UseSerialGC -jar " +
                                std::string(EpubcheckJar) + " '" + path + "' >'" + out + "' 2>&1";
    const int status = std::system(command.c_str());
    report = readFile(out);
    std::filesystem::remove(out);
    return status == 0;
}

// Runs epubcheck on copies of the books in the background: a run takes
// seconds, most of a round's time if the rounds waited for it.
class EpubcheckQueue {
public:
    explicit EpubcheckQueue(const std::string& folder) : m_folder(folder) {
        std::filesystem::create_directories(folder);
        m_worker = std::thread([this] { work(); });
    }
    ~EpubcheckQueue() { finish(); }
    EpubcheckQueue(const EpubcheckQueue&) = delete;
    EpubcheckQueue& operator=(const EpubcheckQueue&) = delete;

    // Checks a copy of the book; `what` names it in a failure.
    void add(const std::string& book, const std::string& what) {
        const std::string copy = m_folder + "/" + std::to_string(m_added++) + ".epub";
        std::filesystem::copy_file(book, copy);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_waiting.emplace_back(copy, what);
        m_wake.notify_one();
    }
    // Waits for every check; returns the failures.
    std::vector<std::string> finish() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_closing = true;
            m_wake.notify_one();
        }
        if (m_worker.joinable()) m_worker.join();
        return m_failures;
    }
    int checked() const { return m_checked; }

private:
    void work() {
        for (;;) {
            std::pair<std::string, std::string> next;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_wake.wait(lock, [this] { return m_closing || !m_waiting.empty(); });
                if (m_waiting.empty()) return;
                next = m_waiting.front();
                m_waiting.pop_front();
            }
            std::string report;
            const bool passed = epubcheckPasses(next.first, report);
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_checked;
            if (passed)
                std::filesystem::remove(next.first);
            else
                m_failures.push_back(next.second + ": epubcheck:\n" + report);
        }
    }

    std::string m_folder;
    int m_added = 0;
    std::thread m_worker;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::pair<std::string, std::string>> m_waiting;
    std::vector<std::string> m_failures;
    bool m_closing = false;
    int m_checked = 0;
};

// ---- the program under test ----

// The window program running as a child process with its own HOME.
class Program {
public:
    Program(const std::string& path, const std::string& home, const std::string& proxy,
            const std::string& log) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string var = *e;
            const std::string name = var.substr(0, var.find('='));
            if (name != "HOME" && name != "http_proxy" && name != "no_proxy" &&
                name != "NO_PROXY" && name != "TOMEFERRY_BACKOFF_UNIT_MS")
                env.push_back(var);
        }
        env.push_back("HOME=" + home);
        env.push_back("http_proxy=" + proxy);
        // A failed request (a slow answer on a busy machine) makes the
        // program wait before its next attempt; here the waits take
        // milliseconds instead of seconds, so that no round stalls on one.
        env.push_back("TOMEFERRY_BACKOFF_UNIT_MS=1");
        std::vector<char*> envp;
        for (std::string& var : env) envp.push_back(&var[0]);
        envp.push_back(nullptr);
        std::string program = path;
        char* argv[] = {&program[0], nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&m_pid, path.c_str(), &actions, nullptr, argv, envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Program() {
        if (running()) {
            ::kill(m_pid, SIGKILL);
            waitpid(m_pid, &m_status, 0);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool started() const { return m_pid > 0; }
    bool running() const { return m_pid > 0 && !m_ended; }
    // True once the process has ended (its status is then kept).
    bool ended() {
        if (m_ended) return true;
        if (m_pid > 0 && waitpid(m_pid, &m_status, WNOHANG) == m_pid) m_ended = true;
        return m_ended;
    }
    void signal(int number) {
        if (running()) ::kill(m_pid, number);
    }
    // Whether the program's main thread holds SIGTERM back (or catches it):
    // past that point a termination closes it; before it (the loader, the
    // libraries' initialisers, slow on a busy machine) the signal's default
    // action ends it.
    bool holdsTermination() const {
        if (!running()) return false;
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        const unsigned long long bit = 1ULL << (SIGTERM - 1);
        for (std::string line; std::getline(status, line);) {
            if (line.compare(0, 7, "SigBlk:") != 0 && line.compare(0, 7, "SigCgt:") != 0) continue;
            if (std::stoull(line.substr(7), nullptr, 16) & bit) return true;
        }
        return false;
    }
    // Kills the program and waits for it; false when it had already ended.
    bool killNow() {
        if (ended()) return false;
        ::kill(m_pid, SIGKILL);
        waitpid(m_pid, &m_status, 0);
        m_ended = true;
        return WIFSIGNALED(m_status) && WTERMSIG(m_status) == SIGKILL;
    }
    // Waits up to `limit` for the program to end.
    bool waitForEnd(std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (!ended()) {
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }
    bool exitedCleanly() const {
        return m_ended && WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0;
    }
    bool diedOf(int signal) const {
        return m_ended && WIFSIGNALED(m_status) && WTERMSIG(m_status) == signal;
    }
    // Every thread's stack of a program that hangs, when gdb is there.
    std::string backtraces() const {
        if (!running() || std::system("command -v gdb >/dev/null 2>&1") != 0) return "";
        const std::string command =
            "gdb -p " + std::to_string(m_pid) + " -batch -ex 'thread apply all bt' 2>&1";
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
            pclose(pipe);
        }
        return out;
    }
    std::string statusText() const {
        if (!m_ended) return "still running";
        if (WIFEXITED(m_status)) return "exit status " + std::to_string(WEXITSTATUS(m_status));
        if (WIFSIGNALED(m_status)) return std::string("signal ") + strsignal(WTERMSIG(m_status));
        return "status " + std::to_string(m_status);
    }

private:
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_ended = false;
};

// Temporary files created in the data folder and the books folder, as the
// kernel reports them.
class WriteWatch {
public:
    WriteWatch(const std::string& dataFolder, const std::string& booksFolder)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        m_dataWatch = inotify_add_watch(m_fd, dataFolder.c_str(), IN_CREATE);
        m_booksWatch = inotify_add_watch(m_fd, booksFolder.c_str(), IN_CREATE);
    }
    ~WriteWatch() {
        if (m_fd >= 0) close(m_fd);
    }
    WriteWatch(const WriteWatch&) = delete;
    WriteWatch& operator=(const WriteWatch&) = delete;

    bool ok() const { return m_fd >= 0 && m_dataWatch >= 0 && m_booksWatch >= 0; }

    // Waits up to `ms` for events and counts the temporary files created.
    void wait(int ms) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return;
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t n; (n = read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0 && isTemporaryName(event->name)) {
                    if (event->wd == m_dataWatch) ++dataWrites;
                    if (event->wd == m_booksWatch) ++bookWrites;
                }
                at += sizeof(inotify_event) + event->len;
            }
        }
    }

    int dataWrites = 0;
    int bookWrites = 0;

private:
    int m_fd;
    int m_dataWatch = -1;
    int m_booksWatch = -1;
};

// ---- the soak ----

enum class KillKind { None, Timed, AtDataWrite, AtBookWrite, DuringClose, Idle };
const char* kindName(KillKind kind) {
    switch (kind) {
        case KillKind::None:
            return "none";
        case KillKind::Timed:
            return "at a random time";
        case KillKind::AtDataWrite:
            return "at a write in the data folder";
        case KillKind::AtBookWrite:
            return "at a book write";
        case KillKind::DuringClose:
            return "while closing";
        case KillKind::Idle:
            return "idle (the planned write never came)";
    }
    return "?";
}

struct KillPlan {
    KillKind kind = KillKind::None;
    std::chrono::milliseconds delay{0};  // Timed: kill; DuringClose: SIGTERM
    int writes = 0;  // AtDataWrite: the nth; DuringClose: the nth after SIGTERM (0: none)
    std::chrono::milliseconds afterClose{0};  // DuringClose: kill at the latest
};

enum class Ending {
    PhaseComplete,
    Killed,
    ClosedEarly,      // a close ran to its end before the kill came
    TerminatedEarly,  // SIGTERM came before the program had set up its handler
    Failed,
};

struct Stats {
    int launches = 0;
    int updateLaunches = 0;    // of the launches, those that brought books up to date
    int kills = 0;             // while downloading
    int updateKills = 0;       // while bringing books up to date
    int pendingAfterKill = 0;  // update kills that left a new archive for the next start
    int closedEarly = 0;
    int terminatedEarly = 0;
    std::map<std::string, int> killsByKind;
    std::map<std::string, int> updateKillsByKind;
    std::map<std::string, int> cutWrites;  // temporary files left by kills, by what they held
    int longestRound = 0;                  // launches
};

// A task's chapter list as its task file holds it: title and address.
using ChapterRefs = std::vector<std::pair<std::string, std::string>>;

ChapterRefs chapterRefs(const CTask& task) {
    ChapterRefs refs;
    for (const ChapterEntry& e : *task.chapters) refs.emplace_back(e.title, e.url);
    return refs;
}

// What a download of the sites' indexes as they stand at one moment makes
// of each book (indexed like Books): its TXT book, its EPUB book's entries,
// its task's chapter list and the chapter texts its archive keeps.
struct Expected {
    std::string txt[BookCount];
    ZipEntries epub[BookCount];
    ChapterRefs chapters[BookCount];  // empty until a run has made them
    std::vector<std::string> texts[BookCount];
};

// Why the archive at `path` is not whole or holds other chapters or texts
// than these; empty when it holds exactly these.
std::string archiveFault(const wxString& path, const ChapterRefs& chapters,
                         const std::vector<std::string>& texts) {
    ChapterArchive archive(path);
    if (!archive.isOpen()) return "does not open";
    ChapterRefs listed;
    for (const ArchivedChapter& c : archive.chapters()) listed.emplace_back(c.title, c.url);
    if (listed != chapters)
        return "lists " + std::to_string(listed.size()) + " chapters, not the " +
               std::to_string(chapters.size()) + " expected";
    std::string text;
    for (size_t n = 0; n < listed.size(); ++n) {
        if (!archive.chapters()[n].hasText || !archive.text(n, text))
            return "has no text for chapter " + std::to_string(n + 1);
        if (n >= texts.size() || text != texts[n])
            return "holds another text for chapter " + std::to_string(n + 1);
    }
    return "";
}

class CrashSoak {
public:
    explicit CrashSoak(const Options& options)
        : m_options(options),
          m_sites(SimCatalogueOptions{options.seed, 8, options.chapters}),
          m_random(options.seed) {}

    int run(const std::string& work);

private:
    struct Round {
        std::string home;
        bool kills = false;
        std::vector<int> taskIds;   // task id of Books[k], for the books added so far
        std::vector<long> formats;  // the format Books[k] was downloaded into
        long lastId = 0;
        long format = 0;            // SaveFormat in the settings file
        bool checkUpdates = false;  // CheckUpdatesAtStart in the settings file
        bool updating = false;      // the starts bring complete books up to date
        int launches = 0;
        int updateKills = 0;        // kills since the books began to be brought up to date
        int updateKillsWanted = 0;  // before then no start is closed when the books are new
    };
    // A book file while its task is brought up to date.
    enum class Held { Absent, Old, New, Neither };
    static const char* heldName(Held held) {
        const char* const names[] = {"absent", "the old one", "the new one", "neither old nor new"};
        return names[static_cast<int>(held)];
    }

    std::string dataFolder(const Round& r) const { return r.home + "/.Tomeferry"; }
    std::string booksFolder(const Round& r) const { return r.home + "/books"; }
    std::string bookPath(const Round& r, int k, long format) const;

    void useHome(const Round& r) const;
    void saveRoundSettings(const Round& r) const;
    void addPhase(Round& r, long format, bool everyBook);
    bool runPhase(Round& r);
    bool runPhaseShowingLog(Round& r);
    KillPlan choosePlan(bool updating);
    Ending watch(Round& r, Program& program, const KillPlan& plan, bool closeWhenComplete,
                 KillKind& killedAs);
    bool phaseComplete(const Round& r) const;
    bool updateComplete(const Round& r) const;
    void countCutWrites(const Round& r);
    void inspect(const Round& r, const std::string& when);
    void inspectTask(const Round& r, int k, const std::string& when);
    void inspectUpdatedTask(const Round& r, int k, const std::string& when);
    Held whichBook(const Round& r, int k, long format, std::string* identifier) const;
    void checkLeftovers(const Round& r, const std::vector<std::string>& books);
    void checkFinishedRound(const Round& r);
    void checkUpdatedRound(const Round& r);
    bool makeReference(const std::string& home);
    void editIndexes(int round);
    bool runUpdates(Round& r, int round);
    bool runRound(Round& r, int round);

    int ms(int from, int to) { return std::uniform_int_distribution<int>(from, to)(m_random); }

    Options m_options;
    std::string m_work;
    SimSites m_sites;
    std::unique_ptr<EpubcheckQueue> m_epubcheck;
    std::mt19937_64 m_random;
    Stats m_stats;
    // What a fresh download of the indexes of today makes (the last
    // uninterrupted run, and the sites' texts), and of the indexes before
    // the round's edits while its books are brought up to date.
    Expected m_expected;
    Expected m_before;
    // Each task's EPUB identifier as its archive held it before the update.
    std::vector<std::string> m_identifiers;
};

std::string CrashSoak::bookPath(const Round& r, int k, long format) const {
    useHome(r);
    CTask task(r.taskIds[k]);
    return booksFolder(r) + "/" + utf8(task.bookFileName(format == 0 ? ".txt" : ".epub"));
}

// The core's file locations follow HOME; the driver reads the round's files
// through them.
void CrashSoak::useHome(const Round& r) const {
    setenv("HOME", r.home.c_str(), 1);
    resetDataFolder();
    SettingsFile = defaultSettingsFile();
}

// The settings as the user leaves them for the next starts, written while
// the program is not running.
void CrashSoak::saveRoundSettings(const Round& r) const {
    useHome(r);
    loadSettings();
    SaveTo = wxString::FromUTF8(booksFolder(r));
    SaveFormat = r.format;
    TaskCount = TaskCountSetting;
    AutoClean = false;
    CheckUpdatesAtStart = r.checkUpdates;
    if (!saveSettings()) fail(r.home + ": cannot write the settings file");
}

// What the user does before a phase: adds the phase's books (those of the
// format, or every book) to the list and chooses the format, with the
// program closed.
void CrashSoak::addPhase(Round& r, long format, bool everyBook) {
    useHome(r);
    lastTaskId = 0;
    TaskList list;
    for (int k = 0; k < BookCount; ++k) {
        if (!everyBook && Books[k].format != format) continue;
        const SimBook book = *m_sites.catalogue().book(Books[k].bookId);
        CTask* task = new CTask(Books[k].key, wxString::FromUTF8(book.title),
                                wxString::FromUTF8(m_sites.bookUrl(Books[k].simName, book.id)),
                                wxString::FromUTF8(book.author), wxString::FromUTF8(book.size));
        list.append(task);
        r.taskIds.push_back(task->id);
        r.formats.push_back(format);
    }
    list.saveIndex();
    r.lastId = lastTaskId;
    r.format = format;
    r.checkUpdates = false;
    saveRoundSettings(r);
}

KillPlan CrashSoak::choosePlan(bool updating) {
    // The writes to kill at are drawn from about as many as a start makes:
    // a download writes a chapter file for each chapter and its task file
    // every few chapters; a check writes the chapters it fetches, a new
    // archive and the task file of every book. A check is done in moments,
    // so its kills come sooner.
    const int writes = updating ? 8 * BookCount : std::max(20, 5 * m_options.chapters / 2);
    const int latest = updating ? UpdateKillWindowMs : 4000;
    KillPlan plan;
    const int pick = ms(0, 99);
    if (pick < 35) {
        plan.kind = KillKind::Timed;
        plan.delay = std::chrono::milliseconds(ms(150, latest));
    } else if (pick < 65) {
        plan.kind = KillKind::AtDataWrite;
        plan.writes = ms(1, writes);
    } else if (pick < 80) {
        plan.kind = KillKind::AtBookWrite;
    } else {
        plan.kind = KillKind::DuringClose;
        plan.delay = std::chrono::milliseconds(ms(300, std::min(latest, 3000)));
        plan.writes = ms(0, 6);  // 0: only the time ends the close
        plan.afterClose = std::chrono::milliseconds(ms(0, 2500));
    }
    return plan;
}

bool CrashSoak::phaseComplete(const Round& r) const {
    useHome(r);
    for (size_t k = 0; k < r.taskIds.size(); ++k) {
        CTask task(r.taskIds[k]);
        if (task.stage != STAGE_COMPLETE) return false;
        if (!std::filesystem::exists(bookPath(r, static_cast<int>(k), r.formats[k]))) return false;
    }
    return true;
}

// Every book brought up to date: each task file and each book in today's
// format as a fresh download of today's indexes makes them, and no new
// archive waiting for a start to finish it.
bool CrashSoak::updateComplete(const Round& r) const {
    useHome(r);
    for (size_t k = 0; k < r.taskIds.size(); ++k) {
        CTask task(r.taskIds[k]);
        if (task.stage != STAGE_COMPLETE || chapterRefs(task) != m_expected.chapters[k])
            return false;
        if (std::filesystem::exists(utf8(task.pendingArchivePath()))) return false;
        if (whichBook(r, static_cast<int>(k), r.format, nullptr) != Held::New) return false;
    }
    return true;
}

// Runs the program until the plan's kill, or until the phase is complete
// (then it is closed with a termination signal and must exit cleanly; not
// when closeWhenComplete is false: a plan whose write never comes then ends
// in a kill after a while).
Ending CrashSoak::watch(Round& r, Program& program, const KillPlan& plan, bool closeWhenComplete,
                        KillKind& killedAs) {
    WriteWatch writes(dataFolder(r), booksFolder(r));
    if (!writes.ok()) {
        fail("cannot watch the data and books folders");
        return Ending::Failed;
    }
    const auto start = Clock::now();
    auto killAt = Clock::time_point::max();
    if (plan.kind == KillKind::Timed) killAt = start + plan.delay;
    auto idleKillAt = Clock::time_point::max();
    if (!closeWhenComplete &&
        (plan.kind == KillKind::AtDataWrite || plan.kind == KillKind::AtBookWrite))
        idleKillAt = start + std::chrono::milliseconds(UpdateKillWindowMs);
    bool closing = false;
    int writesAtClose = 0;
    auto nextCompletionCheck = start;

    // How the program ended by itself after a termination signal: a clean
    // close, or (the signal came before its main() held signals back) the signal's
    // default action, which is as good as a kill.
    auto endedAfterSignal = [&]() {
        if (closing && program.exitedCleanly()) return Ending::ClosedEarly;
        if (closing && program.diedOf(SIGTERM)) return Ending::TerminatedEarly;
        fail("the program ended by itself: " + program.statusText());
        return Ending::Failed;
    };
    auto killed = [&](KillKind kind) {
        const bool byUs = program.killNow();
        if (!byUs) return endedAfterSignal();
        killedAs = kind;
        if (r.updating) {
            ++m_stats.updateKills;
            ++m_stats.updateKillsByKind[kindName(kind)];
            ++r.updateKills;
        } else {
            ++m_stats.kills;
            ++m_stats.killsByKind[kindName(kind)];
        }
        return Ending::Killed;
    };

    for (;;) {
        writes.wait(5);
        const auto now = Clock::now();
        if (program.ended()) return endedAfterSignal();
        switch (plan.kind) {
            case KillKind::AtDataWrite:
                if (writes.dataWrites >= plan.writes) return killed(plan.kind);
                break;
            case KillKind::AtBookWrite:
                if (writes.bookWrites > 0) return killed(plan.kind);
                break;
            case KillKind::DuringClose:
                if (!closing && now >= start + plan.delay) {
                    program.signal(SIGTERM);
                    closing = true;
                    writesAtClose = writes.dataWrites + writes.bookWrites;
                    killAt = now + plan.afterClose;
                }
                if (closing && plan.writes > 0 &&
                    writes.dataWrites + writes.bookWrites - writesAtClose >= plan.writes)
                    return killed(plan.kind);
                break;
            default:
                break;
        }
        if (now >= killAt) return killed(plan.kind);
        if (now >= idleKillAt) return killed(KillKind::Idle);
        // The close for a complete phase waits until the program is past
        // its first moments: before main() runs, a termination signal still
        // ends it with the signal's default action.
        if (closeWhenComplete && !closing && now >= nextCompletionCheck && now - start >= 1s &&
            program.holdsTermination()) {
            nextCompletionCheck = now + 100ms;
            if (r.updating ? updateComplete(r) : phaseComplete(r)) {
                program.signal(SIGTERM);
                if (!program.waitForEnd(60s)) {
                    fail("the program did not close within a minute of SIGTERM:\n" +
                         program.backtraces());
                    return Ending::Failed;
                }
                if (!program.exitedCleanly()) {
                    fail("the program did not close cleanly: " + program.statusText());
                    return Ending::Failed;
                }
                return Ending::PhaseComplete;
            }
        }
        if (now - start > 180s) {
            fail("the phase neither completed nor reached its kill in three minutes:\n" +
                 program.backtraces());
            return Ending::Failed;
        }
    }
}

// The temporary files a kill left, by what they held; the next start of the
// program removes them. Also counts the update kills that left a new archive
// for the next start to finish.
void CrashSoak::countCutWrites(const Round& r) {
    for (const std::string& name : namesIn(booksFolder(r)))
        if (isTemporaryName(name)) ++m_stats.cutWrites["book"];
    bool pending = false;
    for (const std::string& name : namesIn(dataFolder(r))) {
        const std::string newArchive = ".zip.new";
        if (name.size() > newArchive.size() &&
            name.compare(name.size() - newArchive.size(), newArchive.size(), newArchive) == 0)
            pending = true;
        if (!isTemporaryName(name)) continue;
        const std::string text = fromCrLf(readFile(dataFolder(r) + "/" + name));
        std::vector<std::string> lines;
        for (size_t from = 0; from < text.size();) {
            size_t end = std::min(text.find('\n', from), text.size());
            lines.push_back(text.substr(from, end - from));
            from = end + 1;
        }
        const bool numbers = !lines.empty() && std::all_of(lines.begin(), lines.end(), [](auto& l) {
            return !l.empty() && l.find_first_not_of("0123456789") == std::string::npos;
        });
        const bool taskFile =
            lines.size() > 2 && std::any_of(std::begin(Books), std::end(Books),
                                            [&](const Book& b) { return lines[2] == b.key; });
        const char* what = text.empty()                    ? "empty (cut before its first byte)"
                           : text.compare(0, 2, "PK") == 0 ? "archive"
                           : text[0] == '['                ? "settings"
                           : numbers                       ? "index"
                           : taskFile                      ? "task file"
                                                           : "chapter file";
        ++m_stats.cutWrites[what];
    }
    if (r.updating && pending) ++m_stats.pendingAfterKill;
}

// The data folder read back after a kill or a close: nothing half-written,
// nothing downloaded lost, no task half old and half new.
void CrashSoak::inspect(const Round& r, const std::string& when) {
    useHome(r);
    const size_t failuresBefore = Failures.size();
    if (!std::filesystem::exists(utf8(SettingsFile))) fail(when + ": the settings file is gone");
    loadSettings();
    if (SaveTo != wxString::FromUTF8(booksFolder(r)) || SaveFormat != r.format ||
        TaskCount != TaskCountSetting || AutoClean || CheckUpdatesAtStart != r.checkUpdates)
        fail(when + ": the settings file does not read back as saved:\n" +
             readFile(utf8(SettingsFile)));

    std::string index = std::to_string(r.lastId) + "\n" + std::to_string(r.taskIds.size()) + "\n";
    for (int id : r.taskIds) index += std::to_string(id) + "\n";
    if (readFile(dataFolder(r) + "/TMF.cfg") != toCrLf(index))
        fail(when + ": the index does not read back as saved:\n" +
             readFile(dataFolder(r) + "/TMF.cfg"));

    for (size_t k = 0; k < r.taskIds.size(); ++k) {
        if (r.updating)
            inspectUpdatedTask(r, static_cast<int>(k), when);
        else
            inspectTask(r, static_cast<int>(k), when);
    }
    if (Failures.size() > failuresBefore) std::printf("  (in %s)\n", r.home.c_str());
}

void CrashSoak::inspectTask(const Round& r, int k, const std::string& when) {
    const Book& book = Books[k];
    const SimBook sim = *m_sites.catalogue().book(book.bookId);
    const int id = r.taskIds[k];
    const std::string name = when + ": task " + std::to_string(id) + " (" + book.key + ")";
    CTask task(id);
    if (utf8(task.title) != sim.title || utf8(task.site) != book.key ||
        utf8(task.bookUrl) != m_sites.bookUrl(book.simName, book.bookId) || task.paused != 0) {
        fail(name + ": the task file does not read back as saved");
        return;
    }
    const ChapterRefs listed = chapterRefs(task);
    if (!listed.empty()) {
        if (static_cast<int>(listed.size()) != sim.chapterCount)
            fail(name + ": " + std::to_string(listed.size()) + " chapters instead of " +
                 std::to_string(sim.chapterCount));
        if (!m_expected.chapters[k].empty() && listed != m_expected.chapters[k])
            fail(name + ": the chapter list differs");
    }
    // Nothing checks for new chapters while books download.
    if (std::filesystem::exists(utf8(task.pendingArchivePath())))
        fail(name + ": a new archive waits beside the old one");
    // The archive is written whole before the book, so a task killed in
    // between has one too; its chapters are the task's.
    const bool archived = std::filesystem::exists(utf8(task.archivePath()));
    if (archived) {
        const std::string fault = archiveFault(task.archivePath(), listed, m_expected.texts[k]);
        if (!fault.empty()) fail(name + ": the archive " + fault);
    }
    if (task.stage == STAGE_COMPLETE) {
        if (!archived) fail(name + ": complete without its archive");
        if (!std::filesystem::exists(bookPath(r, k, r.formats[k])))
            fail(name + ": complete without its book");
        return;
    }
    for (size_t n = 0; n < task.chapters->size(); ++n) {
        if (!(*task.chapters)[n].done) continue;
        const std::string path = utf8(task.chapterFilePath(static_cast<int>(n)));
        if (!std::filesystem::exists(path)) {
            fail(name + ": chapter " + std::to_string(n + 1) +
                 " is marked done but its file is gone");
        } else if (readFile(path) != simExpectedChapterText(m_sites.catalogue(), book.key,
                                                            book.bookId, static_cast<int>(n) + 1)) {
            fail(name + ": chapter file " + std::to_string(n + 1) + " does not hold its text");
        }
    }
}

// Which book the file is: the one the task had before the update, the one
// a fresh download of today's indexes makes, or neither. An EPUB book's
// identifier goes into `identifier` when asked for.
CrashSoak::Held CrashSoak::whichBook(const Round& r, int k, long format,
                                     std::string* identifier) const {
    const std::string path = bookPath(r, k, format);
    if (!std::filesystem::exists(path)) return Held::Absent;
    // Only a book of the task's own format was there before.
    const bool heldBefore = format == r.formats[k];
    if (format == 0) {
        const std::string bytes = readFile(path);
        if (bytes == m_expected.txt[k]) return Held::New;
        return heldBefore && bytes == m_before.txt[k] ? Held::Old : Held::Neither;
    }
    const ZipEntries entries = epubEntries(path, identifier);
    if (entries == m_expected.epub[k]) return Held::New;
    return heldBefore && entries == m_before.epub[k] ? Held::Old : Held::Neither;
}

// A task while its book is brought up to date. Its task file, its archive
// and its book in today's format are all old or all new, but for the
// moments the order of the writes allows: the new archive is written beside
// the old one first, then the book, then the task file, and last the archive
// takes the old one's place; a start finishes a new archive it finds.
void CrashSoak::inspectUpdatedTask(const Round& r, int k, const std::string& when) {
    const Book& book = Books[k];
    const SimBook sim = *m_sites.catalogue().book(book.bookId);
    const int id = r.taskIds[k];
    const std::string name = when + ": task " + std::to_string(id) + " (" + book.key + ")";
    CTask task(id);
    if (utf8(task.title) != sim.title || utf8(task.site) != book.key ||
        utf8(task.bookUrl) != m_sites.bookUrl(book.simName, book.bookId) || task.paused != 0) {
        fail(name + ": the task file does not read back as saved");
        return;
    }
    if (task.stage != STAGE_COMPLETE) {
        fail(name + ": no longer complete (stage " + std::to_string(task.stage) + ")");
        return;
    }
    const ChapterRefs listed = chapterRefs(task);
    const bool isNew = listed == m_expected.chapters[k];
    if (!isNew && listed != m_before.chapters[k]) {
        fail(name + ": its chapter list (" + std::to_string(listed.size()) +
             " chapters) is neither the old one nor the new one");
        return;
    }
    const char* state = isNew ? "new" : "old";
    const Expected& now = isNew ? m_expected : m_before;
    const Expected& other = isNew ? m_before : m_expected;
    const bool pending = std::filesystem::exists(utf8(task.pendingArchivePath()));
    const std::string fault = archiveFault(task.archivePath(), now.chapters[k], now.texts[k]);
    if (!fault.empty()) {
        const bool isOther =
            archiveFault(task.archivePath(), other.chapters[k], other.texts[k]).empty();
        // A new task file over the old archive while the new one waits is
        // the last step's moment.
        if (isOther && !(isNew && pending))
            fail(name + ": a mix: the task file is " + state + ", its archive " +
                 (isNew ? "old" : "new"));
        else if (!isOther)
            fail(name + ": the archive " + fault);
    }
    if (pending) {
        const std::string pendingFault =
            archiveFault(task.pendingArchivePath(), m_expected.chapters[k], m_expected.texts[k]);
        if (!pendingFault.empty())
            fail(name + ": the new archive beside the old one " + pendingFault);
    }

    // The book in today's format is written after the new archive and
    // before the task file: new with an old task file only while the new
    // archive waits. A task whose book was of the other format had none.
    std::string identifier;
    const Held held = whichBook(r, k, r.format, &identifier);
    const bool heldBefore = r.formats[k] == r.format;
    const bool fits = held == Held::New      ? isNew || pending
                      : held == Held::Old    ? !isNew && heldBefore
                      : held == Held::Absent ? !isNew && !heldBefore
                                             : false;
    if (!fits)
        fail(name + ": its " + (r.format == 0 ? "TXT" : "EPUB") + " book is " + heldName(held) +
             " while its task file is " + state + (pending ? " and a new archive waits" : ""));
    // Readers know an EPUB book by its identifier: an update keeps the one
    // the task's archive had.
    if (r.format == 1 && held != Held::Absent && identifier != m_identifiers[k])
        fail(name + ": the EPUB book's identifier changed from " + m_identifiers[k] + " to " +
             identifier);
    // The book of the format the task was downloaded in stays as it was
    // when today's format is another.
    if (r.formats[k] != r.format && whichBook(r, k, r.formats[k], nullptr) != Held::Old)
        fail(name + ": the book it was downloaded into changed");
}

// The data folder holds the settings, the index, the lock file and each
// task's file and archive, nothing else; the books folder these books.
void CrashSoak::checkLeftovers(const Round& r, const std::vector<std::string>& books) {
    std::vector<std::string> expected = {"TMF.cfg", "TMF.ini", DataFolderLock::FileName};
    for (int id : r.taskIds) {
        expected.push_back(wxString::Format("%05d.cfg", id).ToStdString());
        expected.push_back(wxString::Format("%05d.zip", id).ToStdString());
    }
    std::sort(expected.begin(), expected.end());
    const std::vector<std::string> data = namesIn(dataFolder(r));
    if (data != expected) {
        std::string left, missing;
        for (const std::string& name : data)
            if (!std::binary_search(expected.begin(), expected.end(), name)) left += " " + name;
        for (const std::string& name : expected)
            if (!std::binary_search(data.begin(), data.end(), name)) missing += " " + name;
        if (!left.empty()) fail(r.home + ": left in the data folder:" + left);
        if (!missing.empty()) fail(r.home + ": missing from the data folder:" + missing);
    }
    std::vector<std::string> names;
    for (const std::string& path : books)
        names.push_back(std::filesystem::path(path).filename().string());
    std::sort(names.begin(), names.end());
    if (namesIn(booksFolder(r)) != names)
        fail(r.home + ": the books folder holds other files than the books");
}

// Every book as a fresh download of today's indexes makes it, epubcheck
// passes, and nothing left behind.
void CrashSoak::checkFinishedRound(const Round& r) {
    std::vector<std::string> books;
    for (int k = 0; k < BookCount; ++k) {
        const std::string path = bookPath(r, k, r.formats[k]);
        books.push_back(path);
        const std::string what =
            r.home + ": book " + std::to_string(k + 1) + " (" + Books[k].key + ")";
        if (r.formats[k] == 0) {
            if (readFile(path) != m_expected.txt[k])
                fail(what + " differs from a fresh download of the sites' indexes");
        } else {
            if (epubEntries(path) != m_expected.epub[k])
                fail(what + " differs from the uninterrupted one");
            m_epubcheck->add(path, what);
        }
    }
    checkLeftovers(r, books);
}

// Every book in today's format as a fresh download of today's indexes makes
// it (an EPUB book with the identifier it had), every task's file and
// archive new, the books of the other format as they were, epubcheck
// passes, and nothing left behind.
void CrashSoak::checkUpdatedRound(const Round& r) {
    useHome(r);
    std::vector<std::string> books;
    for (int k = 0; k < BookCount; ++k) {
        const std::string what = r.home + ": book " + std::to_string(k + 1) + " (" + Books[k].key +
                                 ") brought up to date";
        CTask task(r.taskIds[k]);
        if (chapterRefs(task) != m_expected.chapters[k])
            fail(what + ": its task file does not hold the chapters of today");
        const std::string fault =
            archiveFault(task.archivePath(), m_expected.chapters[k], m_expected.texts[k]);
        if (!fault.empty()) fail(what + ": its archive " + fault);
        std::string identifier;
        if (whichBook(r, k, r.format, &identifier) != Held::New)
            fail(what + " differs from a fresh download of today's indexes");
        if (r.format == 1 && identifier != m_identifiers[k])
            fail(what + ": its identifier changed");
        books.push_back(bookPath(r, k, r.format));
        if (r.format == 1) m_epubcheck->add(books.back(), what);
        if (r.formats[k] != r.format) books.push_back(bookPath(r, k, r.formats[k]));
    }
    checkLeftovers(r, books);
}

bool CrashSoak::runPhase(Round& r) {
    for (int launch = 0;; ++launch) {
        if (launch >= MaxLaunchesPerPhase) {
            fail("no progress after " + std::to_string(launch) + " starts");
            return false;
        }
        // A check is done in moments: a start that closed as soon as the
        // books were new would leave most kill plans unused, so the first
        // starts of an update end in their kill whatever they got to.
        const bool mustKill = r.updating && r.updateKills < r.updateKillsWanted;
        const KillPlan plan = r.kills ? choosePlan(r.updating) : KillPlan{};
        ++m_stats.launches;
        if (r.updating) ++m_stats.updateLaunches;
        ++r.launches;
        Program program(m_options.program, r.home, m_sites.proxyUrl(), r.home + "/program.log");
        if (!program.started()) {
            fail("cannot start " + m_options.program);
            return false;
        }
        KillKind killedAs = KillKind::None;
        const Ending ending = watch(r, program, plan, !mustKill, killedAs);
        switch (ending) {
            case Ending::Failed:
                return false;
            case Ending::PhaseComplete:
                inspect(r, "after the phase's last close");
                return Failures.empty();
            case Ending::ClosedEarly:
                ++m_stats.closedEarly;
                inspect(r, "after a close");
                break;
            case Ending::TerminatedEarly:
                ++m_stats.terminatedEarly;
                inspect(r, "after SIGTERM during start-up");
                break;
            case Ending::Killed:
                countCutWrites(r);
                inspect(r, std::string(r.updating ? "after an update kill " : "after a kill ") +
                               kindName(killedAs));
                break;
        }
        if (!Failures.empty()) return false;
    }
}

// runPhase, and on failure what the program printed last (a sanitizer's
// report, say).
bool CrashSoak::runPhaseShowingLog(Round& r) {
    if (runPhase(r)) return true;
    const std::string log = readFile(r.home + "/program.log");
    const size_t from = log.size() > 6000 ? log.size() - 6000 : 0;
    std::printf("---- the end of %s/program.log ----\n%s\n", r.home.c_str(),
                log.substr(from).c_str());
    return false;
}

// An uninterrupted run of the program over the sites' indexes as they stand
// now, every book into EPUB in one phase: what each download and each update
// of these indexes must make. A TXT book must be what simExpectedTxtBook
// says, which needs no run.
bool CrashSoak::makeReference(const std::string& home) {
    const SimCatalogue& catalogue = m_sites.catalogue();
    for (int k = 0; k < BookCount; ++k) {
        const Book& book = Books[k];
        m_expected.txt[k] = simExpectedTxtBook(catalogue, book.key, book.bookId);
        m_expected.epub[k].clear();
        m_expected.chapters[k].clear();
        m_expected.texts[k].clear();
        // The archive keeps the texts with line feeds as text mode reads them.
        for (int n = 1; n <= catalogue.book(book.bookId)->chapterCount; ++n)
            m_expected.texts[k].push_back(
                fromCrLf(simExpectedChapterText(catalogue, book.key, book.bookId, n)));
    }
    Round r;
    r.home = home;
    std::filesystem::remove_all(r.home);
    std::filesystem::create_directories(booksFolder(r));
    addPhase(r, 1, true);
    if (!runPhaseShowingLog(r)) return false;
    useHome(r);
    std::vector<std::string> books;
    for (int k = 0; k < BookCount; ++k) {
        books.push_back(bookPath(r, k, 1));
        m_expected.epub[k] = epubEntries(books.back());
        const size_t count = m_expected.texts[k].size();
        if (m_expected.epub[k].size() != 7 + count)
            fail("the uninterrupted run's EPUB book " + std::to_string(k + 1) +
                 " does not hold every chapter");
        m_expected.chapters[k] = chapterRefs(CTask(r.taskIds[k]));
        if (m_expected.chapters[k].size() != count)
            fail("the uninterrupted run's task " + std::to_string(k + 1) + " lists " +
                 std::to_string(m_expected.chapters[k].size()) + " chapters, not " +
                 std::to_string(count));
    }
    checkLeftovers(r, books);
    if (!Failures.empty()) return false;
    if (!m_options.keep) std::filesystem::remove_all(r.home);
    return true;
}

// What authors do between two visits of a reader: every book gains two to
// five chapters; some lose one in the middle, have one retitled or moved,
// or have the text of their last chapter replaced (a placeholder made good:
// a check fetches the last chapter it holds again, and keeps the others).
void CrashSoak::editIndexes(int round) {
    SimCatalogue& catalogue = m_sites.catalogue();
    for (const Book& book : Books) {
        const std::vector<int> keys = catalogue.chapterKeys(book.bookId);
        if (ms(0, 1) == 0)
            catalogue.replaceChapterText(book.bookId, keys.back(),
                                         "<p>第" + std::to_string(round) +
                                             "次修订：作者补全了这一章。</p><p>正文在此。</p>");
        // The middle: neither the first chapter nor the last.
        if (keys.size() >= 5) {
            std::vector<int> middle(keys.begin() + 1, keys.end() - 1);
            std::shuffle(middle.begin(), middle.end(), m_random);
            if (ms(0, 2) == 0) catalogue.removeChapter(book.bookId, middle[0]);
            if (ms(0, 2) == 0) {
                const SimIndexedChapter chapter = *catalogue.chapterByKey(book.bookId, middle[1]);
                catalogue.retitleChapter(book.bookId, middle[1],
                                         chapter.chapter.title + "（修订）");
            }
            if (ms(0, 3) == 0)
                catalogue.moveChapter(book.bookId, middle[2],
                                      ms(1, catalogue.book(book.bookId)->chapterCount));
        }
        catalogue.appendChapters(book.bookId, ms(2, 5));
    }
}

// The books go on: the indexes change, and the program, set to check its
// complete books at every start, is killed as before until every book is
// that of today's indexes. Odd rounds keep the EPUB format the downloads
// ended with, even ones switch to TXT: a book is made again in today's
// format, so each round brings the books of the other format up to date
// into new files beside the ones they were downloaded into.
bool CrashSoak::runUpdates(Round& r, int round) {
    useHome(r);
    m_identifiers.assign(BookCount, "");
    for (int k = 0; k < BookCount; ++k) {
        CTask task(r.taskIds[k]);
        m_identifiers[k] = ChapterArchive(task.archivePath()).info().identifier;
        std::string identifier;
        if (r.formats[k] == 1) epubEntries(bookPath(r, k, 1), &identifier);
        if (m_identifiers[k].empty() || (r.formats[k] == 1 && identifier != m_identifiers[k]))
            fail(r.home + ": task " + std::to_string(r.taskIds[k]) +
                 ": its archive does not hold its EPUB identifier");
    }
    if (!Failures.empty()) return false;
    m_before = m_expected;
    editIndexes(round);
    if (!makeReference(m_work + "/reference-" + std::to_string(round))) return false;
    r.format = round % 2 == 1 ? 1 : 0;
    r.checkUpdates = true;
    r.updating = true;
    r.updateKills = 0;
    r.updateKillsWanted = r.kills ? ms(2, 5) : 0;
    saveRoundSettings(r);
    return Failures.empty() && runPhaseShowingLog(r);
}

bool CrashSoak::runRound(Round& r, int round) {
    std::filesystem::remove_all(r.home);
    std::filesystem::create_directories(booksFolder(r));
    for (long format : {0L, 1L}) {
        addPhase(r, format, false);
        if (!runPhaseShowingLog(r)) return false;
    }
    checkFinishedRound(r);
    if (!Failures.empty() || !runUpdates(r, round)) return false;
    checkUpdatedRound(r);
    return Failures.empty();
}

int CrashSoak::run(const std::string& work) {
    m_work = work;
    m_sites.faults().setLatency(SimScope::everywhere(), m_options.latencyMs);
    m_sites.start();
    m_epubcheck = std::make_unique<EpubcheckQueue>(work + "/epubcheck");
    const auto began = Clock::now();

    // The uninterrupted run, whose books the first round's downloads must
    // match.
    if (!makeReference(work + "/reference")) return 1;
    std::printf("uninterrupted run: %d books in %.1f s\n", BookCount,
                std::chrono::duration<double>(Clock::now() - began).count());

    int passed = 0;
    for (int round = 1; round <= m_options.rounds; ++round) {
        const auto roundBegan = Clock::now();
        Round r;
        r.home = work + "/round-" + std::to_string(round);
        r.kills = true;
        const int updateLaunchesBefore = m_stats.updateLaunches;
        if (!runRound(r, round)) break;
        ++passed;
        m_stats.longestRound = std::max(m_stats.longestRound, r.launches);
        std::printf(
            "round %d: %d starts (%d of them updating %s books, %d update kills), every book "
            "complete and equal (%.1f s)\n",
            round, r.launches, m_stats.updateLaunches - updateLaunchesBefore,
            r.format == 0 ? "TXT" : "EPUB", r.updateKills,
            std::chrono::duration<double>(Clock::now() - roundBegan).count());
        std::fflush(stdout);
        if (!m_options.keep) std::filesystem::remove_all(r.home);
    }

    for (const std::string& failure : m_epubcheck->finish()) fail(failure);
    std::printf("epubcheck: %d books checked\n", m_epubcheck->checked());
    std::printf(
        "crash soak: %d of %d rounds passed, %d starts (%d updating), %d kills while "
        "downloading, %d while updating (%d of them left a new archive for the next start), %d "
        "closes that ended before their kill, %d terminations during start-up, at most %d "
        "starts in a round, %.0f s\n",
        passed, m_options.rounds, m_stats.launches, m_stats.updateLaunches, m_stats.kills,
        m_stats.updateKills, m_stats.pendingAfterKill, m_stats.closedEarly, m_stats.terminatedEarly,
        m_stats.longestRound, std::chrono::duration<double>(Clock::now() - began).count());
    for (const auto& [kind, count] : m_stats.killsByKind)
        std::printf("  kills %s: %d\n", kind.c_str(), count);
    for (const auto& [kind, count] : m_stats.updateKillsByKind)
        std::printf("  update kills %s: %d\n", kind.c_str(), count);
    for (const auto& [what, count] : m_stats.cutWrites)
        std::printf("  writes cut off (temporary file left): %s: %d\n", what.c_str(), count);
    m_sites.stop();
    return Failures.empty() ? 0 : 1;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--keep") {
            o.keep = true;
            continue;
        }
        if (arg == "--program") o.program = value;
        if (arg == "--rounds") o.rounds = std::atoi(value);
        if (arg == "--seed") o.seed = std::strtoull(value, nullptr, 10);
        if (arg == "--chapters") o.chapters = std::atoi(value);
        if (arg == "--latency-ms") o.latencyMs = std::atoi(value);
        ++i;
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    if (options.program.empty() || options.chapters < 1) {
        std::fprintf(stderr,
                     "usage: tomeferry-crashsoak --program PATH [--rounds N] [--seed N] "
                     "[--chapters N] [--latency-ms N] [--keep]\n");
        return 2;
    }
    const std::string work = (std::filesystem::temp_directory_path() /
                              ("tomeferry-crashsoak-" + std::to_string(getpid())))
                                 .string();
    std::filesystem::create_directories(work);
    int rc;
    {
        wxInitializer init;
        rc = CrashSoak(options).run(work);
    }
    if (rc == 0 && !options.keep)
        std::filesystem::remove_all(work);
    else
        std::printf("the soak's folders are kept in %s\n", work.c_str());
    return rc;
}
