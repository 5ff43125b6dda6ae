// Crash soak: the window program downloads six books from the simulated
// sites (three into TXT books, then three into EPUB books; all five sites)
// while this driver kills it with SIGKILL at random moments and starts it
// again over the same data folder, until every book is complete.
//
// The kills fall at random times, in the middle of a write in the data
// folder (chapter files, task files, the index, the settings), in the middle
// of a book being written, and while the program closes after a termination
// signal (when it saves the history into the settings file). After every
// kill the data folder is read back: the settings, the index and every task
// file must be whole, and every chapter marked done must be on disk with its
// text. At the end every book must equal the one an uninterrupted run of the
// same program made (TXT byte for byte, EPUB entry by entry but for its
// random identifier), pass epubcheck, and no chapter file or temporary file
// may be left.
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
#include <string>
#include <thread>
#include <vector>

#include <wx/init.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include "ctask.h"
#include "settings.h"
#include "simexpected.h"
#include "simsites.h"
#include "tasklist.h"
#include "textfile.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
    std::string program;
    int rounds = 50;
    uint64_t seed = 1;
    int chapters = 60;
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
// "UUID" everywhere, so that two books of the same text compare equal.
ZipEntries epubEntries(const std::string& path) {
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
    std::string identifier;
    for (const auto& [name, data] : entries) {
        const std::string before = "opf:scheme=\"uuid\">";
        size_t at = name == "content.opf" ? data.find(before) : std::string::npos;
        if (at != std::string::npos)
            identifier = data.substr(at + before.size(), data.find('<', at) - at - before.size());
    }
    if (identifier.empty()) return entries;
    for (auto& [name, data] : entries)
        for (size_t at; (at = data.find(identifier)) != std::string::npos;)
            data.replace(at, identifier.size(), "UUID");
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
            if (name != "HOME" && name != "http_proxy" && name != "no_proxy" && name != "NO_PROXY")
                env.push_back(var);
        }
        env.push_back("HOME=" + home);
        env.push_back("http_proxy=" + proxy);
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

enum class KillKind { None, Timed, AtDataWrite, AtBookWrite, DuringClose };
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
    int kills = 0;
    int closedEarly = 0;
    int terminatedEarly = 0;
    std::map<std::string, int> killsByKind;
    std::map<std::string, int> cutWrites;  // temporary files left by kills, by what they held
    int longestRound = 0;                  // launches
};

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
        std::vector<int> taskIds;  // task id of Books[k], for the books added so far
        long lastId = 0;
        long format = 0;
        int launches = 0;
    };

    std::string dataFolder(const Round& r) const { return r.home + "/.Tomeferry"; }
    std::string booksFolder(const Round& r) const { return r.home + "/books"; }
    std::string bookPath(const Round& r, int k) const;

    void useHome(const Round& r) const;
    void addPhase(Round& r, long format);
    bool runPhase(Round& r);
    KillPlan choosePlan();
    Ending watch(Round& r, Program& program, const KillPlan& plan);
    bool phaseComplete(const Round& r) const;
    void countCutWrites(const Round& r);
    void inspect(const Round& r, const std::string& when);
    void inspectTask(const Round& r, int k, const std::string& when);
    void checkFinishedRound(const Round& r);
    bool runRound(Round& r);

    int ms(int from, int to) { return std::uniform_int_distribution<int>(from, to)(m_random); }

    Options m_options;
    SimSites m_sites;
    std::unique_ptr<EpubcheckQueue> m_epubcheck;
    std::mt19937_64 m_random;
    Stats m_stats;
    // What the uninterrupted run made: each book's bytes (TXT) or entries
    // (EPUB), and each task's chapter list (title and address).
    std::map<int, std::string> m_referenceTxt;
    std::map<int, ZipEntries> m_referenceEpub;
    std::map<int, std::vector<std::pair<std::string, std::string>>> m_referenceChapters;
};

std::string CrashSoak::bookPath(const Round& r, int k) const {
    useHome(r);
    CTask task(r.taskIds[k]);
    return booksFolder(r) + "/" + utf8(task.bookFileName(Books[k].format == 0 ? ".txt" : ".epub"));
}

// The core's file locations follow HOME; the driver reads the round's files
// through them.
void CrashSoak::useHome(const Round& r) const {
    setenv("HOME", r.home.c_str(), 1);
    resetDataFolder();
    SettingsFile = defaultSettingsFile();
}

// What the user does before a phase: adds the phase's books to the list and
// chooses the format, with the program closed.
void CrashSoak::addPhase(Round& r, long format) {
    useHome(r);
    lastTaskId = 0;
    TaskList list;
    for (int k = 0; k < BookCount; ++k) {
        if (Books[k].format != format) continue;
        const SimBook book = *m_sites.catalogue().book(Books[k].bookId);
        CTask* task = new CTask(Books[k].key, wxString::FromUTF8(book.title),
                                wxString::FromUTF8(m_sites.bookUrl(Books[k].simName, book.id)),
                                wxString::FromUTF8(book.author), wxString::FromUTF8(book.size));
        list.append(task);
        r.taskIds.push_back(task->id);
    }
    list.saveIndex();
    r.lastId = lastTaskId;
    r.format = format;
    SaveTo = wxString::FromUTF8(booksFolder(r));
    SaveFormat = format;
    TaskCount = TaskCountSetting;
    AutoClean = false;
    saveSettings();
}

KillPlan CrashSoak::choosePlan() {
    KillPlan plan;
    const int pick = ms(0, 99);
    if (pick < 35) {
        plan.kind = KillKind::Timed;
        plan.delay = std::chrono::milliseconds(ms(150, 4000));
    } else if (pick < 65) {
        plan.kind = KillKind::AtDataWrite;
        plan.writes = ms(1, 150);
    } else if (pick < 80) {
        plan.kind = KillKind::AtBookWrite;
    } else {
        plan.kind = KillKind::DuringClose;
        plan.delay = std::chrono::milliseconds(ms(300, 3000));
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
        if (!std::filesystem::exists(bookPath(r, static_cast<int>(k)))) return false;
    }
    return true;
}

// Runs the program until the plan's kill, or until the phase is complete
// (then it is closed with a termination signal and must exit cleanly).
Ending CrashSoak::watch(Round& r, Program& program, const KillPlan& plan) {
    WriteWatch writes(dataFolder(r), booksFolder(r));
    if (!writes.ok()) {
        fail("cannot watch the data and books folders");
        return Ending::Failed;
    }
    const auto start = Clock::now();
    auto killAt = Clock::time_point::max();
    if (plan.kind == KillKind::Timed) killAt = start + plan.delay;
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
    auto killed = [&]() {
        const bool byUs = program.killNow();
        if (!byUs) return endedAfterSignal();
        ++m_stats.kills;
        ++m_stats.killsByKind[kindName(plan.kind)];
        return Ending::Killed;
    };

    for (;;) {
        writes.wait(5);
        const auto now = Clock::now();
        if (program.ended()) return endedAfterSignal();
        switch (plan.kind) {
            case KillKind::AtDataWrite:
                if (writes.dataWrites >= plan.writes) return killed();
                break;
            case KillKind::AtBookWrite:
                if (writes.bookWrites > 0) return killed();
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
                    return killed();
                break;
            default:
                break;
        }
        if (now >= killAt) return killed();
        // The close for a complete phase waits until the program is past
        // its first moments: before main() runs, a termination signal still
        // ends it with the signal's default action.
        if (!closing && now >= nextCompletionCheck && now - start >= 1s) {
            nextCompletionCheck = now + 100ms;
            if (phaseComplete(r)) {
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
// program removes them.
void CrashSoak::countCutWrites(const Round& r) {
    for (const std::string& name : namesIn(booksFolder(r)))
        if (isTemporaryName(name)) ++m_stats.cutWrites["book"];
    for (const std::string& name : namesIn(dataFolder(r))) {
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
        const char* what = text.empty()     ? "empty (cut before its first byte)"
                           : text[0] == '[' ? "settings"
                           : numbers        ? "index"
                           : taskFile       ? "task file"
                                            : "chapter file";
        ++m_stats.cutWrites[what];
    }
}

// The data folder read back after a kill or a close: nothing half-written,
// nothing downloaded lost.
void CrashSoak::inspect(const Round& r, const std::string& when) {
    useHome(r);
    const size_t failuresBefore = Failures.size();
    if (!std::filesystem::exists(utf8(SettingsFile))) fail(when + ": the settings file is gone");
    loadSettings();
    if (SaveTo != wxString::FromUTF8(booksFolder(r)) || SaveFormat != r.format ||
        TaskCount != TaskCountSetting || AutoClean)
        fail(when + ": the settings file does not read back as saved:\n" +
             readFile(utf8(SettingsFile)));

    std::string index = std::to_string(r.lastId) + "\n" + std::to_string(r.taskIds.size()) + "\n";
    for (int id : r.taskIds) index += std::to_string(id) + "\n";
    if (readFile(dataFolder(r) + "/TMF.cfg") != toCrLf(index))
        fail(when + ": the index does not read back as saved:\n" +
             readFile(dataFolder(r) + "/TMF.cfg"));

    for (size_t k = 0; k < r.taskIds.size(); ++k) inspectTask(r, static_cast<int>(k), when);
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
    if (!task.chapters->empty()) {
        if (static_cast<int>(task.chapters->size()) != sim.chapterCount)
            fail(name + ": " + std::to_string(task.chapters->size()) + " chapters instead of " +
                 std::to_string(sim.chapterCount));
        auto reference = m_referenceChapters.find(k);
        if (reference != m_referenceChapters.end()) {
            std::vector<std::pair<std::string, std::string>> entries;
            for (const ChapterEntry& e : *task.chapters) entries.emplace_back(e.title, e.url);
            if (entries != reference->second) fail(name + ": the chapter list differs");
        }
    }
    if (task.stage == STAGE_COMPLETE) {
        if (!std::filesystem::exists(bookPath(r, k))) fail(name + ": complete without its book");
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

bool CrashSoak::runPhase(Round& r) {
    for (int launch = 0;; ++launch) {
        if (launch >= MaxLaunchesPerPhase) {
            fail("no progress after " + std::to_string(launch) + " starts");
            return false;
        }
        const KillPlan plan = r.kills ? choosePlan() : KillPlan{};
        ++m_stats.launches;
        ++r.launches;
        Program program(m_options.program, r.home, m_sites.proxyUrl(), r.home + "/program.log");
        if (!program.started()) {
            fail("cannot start " + m_options.program);
            return false;
        }
        const Ending ending = watch(r, program, plan);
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
                inspect(r, std::string("after a kill ") + kindName(plan.kind));
                break;
        }
        if (!Failures.empty()) return false;
    }
}

// Every book as the uninterrupted run made it, epubcheck passes, and
// nothing but the task files, the index and the settings in the data folder.
void CrashSoak::checkFinishedRound(const Round& r) {
    for (int k = 0; k < BookCount; ++k) {
        const std::string path = bookPath(r, k);
        const std::string what =
            r.home + ": book " + std::to_string(k + 1) + " (" + Books[k].key + ")";
        if (Books[k].format == 0) {
            if (readFile(path) != m_referenceTxt[k])
                fail(what + " differs from the uninterrupted one");
        } else {
            if (epubEntries(path) != m_referenceEpub[k])
                fail(what + " differs from the uninterrupted one");
            m_epubcheck->add(path, what);
        }
    }
    std::vector<std::string> expected = {"TMF.cfg", "TMF.ini"};
    for (int id : r.taskIds) expected.push_back(wxString::Format("%05d.cfg", id).ToStdString());
    std::sort(expected.begin(), expected.end());
    const std::vector<std::string> data = namesIn(dataFolder(r));
    if (data != expected) {
        std::string left;
        for (const std::string& name : data)
            if (!std::binary_search(expected.begin(), expected.end(), name)) left += " " + name;
        fail(r.home + ": left in the data folder:" + left);
    }
    if (namesIn(booksFolder(r)).size() != static_cast<size_t>(BookCount))
        fail(r.home + ": the books folder holds more than the books");
}

bool CrashSoak::runRound(Round& r) {
    std::filesystem::remove_all(r.home);
    std::filesystem::create_directories(booksFolder(r));
    for (long format : {0L, 1L}) {
        addPhase(r, format);
        if (!runPhase(r)) {
            // What the program printed last (a sanitizer's report, say).
            const std::string log = readFile(r.home + "/program.log");
            const size_t from = log.size() > 6000 ? log.size() - 6000 : 0;
            std::printf("---- the end of %s/program.log ----\n%s\n", r.home.c_str(),
                        log.substr(from).c_str());
            return false;
        }
    }
    return true;
}

int CrashSoak::run(const std::string& work) {
    m_sites.faults().setLatency(SimScope::everywhere(), m_options.latencyMs);
    m_sites.start();
    m_epubcheck = std::make_unique<EpubcheckQueue>(work + "/epubcheck");
    const auto began = Clock::now();

    // The uninterrupted run, whose books every round must match.
    Round reference{work + "/reference", false, {}, 0, 0, 0};
    if (!runRound(reference)) return 1;
    for (int k = 0; k < BookCount; ++k) {
        const std::string path = bookPath(reference, k);
        if (Books[k].format == 0) {
            m_referenceTxt[k] = readFile(path);
            if (m_referenceTxt[k] !=
                simExpectedTxtBook(m_sites.catalogue(), Books[k].key, Books[k].bookId))
                fail("the uninterrupted run's TXT book " + std::to_string(k + 1) +
                     " is not what the sites served");
        } else {
            m_referenceEpub[k] = epubEntries(path);
            if (m_referenceEpub[k].size() != static_cast<size_t>(7 + m_options.chapters))
                fail("the uninterrupted run's EPUB book " + std::to_string(k + 1) +
                     " does not hold every chapter");
        }
        CTask task(reference.taskIds[k]);
        for (const ChapterEntry& e : *task.chapters)
            m_referenceChapters[k].emplace_back(e.title, e.url);
    }
    checkFinishedRound(reference);
    if (!Failures.empty()) return 1;
    std::printf("uninterrupted run: %d books in %.1f s\n", BookCount,
                std::chrono::duration<double>(Clock::now() - began).count());

    int passed = 0;
    for (int round = 1; round <= m_options.rounds; ++round) {
        const auto roundBegan = Clock::now();
        Round r{work + "/round-" + std::to_string(round), true, {}, 0, 0, 0};
        if (!runRound(r)) break;
        checkFinishedRound(r);
        if (!Failures.empty()) break;
        ++passed;
        m_stats.longestRound = std::max(m_stats.longestRound, r.launches);
        std::printf("round %d: %d starts, every book complete and equal (%.1f s)\n", round,
                    r.launches, std::chrono::duration<double>(Clock::now() - roundBegan).count());
        std::fflush(stdout);
        if (!m_options.keep) std::filesystem::remove_all(r.home);
    }

    for (const std::string& failure : m_epubcheck->finish()) fail(failure);
    std::printf("epubcheck: %d books checked\n", m_epubcheck->checked());
    std::printf(
        "crash soak: %d of %d rounds passed, %d starts, %d kills, %d closes that ended before "
        "their kill, "
        "%d terminations during start-up, at most %d starts in a round, %.0f s\n",
        passed, m_options.rounds, m_stats.launches, m_stats.kills, m_stats.closedEarly,
        m_stats.terminatedEarly, m_stats.longestRound,
        std::chrono::duration<double>(Clock::now() - began).count());
    for (const auto& [kind, count] : m_stats.killsByKind)
        std::printf("  kills %s: %d\n", kind.c_str(), count);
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
