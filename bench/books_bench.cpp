// Writing a long book: the task file saved after every chapter, and the TXT
// and EPUB book writers. Both writers stream chapter by chapter, so their
// peak heap must not grow with the number of chapters; the EPUB writer,
// which also compresses, should keep at least half of the TXT speed. The
// writers again with Taiwan's conversion ("tw") show what OpenCC costs, on
// one core and on every core the process may use.
// Requirement: with two cores or more, a converted book in at most 0.6 of
// its time on one core.
//
// Counters: peak_heap_KiB is the highest number of bytes held through
// operator new during one write above what was held before it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sched.h>
#include <wx/init.h>

#include "books/convertedtexts.h"
#include "store/settings.h"
#include "tasks/ctask.h"

namespace {

// --- heap accounting ---

std::atomic<long long> HeapNow{0};
std::atomic<long long> HeapPeak{0};
// Off while books are converted on several threads: counters every thread
// updates on every allocation would make them take turns, and the figure
// would be the counters' cost, not the conversion's.
std::atomic<bool> CountingHeap{true};

void noteAllocated(long long bytes) {
    long long now = HeapNow.fetch_add(bytes) + bytes;
    long long peak = HeapPeak.load();
    while (now > peak && !HeapPeak.compare_exchange_weak(peak, now)) {
    }
}

// Bytes above the level when it was created, at the highest point since.
class HeapPeakMeter {
public:
    HeapPeakMeter() : m_base(HeapNow.load()) { HeapPeak.store(m_base); }
    double peakKiB() const { return static_cast<double>(HeapPeak.load() - m_base) / 1024.0; }

private:
    long long m_base;
};

// --- figures kept for the requirement ---

// Seconds of a converted book's write: "Txt", "Epub", and each "on one core".
std::map<std::string, double> Seconds;

// --- test data ---

constexpr int ChapterBytes = 3 * 1024;

// A scratch HOME with a data folder; books go to HOME/books.
class Workspace {
public:
    Workspace() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tomeferry-bench-XXXXXX").string();
        m_home = mkdtemp(&pattern[0]) ? pattern : std::string();
        setenv("HOME", m_home.c_str(), 1);
        resetDataFolder();
        std::filesystem::create_directories(m_home + "/.Tomeferry");
        SaveTo = wxString::FromUTF8(m_home + "/books");
    }
    ~Workspace() {
        std::error_code ec;
        std::filesystem::remove_all(m_home, ec);
    }

private:
    std::string m_home;
};

// The cumulative weights of the 3,000 characters the chapters are made of,
// by Zipf's law, like the characters of real prose.
const std::vector<double>& characterWeights() {
    static const std::vector<double> weights = [] {
        std::vector<double> cdf(3000);
        double sum = 0;
        for (size_t i = 0; i < cdf.size(); ++i) cdf[i] = sum += 1.0 / static_cast<double>(i + 1);
        for (double& c : cdf) c /= sum;
        return cdf;
    }();
    return weights;
}

// A chapter of about 3 KiB: paragraphs of GBK level-1 hanzi with commas and
// full stops, CR LF line ends.
std::string chapterText(unsigned seed) {
    unsigned state = seed * 2654435761u + 1;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return static_cast<double>(state >> 8) / static_cast<double>(1u << 24);
    };
    const std::vector<double>& weights = characterWeights();
    std::string text;
    while (text.size() < ChapterBytes) {
        int length = 20 + static_cast<int>(next() * 120);
        for (int i = 0; i < length; ++i) {
            if (next() < 0.1) {
                text += next() < 0.6 ? "\xA3\xAC" : "\xA1\xA3";
                continue;
            }
            size_t rank = static_cast<size_t>(
                std::lower_bound(weights.begin(), weights.end(), next()) - weights.begin());
            text += static_cast<char>(0xB0 + rank / 94);
            text += static_cast<char>(0xA1 + rank % 94);
        }
        text += "\r\n";
    }
    return text;
}

std::unique_ptr<CTask> makeTask(int chapters) {
    auto task = std::make_unique<CTask>("17k.com", wxString::FromUTF8("长夜"),
                                        "http://www.17k.com/book/1.html", "author", "9M");
    for (int k = 0; k < chapters; ++k) {
        ChapterEntry entry;
        entry.title = "\xB5\xDA" + std::to_string(k + 1) + "\xD5\xC2 \xB3\xA4\xD2\xB9";
        entry.url = "http://www.17k.com/chapter/1/" + std::to_string(100000 + k) + ".html";
        entry.done = true;
        task->chapters->push_back(entry);
    }
    task->chapterCount = chapters;
    return task;
}

void writeChapterFiles(CTask& task) {
    for (size_t k = 0; k < task.chapters->size(); ++k)
        task.writeChapterFile(static_cast<int>(k), chapterText(static_cast<unsigned>(k)));
}

// --- benchmarks ---

void BM_SaveFileAfterEachChapter(benchmark::State& state) {
    Workspace workspace;
    const int chapters = static_cast<int>(state.range(0));
    auto task = makeTask(chapters);
    for (ChapterEntry& entry : *task->chapters) entry.done = false;
    for (auto _ : state) {
        for (ChapterEntry& entry : *task->chapters) {
            entry.done = true;
            task->saveFile();
        }
    }
    state.counters["saves"] = chapters;
    state.counters["per_save_us"] =
        benchmark::Counter(static_cast<double>(chapters) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
                           benchmark::Counter::OneK::kIs1000);
}

// Returns the seconds of the last write.
template <void (CTask::*Write)()>
double writeBooks(benchmark::State& state) {
    Workspace workspace;
    auto task = makeTask(static_cast<int>(state.range(0)));
    double peak = 0, seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        writeChapterFiles(*task);
        HeapPeakMeter meter;
        const auto start = std::chrono::steady_clock::now();
        state.ResumeTiming();
        ((*task).*Write)();
        state.PauseTiming();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        peak = std::max(peak, meter.peakKiB());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) *
                            ChapterBytes);
    state.counters["peak_heap_KiB"] = peak;
    return seconds;
}

template <void (CTask::*Write)()>
void BM_WriteBook(benchmark::State& state) {
    writeBooks<Write>(state);
}

// The same with the conversion readers in Taiwan choose.
template <void (CTask::*Write)()>
double writeConvertedBooks(benchmark::State& state) {
    ChineseConversion = "tw";
    CountingHeap = false;
    const double seconds = writeBooks<Write>(state);
    CountingHeap = true;
    ChineseConversion = "none";
    state.counters.erase("peak_heap_KiB");
    return seconds;
}

template <void (CTask::*Write)()>
std::string kindOf() {
    return Write == &CTask::writeTxtBook ? "Txt" : "Epub";
}

template <void (CTask::*Write)()>
void BM_WriteConvertedBook(benchmark::State& state) {
    Seconds[kindOf<Write>()] = writeConvertedBooks<Write>(state);
}

// ... on one core, as the writers converted before they used every core:
// the writing thread is held to one core, and the converting threads it
// would start follow its cores.
template <void (CTask::*Write)()>
void BM_WriteConvertedBookOnOneCore(benchmark::State& state) {
    cpu_set_t all, one;
    if (sched_getaffinity(0, sizeof all, &all) != 0) {
        state.SkipWithError("the thread's cores cannot be read");
        return;
    }
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    sched_setaffinity(0, sizeof one, &one);
    Seconds[kindOf<Write>() + " on one core"] = writeConvertedBooks<Write>(state);
    sched_setaffinity(0, sizeof all, &all);
}

BENCHMARK(BM_SaveFileAfterEachChapter)
    ->Arg(1000)
    ->Arg(5000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_WriteBook, &CTask::writeTxtBook)
    ->Name("BM_WriteTxtBook")
    ->Arg(1000)
    ->Arg(5000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_WriteBook, &CTask::writeEpubBook)
    ->Name("BM_WriteEpubBook")
    ->Arg(1000)
    ->Arg(5000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_WriteConvertedBookOnOneCore, &CTask::writeTxtBook)
    ->Name("BM_WriteTxtBookTwOneCore")
    ->Arg(5000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_WriteConvertedBook, &CTask::writeTxtBook)
    ->Name("BM_WriteTxtBookTw")
    ->Arg(5000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_WriteConvertedBookOnOneCore, &CTask::writeEpubBook)
    ->Name("BM_WriteEpubBookTwOneCore")
    ->Arg(5000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_WriteConvertedBook, &CTask::writeEpubBook)
    ->Name("BM_WriteEpubBookTw")
    ->Arg(5000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Each block starts with its size, or 0 when it was not counted. These are
// the allocation functions themselves: their malloc and free pair up.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    void* p = std::malloc(size + sizeof(std::max_align_t));
    if (p == nullptr) throw std::bad_alloc();
    const bool counted = CountingHeap.load(std::memory_order_relaxed);
    *static_cast<std::size_t*>(p) = counted ? size : 0;
    if (counted) noteAllocated(static_cast<long long>(size));
    return static_cast<char*>(p) + sizeof(std::max_align_t);
}

void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    void* block = static_cast<char*>(p) - sizeof(std::max_align_t);
    if (const std::size_t size = *static_cast<std::size_t*>(block))
        HeapNow.fetch_sub(static_cast<long long>(size));
    std::free(block);
}
#pragma GCC diagnostic pop

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

// Converted books use every core: on two cores or more a converted book
// takes at most 0.6 of its time on one.
bool conversionUsesEveryCore() {
    if (ConvertedTexts::helperThreads() == 0) {
        std::printf("one core here: the conversion's requirement is not checked\n");
        return true;
    }
    bool met = true;
    for (const char* kind : {"Txt", "Epub"}) {
        const auto one = Seconds.find(std::string(kind) + " on one core");
        const auto all = Seconds.find(kind);
        if (one == Seconds.end() || all == Seconds.end() || one->second <= 0) {
            // Left out by a filter: nothing to compare.
            std::printf("%s book, Taiwan conversion: not run side by side\n", kind);
            continue;
        }
        const double ratio = all->second / one->second;
        const bool ok = ratio <= 0.6;
        std::printf("%s book, Taiwan conversion, 5,000 chapters: %.2f s on %zu cores, %.2f s on one "
                    "(%.2fx; required at most 0.60x): %s\n",
                    kind, all->second, ConvertedTexts::helperThreads() + 1, one->second, ratio,
                    ok ? "met" : "NOT MET");
        met &= ok;
    }
    return met;
}

int main(int argc, char** argv) {
    wxInitializer init;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return conversionUsesEveryCore() ? 0 : 1;
}
