// Bringing a serialised book up to date against downloading it afresh: a
// 2,000-chapter book from a site that answers each request in 50 ms, one
// connection; the site then adds 20 chapters. The check fetches the index
// and 21 chapters (the new ones and the last one held) and makes the book
// from its archive.
// Requirement: the check takes under 3% of the fresh download's time;
// memory stays flat (the check's peak against the download's).
// Also reported: the archive's size against the book's.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <wx/app.h>
#include <wx/init.h>

#include "harness/simwindow.h"
#include "net/cthread.h"
#include "net/threadexit.h"
#include "script/scriptruntime.h"
#include "simsites/simsites.h"
#include "sites/cengin.h"
#include "sites/csearchevent.h"
#include "store/settings.h"
#include "tasks/ctask.h"
#include "tasks/tasklist.h"

namespace {

using Clock = std::chrono::steady_clock;
const int Chapters = 2000;
const int Added = 20;
const int LatencyMs = 50;

long peakMemoryKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Pumps the workers' events until `done` holds, stepping the scheduler once
// a second as the window's timer does (it starts checks asked while a
// worker was still ending).
void pumpUntil(TaskList& list, const std::function<bool()>& done) {
    auto nextTick = Clock::now();
    while (!done()) {
        wxAppConsole::GetInstance()->ProcessPendingEvents();
        if (Clock::now() >= nextTick) {
            list.schedule();
            nextTick = Clock::now() + std::chrono::seconds(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace

int main(int argc, char** argv) {
    int chapters = Chapters;
    if (argc == 3 && std::string(argv[1]) == "--chapters") chapters = std::atoi(argv[2]);
    wxInitializer init;
    ScriptRuntime scripts;
    CEngin::globalInit();
    const std::string home =
        (std::filesystem::temp_directory_path() / "tomeferry-update-bench").string();
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);

    SimSites sites(SimCatalogueOptions{1, 1, chapters});
    sites.requests().setEnabled(false);
    sites.faults().setLatency(SimScope::everywhere(), LatencyMs);
    sites.start();
    setenv("http_proxy", sites.proxyUrl().c_str(), 1);

    bool ok = true;
    {
        TaskList list;
        SimWindow window(list);
        SaveTo = wxString::FromUTF8(home + "/books");
        SaveFormat = 0;
        TaskCount = 1;
        // One connection: the check's share of a download's time is measured
        // against a download that fetches one chapter after another.
        MaxConnections = 1;
        const int bookId = SimCatalogue::FirstBookId;
        SimBook book = *sites.catalogue().book(bookId);
        SearchResult hit{wxString::FromUTF8(book.title), wxString::FromUTF8(sites.bookUrl("17k", bookId)),
                         wxString::FromUTF8(book.author), wxString(), "17k.com"};
        CTask* task = list.addHit(hit);
        const int id = task->id;
        auto start = Clock::now();
        list.start(id);
        pumpUntil(list, [&] { return list.find(id)->stage == STAGE_COMPLETE; });
        const double fresh = std::chrono::duration<double>(Clock::now() - start).count();
        // The book is complete; its worker still removes the chapter files.
        // The check is timed from a quiet list, so that it measures the
        // check alone.
        pumpUntil(list, [&] { return !CThread::isRunning(id); });
        const long afterDownload = peakMemoryKiB();
        const auto bookSize = std::filesystem::file_size(
            home + "/books/" + std::string(list.find(id)->bookFileName(".txt").utf8_str()));
        const auto archiveSize =
            std::filesystem::file_size(std::string(list.find(id)->archivePath().utf8_str()));

        sites.catalogue().appendChapters(bookId, Added);
        start = Clock::now();
        list.checkForUpdate(id);
        pumpUntil(list, [&] {
            const CTask* t = list.find(id);
            return t->update == UPDATE_DONE || t->update == UPDATE_FAILED;
        });
        const double update = std::chrono::duration<double>(Clock::now() - start).count();
        const long afterUpdate = peakMemoryKiB();
        const double share = update / fresh;
        std::printf("%d-chapter book, %d ms per request, one connection, %d chapters added\n",
                    chapters, LatencyMs, Added);
        std::printf("  fresh download         %7.2f s\n", fresh);
        std::printf("  check for updates      %7.2f s   %.2f%% of the download (required: "
                    "under 3%%) %s\n",
                    update, 100 * share, share < 0.03 ? "ok" : "TOO SLOW");
        std::printf("  peak memory            %7.1f MiB after the download, %.1f MiB after the "
                    "check %s\n",
                    afterDownload / 1024.0, afterUpdate / 1024.0,
                    afterUpdate <= afterDownload + 8 * 1024 ? "(flat)" : "GREW");
        std::printf("  archive / book         %7.1f MiB / %.1f MiB (%.0f%%)\n",
                    archiveSize / 1048576.0, bookSize / 1048576.0, 100.0 * archiveSize / bookSize);
        ok = list.find(id)->update == UPDATE_DONE && share < 0.03 &&
             afterUpdate <= afterDownload + 8 * 1024;
        MainEventHandler = nullptr;
    }
    std::filesystem::remove_all(home);
    waitForWorkersToExit();
    CEngin::globalCleanup();
    return ok ? 0 : 1;
}
