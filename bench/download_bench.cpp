// Whole downloads through the task list, against the simulated sites served
// by tomeferry-sites in a process of their own (so that this process's peak
// memory is the program's alone).
//
// 1. One 2,000-chapter book at 5 ms a request on one connection per site
//    (index, chapters, chapter files, task file saves, archive, TXT book)
//    against a plain libcurl loop fetching the same 2,001 pages, with the
//    program's syncs and with every sync replaced by one that does nothing
//    (what durable saves cost). Each figure is the best of two, the three
//    kinds taking turns, so that a burst of other work on the machine does
//    not land on one of them alone.
//    Requirement: with its syncs within 1.05x of the loop.
// 2. One 5,000-chapter book at 50 ms a request: one connection (every
//    chapter after the other) against four (the default).
//    Requirement: at most 64.4 s on four connections (1.03x their floor,
//    5,000 x 50 ms / 4 = 62.5 s); peak memory under 32 MiB.
// 3. Four books of 500 chapters on TaskCount 4 against one such book alone:
//    the four share the site's four connections.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <wx/app.h>
#include <wx/init.h>

#include "harness/simwindow.h"
#include "net/cthread.h"
#include "net/httpfetcher.h"
#include "net/sitegate.h"
#include "net/threadexit.h"
#include "script/scriptruntime.h"
#include "simsites/simsites.h"
#include "sites/cengin.h"
#include "sites/csearchevent.h"
#include "store/disksync.h"
#include "store/settings.h"
#include "tasks/cdownevent.h"
#include "tasks/ctask.h"
#include "tasks/tasklist.h"

#include "sitesprocess.h"

namespace {

using Clock = std::chrono::steady_clock;

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

double plainLoopSeconds(const std::vector<std::string>& urls) {
    CURL* h = curl_easy_init();
    auto start = Clock::now();
    for (const std::string& url : urls) {
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &discard);
        // The program's request on the wire, so that only its own work differs.
        curl_easy_setopt(h, CURLOPT_USERAGENT, HttpFetcher::UserAgent);
        if (curl_easy_perform(h) != CURLE_OK) std::fprintf(stderr, "plain fetch failed\n");
    }
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    curl_easy_cleanup(h);
    return s;
}

// Downloads the first `books` books of the catalogue at once into a fresh
// home; returns the seconds until every task is complete.
double downloadSeconds(const SimSites& catalogue, int books, const std::string& home,
                       long connections = DefaultMaxConnections) {
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    lastTaskId = 0;
    TaskList list;
    SimWindow window(list);
    SaveTo = wxString::FromUTF8(home + "/books");
    SaveFormat = 0;
    TaskCount = 4;
    MaxConnections = connections;
    SiteGates::reset();
    auto start = Clock::now();
    for (int i = 0; i < books; ++i) {
        int id = SimCatalogue::FirstBookId + i;
        SimBook book = *const_cast<SimSites&>(catalogue).catalogue().book(id);
        list.append(new CTask("17k.com", wxString::FromUTF8(book.title),
                              wxString::FromUTF8(catalogue.bookUrl("17k", id)),
                              wxString::FromUTF8(book.author), wxString::FromUTF8(book.size)));
        list.saveIndex();
        list.start(list.tasks.back()->id);
    }
    auto allComplete = [&] {
        for (CTask* t : list.tasks)
            if (t->stage != STAGE_COMPLETE) return false;
        return true;
    };
    while (!allComplete()) {
        wxAppConsole::GetInstance()->ProcessPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    for (CTask* t : list.tasks) list.stop(t->id);
    wxAppConsole::GetInstance()->ProcessPendingEvents();
    MainEventHandler = nullptr;
    return s;
}

std::atomic<int> Syncs{0};

int countedSyncData(int fd) {
    ++Syncs;
    return DiskSync::systemCalls().syncData(fd);
}

int countedSyncFolder(int fd) {
    ++Syncs;
    return DiskSync::systemCalls().syncFolder(fd);
}

int noSync(int) { return 0; }

long peakMemoryKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    // --chapters N: a shorter first book for profiling the first part alone.
    int chapters = 2000;
    bool profiling = false;
    if (argc == 3 && std::string(argv[1]) == "--chapters") {
        chapters = std::atoi(argv[2]);
        profiling = true;
    }
    wxInitializer init;
    ScriptRuntime scripts;
    CEngin::globalInit();
    std::string scratch = (std::filesystem::temp_directory_path() / "tomeferry-download-bench").string();
    bool ok = true;

    {
        const int latency = 5;
        SimSites catalogue(SimCatalogueOptions{1, 1, chapters});
        SitesProcess sites(1, chapters, latency);
        std::vector<std::string> urls{catalogue.bookUrl("17k", SimCatalogue::FirstBookId)};
        for (int n = 1; n <= chapters; ++n)
            urls.push_back(catalogue.chapterUrl("17k", SimCatalogue::FirstBookId, n));
        const DiskSync::Calls system = DiskSync::systemCalls();
        double plain = 1e9, synced = 1e9, unsynced = 1e9;
        int syncs = 0;
        for (int round = 0; round < 2; ++round) {
            plain = std::min(plain, plainLoopSeconds(urls));
            Syncs = 0;
            DiskSync::replaceCalls({&countedSyncData, &countedSyncFolder, system.note});
            synced = std::min(synced, downloadSeconds(catalogue, 1, scratch + "/synced", 1));
            syncs = Syncs;
            DiskSync::replaceCalls({&noSync, &noSync, system.note});
            unsynced = std::min(unsynced, downloadSeconds(catalogue, 1, scratch + "/unsynced", 1));
            DiskSync::replaceCalls(system);
        }
        double ratio = synced / plain;
        std::printf("%d-chapter book, %d ms per request, one connection\n", chapters, latency);
        std::printf("  plain libcurl loop     %7.2f s\n", plain);
        std::printf("  download, no syncs     %7.2f s   ratio %.3fx\n", unsynced,
                    unsynced / plain);
        std::printf("  whole download         %7.2f s   ratio %.3fx (required: at most 1.05x) %s;"
                    " %d syncs, %.2fx the time without\n",
                    synced, ratio, ratio <= 1.05 ? "ok" : "TOO SLOW", syncs, synced / unsynced);
        ok = ok && ratio <= 1.05;
    }
    if (!profiling) {
        const int latency = 50, big = 5000;
        const double floor = big * latency / 1000.0 / 4, required = 1.03 * floor;
        SimSites catalogue(SimCatalogueOptions{1, 1, big});
        SitesProcess sites(1, big, latency);
        double one = downloadSeconds(catalogue, 1, scratch + "/sequential", 1);
        long before = peakMemoryKiB();
        double four = downloadSeconds(catalogue, 1, scratch + "/four", 4);
        long peak = peakMemoryKiB();
        std::printf("%d-chapter book, %d ms per request\n", big, latency);
        std::printf("  one connection         %7.2f s\n", one);
        std::printf("  four connections       %7.2f s   %.1fx faster, %.3fx the floor of %.1f s "
                    "(required: at most %.1f s) %s\n",
                    four, one / four, four / floor, floor, required,
                    four <= required ? "ok" : "TOO SLOW");
        std::printf("  peak memory            %7.1f MiB (before %.1f MiB; required: under "
                    "32 MiB) %s\n",
                    peak / 1024.0, before / 1024.0, peak < 32 * 1024 ? "ok" : "TOO MUCH");
        ok = ok && four <= required && peak < 32 * 1024;
    }
    if (!profiling) {
        SimSites catalogue(SimCatalogueOptions{1, 4, 500});
        SitesProcess sites(4, 500, 5);
        double one = downloadSeconds(catalogue, 1, scratch + "/single");
        double four = downloadSeconds(catalogue, 4, scratch + "/fourbooks");
        std::printf("500-chapter books, 5 ms per request, TaskCount 4, four connections\n");
        std::printf("  one book               %7.2f s\n", one);
        std::printf("  four books at once     %7.2f s   (%.2fx the time of one: they share "
                    "the site's connections)\n",
                    four, four / one);
    }
    std::filesystem::remove_all(scratch);
    waitForWorkersToExit();
    CEngin::globalCleanup();
    return ok ? 0 : 1;
}
