// Fault soak: twenty books across the five sites download through the task
// list, as the window drives it, while the simulated sites misbehave at
// random (resets, stalls, error pages, truncated bodies, wrong layouts).
// Failed tasks are continued until every book is complete; then every book
// must equal what the sites served, and no chapter file may be left. Along
// the way tasks are paused, deleted and finally all stopped while their
// transfers stall: each stop must return within two seconds.
//
//   tomeferry-faultsoak [--seed N] [--rate P] [--error-pages P] [--chapters N]
//                       [--minutes M] [--backoff-ms MS]
//
// --rate: the share of requests that meet a random fault (resets, stalls,
// truncated and trickled bodies); --error-pages: the share of the GBK sites'
// and 17k's requests answered by an error page or a wrong layout on top;
// --backoff-ms: the unit of the program's back-off (a second in the
// program), shrunk so that a soak of minutes sees many retries.
//
// Exits 0 when everything held, 1 otherwise (the reasons are printed).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <wx/app.h>
#include <wx/init.h>

#include "harness/simwindow.h"
#include "net/cthread.h"
#include "net/sitegate.h"
#include "net/threadexit.h"
#include "script/scriptruntime.h"
#include "simsites/simexpected.h"
#include "simsites/simsites.h"
#include "sites/cengin.h"
#include "sites/csearchevent.h"
#include "store/settings.h"
#include "tasks/cdownevent.h"
#include "tasks/ctask.h"
#include "tasks/tasklist.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
    uint64_t seed = 1;
    double rate = 0.10;
    double errorPages = 0.06;
    int chapters = 25;
    int minutes = 20;
    int backoffMs = 20;
};

// Registry key and simulated-site name of each site, with the host whose
// chapter pages the targeted stalls hit.
struct Site {
    const char* key;
    const char* name;
    const char* host;
};
const Site Sites[] = {{"yisou.com", "yisou", "www.yisou.com"},
                      {"qidian.com", "qidian", "free.qidian.com"},
                      {"baishuku.com", "baishuku", "www.baishuku.com"},
                      {"99Reader", "99reader", "www.99reader.com"},
                      {"17k.com", "17k", "www.17k.com"}};

std::vector<std::string> Failures;

void fail(const std::string& what) {
    std::printf("FAIL: %s\n", what.c_str());
    Failures.push_back(what);
}

void pump() { wxAppConsole::GetInstance()->ProcessPendingEvents(); }

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Soak {
public:
    Soak(const Options& options, const std::string& home)
        : m_options(options),
          m_sites(SimCatalogueOptions{options.seed, 26, options.chapters}),
          m_home(home) {}

    int run();

private:
    // One book per task: the generated books without paid chapters.
    struct Book {
        const Site* site;
        int bookId;
    };

    void addTask(const Book& book);
    void tick();
    void continueFailedTasks();
    std::chrono::milliseconds timedStop(int id, bool andPause);
    void stallAndStop(const Site& site, bool deleteOne);
    bool allComplete() const;
    bool siteRunning(const Site& site) const;
    void checkBooks();

    Options m_options;
    SimSites m_sites;
    std::string m_home;
    std::unique_ptr<TaskList> m_list;
    std::map<int, Book> m_books;  // task id -> book
    Clock::time_point m_lastTick;
    std::chrono::milliseconds m_longestStop{0};
    int m_stops = 0;
};

void Soak::addTask(const Book& book) {
    SimBook b = *m_sites.catalogue().book(book.bookId);
    CTask* task = new CTask(book.site->key, wxString::FromUTF8(b.title),
                            wxString::FromUTF8(m_sites.bookUrl(book.site->name, book.bookId)),
                            wxString::FromUTF8(b.author), wxString::FromUTF8(b.size));
    m_list->append(task);
    m_list->saveIndex();
    m_books[task->id] = book;
    m_list->start(task->id);
}

void Soak::tick() {
    pump();
    if (Clock::now() - m_lastTick >= 1s) {
        m_lastTick = Clock::now();
        m_list->recount();
        m_list->schedule();
    }
}

// What the user does with a failed task: continue it.
void Soak::continueFailedTasks() {
    for (CTask* t : m_list->tasks) {
        if (t->runState == RUN_ERROR && !CThread::isRunning(t->id)) {
            t->runState = RUN_WAITING;
            t->saveFile();
        }
    }
}

std::chrono::milliseconds Soak::timedStop(int id, bool andPause) {
    CTask* t = m_list->find(id);
    if (andPause) t->paused = 1;
    auto start = Clock::now();
    m_list->stop(id);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    ++m_stops;
    m_longestStop = std::max(m_longestStop, took);
    if (took > 2s) fail("a stop took " + std::to_string(took.count()) + " ms");
    return took;
}

// Makes the next chapter request of the site stall, waits until a task's
// transfer is caught in it, then pauses (or deletes) every task of the site
// and continues them.
void Soak::stallAndStop(const Site& site, bool deleteOne) {
    m_sites.faults().failNext(SimScope::site(site.host), 1, SimFault::stall(10 * 60 * 1000));
    auto until = Clock::now() + 20s;
    bool caught = false;
    while (!caught && Clock::now() < until) {
        tick();
        for (const auto& r : m_sites.requests().entries())
            caught |= r.fault == SimFaultKind::Stall && r.host == site.host;
        std::this_thread::sleep_for(5ms);
    }
    m_sites.faults().clear(SimScope::site(site.host));
    std::vector<int> ids;
    for (const auto& [id, book] : m_books)
        if (book.site == &site && m_list->find(id)) ids.push_back(id);
    for (int id : ids) timedStop(id, true);
    m_sites.requests().clear();
    if (deleteOne && !ids.empty()) {
        Book book = m_books[ids.front()];
        m_list->remove(ids.front());
        m_books.erase(ids.front());
        addTask(book);  // the user adds the book again
        ids.erase(ids.begin());
    }
    for (int id : ids) {
        CTask* t = m_list->find(id);
        t->paused = 0;
        t->runState = RUN_WAITING;
        m_list->start(id);
    }
}

bool Soak::siteRunning(const Site& site) const {
    for (const auto& [id, book] : m_books)
        if (book.site == &site && CThread::isRunning(id)) return true;
    return false;
}

bool Soak::allComplete() const {
    for (const CTask* t : m_list->tasks)
        if (t->stage != STAGE_COMPLETE) return false;
    return true;
}

void Soak::checkBooks() {
    for (CTask* t : m_list->tasks) {
        const Book& book = m_books[t->id];
        std::string path = m_home + "/books/" + std::string(t->bookFileName(".txt").utf8_str());
        std::string got = readFile(path);
        std::string want = simExpectedTxtBook(m_sites.catalogue(), book.site->key, book.bookId);
        if (got != want) {
            size_t at = 0;
            while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
            fail(std::string("book differs: ") + book.site->key + " " +
                 std::to_string(book.bookId) + " from byte " + std::to_string(at) + " of " +
                 std::to_string(want.size()) + " (got " + std::to_string(got.size()) + ")");
        }
    }
    for (const auto& entry : std::filesystem::directory_iterator(m_home + "/.Tomeferry")) {
        std::string name = entry.path().filename().string();
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0)
            fail("chapter file left behind: " + name);
    }
}

int Soak::run() {
    m_sites.start();
    setenv("http_proxy", m_sites.proxyUrl().c_str(), 1);
    setBackOffUnit(std::chrono::milliseconds(std::max(1, m_options.backoffMs)));
    m_list = std::make_unique<TaskList>();
    SimWindow window(*m_list);
    SaveTo = wxString::FromUTF8(m_home + "/books");
    SaveFormat = 0;
    TaskCount = 4;

    // Script files of Qidian are left alone by the error pages: the program
    // stores a script without text as an empty chapter, as the site means it.
    m_sites.faults().setRandom(m_options.rate, m_options.seed,
                               {SimFault::reset(), SimFault::truncate(200),
                                SimFault::stall(2500), SimFault::trickle(256, 5)});
    // Error pages and wrong layouts on the GBK sites and 17k, a share of
    // their requests (by site name: the targeted stalls below come and go
    // by host).
    for (const Site* site : {&Sites[2], &Sites[3], &Sites[4]}) {
        m_sites.faults().failSome(SimScope::named(site->name), m_options.errorPages / 2,
                                  SimFault::httpStatus(500));
        m_sites.faults().failSome(SimScope::named(site->name), m_options.errorPages / 2,
                                  SimFault::wrongLayout());
    }
    int booksAdded = 0;
    for (int i = 0; booksAdded < 20; ++i) {
        int bookId = SimCatalogue::FirstBookId + i;
        if ((i + 1) % 4 == 0) continue;  // every fourth generated book has paid chapters
        addTask(Book{&Sites[booksAdded % 5], bookId});
        ++booksAdded;
    }

    auto deadline = Clock::now() + std::chrono::minutes(m_options.minutes);
    int nextTargeted = 0;
    while (!allComplete() && Clock::now() < deadline) {
        tick();
        continueFailedTasks();
        if (nextTargeted < 5 && siteRunning(Sites[nextTargeted])) {
            stallAndStop(Sites[nextTargeted], nextTargeted % 2 == 0);
            ++nextTargeted;
        }
        std::this_thread::sleep_for(5ms);
    }
    if (!allComplete()) fail("not every book completed in time");

    const auto took = std::chrono::duration_cast<std::chrono::seconds>(
        Clock::now() - (deadline - std::chrono::minutes(m_options.minutes)));
    const SimFaults::Counts counts = m_sites.faults().counts();
    // Closing while transfers stall: every worker asked first, then waited for.
    m_sites.faults().clear();
    checkBooks();
    for (CTask* t : m_list->tasks) m_list->requestStop(t->id);
    for (CTask* t : m_list->tasks) timedStop(t->id, false);
    pump();
    int complete = 0;
    for (const CTask* t : m_list->tasks) complete += t->stage == STAGE_COMPLETE;
    std::printf("fault soak: %d of %zu books complete in %lld s, %llu requests, faults:",
                complete, m_list->tasks.size(), static_cast<long long>(took.count()),
                static_cast<unsigned long long>(counts.requests));
    for (const auto& [kind, n] : counts.faults)
        std::printf(" %s %llu", simFaultName(kind), static_cast<unsigned long long>(n));
    std::printf("; %d retries; %d stops (longest %lld ms); %zu failures\n", window.retries(),
                m_stops, static_cast<long long>(m_longestStop.count()), Failures.size());
    m_list.reset();
    m_sites.stop();
    return Failures.empty() ? 0 : 1;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string arg = argv[i];
        if (arg == "--seed") o.seed = std::strtoull(argv[i + 1], nullptr, 10);
        if (arg == "--rate") o.rate = std::atof(argv[i + 1]);
        if (arg == "--error-pages") o.errorPages = std::atof(argv[i + 1]);
        if (arg == "--backoff-ms") o.backoffMs = std::atoi(argv[i + 1]);
        if (arg == "--chapters") o.chapters = std::atoi(argv[i + 1]);
        if (arg == "--minutes") o.minutes = std::atoi(argv[i + 1]);
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    std::string home = (std::filesystem::temp_directory_path() /
                        ("tomeferry-faultsoak-" + std::to_string(getpid())))
                           .string();
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    int rc;
    {
        wxInitializer init;
        ScriptRuntime scripts;
        CEngin::globalInit();
        rc = Soak(options, home).run();
        waitForWorkersToExit();
        CEngin::globalCleanup();
    }
    std::filesystem::remove_all(home);
    return rc;
}
