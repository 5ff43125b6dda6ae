// fetchPage over one handle against the simulated sites (served by a
// process of their own on a core of its own), side by side with
// a plain libcurl loop over the same URLs: the program's fetch adds checks
// (stop query, body cap, protocol limits, the site's gate, the throttle-page
// check) that must cost next to nothing.
// Requirement: within 3% of the plain loop, the quickest of 25 runs of half
// a second each, the two kinds interleaved so that a burst of other work on
// the machine does not land on one of them alone.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <wx/init.h>

#include "net/httpfetcher.h"
#include "simsites/simsites.h"
#include "sites/cengin.h"
#include "sitesprocess.h"

namespace {

const int Pages = 2000;
const double Required = 1.03;
std::vector<std::string> Urls;

size_t collect(char* data, size_t size, size_t count, void* userdata) {
    static_cast<std::string*>(userdata)->append(data, size * count);
    return size * count;
}

void plainLoop(benchmark::State& state) {
    for (auto _ : state) {
        CURL* h = curl_easy_init();
        size_t bytes = 0;
        for (const std::string& url : Urls) {
            std::string body;
            curl_easy_setopt(h, CURLOPT_URL, url.c_str());
            curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
            curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
            // The same request on the wire as the program's: the header costs
            // the server and libcurl alike, not the program's own work.
            curl_easy_setopt(h, CURLOPT_USERAGENT, HttpFetcher::UserAgent);
            if (curl_easy_perform(h) != CURLE_OK) state.SkipWithError("plain fetch failed");
            bytes += body.size();
        }
        curl_easy_cleanup(h);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * Pages);
}

void programFetch(benchmark::State& state) {
    std::vector<wxString> urls(Urls.begin(), Urls.end());
    for (auto _ : state) {
        CURL* h = curl_easy_init();
        size_t bytes = 0;
        for (const wxString& url : urls) bytes += CEngin::fetchPage(h, url).size();
        curl_easy_cleanup(h);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * Pages);
}

// The quickest of the runs: on a shared machine other work only ever adds
// time, and its bursts come and go in phases of seconds (a run lands in
// one or the other), which moves a median of either kind by more than the
// few microseconds a page that are measured here.
double quickest(const std::vector<double>& times) {
    return times.empty() ? 0 : *std::min_element(times.begin(), times.end());
}

BENCHMARK(plainLoop)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->ComputeStatistics("min", quickest);
BENCHMARK(programFetch)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->ComputeStatistics("min", quickest);

// Reports the ratio of the two quickest runs (or the single runs) and
// whether it meets Required.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "min") continue;
            double t = run.GetAdjustedRealTime();
            if (run.benchmark_name().rfind("plainLoop", 0) == 0) m_plain = t;
            if (run.benchmark_name().rfind("programFetch", 0) == 0) m_program = t;
        }
    }
    double ratio() const { return m_plain > 0 ? m_program / m_plain : 0; }

private:
    double m_plain = 0, m_program = 0;
};

}  // namespace

int main(int argc, char** argv) {
    wxInitializer init;
    CEngin::globalInit();
    SimCatalogueOptions options;
    options.books = 20;
    options.chapters = Pages / 20;
    // The URLs from the same catalogue the server process makes; it runs on
    // a core of its own.
    SimSites sites(options);
    SitesProcess server(options.books, options.chapters, 0, true);
    for (const SimBook& book : sites.catalogue().books())
        for (int n = 1; n <= book.chapterCount && static_cast<int>(Urls.size()) < Pages; ++n)
            Urls.push_back(sites.chapterUrl("17k", book.id, n));

    // 25 interleaved runs of each unless the caller says otherwise.
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=25";
    std::string interleaving = "--benchmark_enable_random_interleaving=true";
    if (argc == 1) {
        args.push_back(repetitions.data());
        args.push_back(interleaving.data());
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    double ratio = reporter.ratio();
    std::printf(
        "\nfetchPage vs plain libcurl loop, %d pages over one handle: %.3fx "
        "(required: at most %.2fx) %s\n",
        Pages, ratio, Required, ratio <= Required ? "ok" : "TOO SLOW");
    CEngin::globalCleanup();
    return ratio <= Required ? 0 : 1;
}
