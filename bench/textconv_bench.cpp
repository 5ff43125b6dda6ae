// Text conversion throughput: the table converters of gbk.cpp against glibc's
// iconv on the same few MiB of novel-like text, and the chapter clean-up on a
// chapter-sized fragment.
//
// The text is generated, not read from files: common Chinese characters with
// a Zipf-like frequency, full-width and ASCII punctuation, dialogue, chapter
// headings and CRLF line ends. Before anything is timed, the table converters
// and iconv convert the same input and must produce identical bytes;
// otherwise the program stops with exit status 2.
//
// After the runs the table/iconv throughput ratios are printed; the table
// converters must be at least twice as fast as iconv in both directions, and
// the program exits with status 1 when they are not.
//
// The stored-form converters (which keep characters GBK lacks as GB18030
// four-byte codes) are what the program converts its text with; they must
// keep at least 90 % of the speed of the GBK table converters called the
// same way: into a buffer used again for GBK to UTF-8 (as the book writers
// convert), into a fresh string for UTF-8 to GBK (as pages are read).
// With repetitions the best run of each counts; on a shared machine run
//   textconv_bench --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
// so that other work's bursts do not fall on one side alone.

#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>
#include <wx/string.h>

#include "sites/cengin.h"
#include "text/gbk.h"

namespace {

constexpr size_t CorpusBytes = 4u << 20;  // GBK bytes of the conversion input
constexpr size_t ChapterBytes = 4608;     // GBK bytes of the clean-up fragment
constexpr double RequiredRatio = 2.0;     // table throughput / iconv throughput
constexpr double RequiredStoredRatio = 0.9;  // stored form / table into a string

// ---------------------------------------------------------------------------
// Deterministic novel-like GBK text.

// Full-width punctuation and spaces, as GBK codes.
constexpr uint16_t IdeographicSpace = 0xA1A1;  // U+3000
constexpr uint16_t EnumerationComma = 0xA1A2;  // U+3001
constexpr uint16_t FullStop = 0xA1A3;          // U+3002
constexpr uint16_t EmDash = 0xA1AA;
constexpr uint16_t Ellipsis = 0xA1AD;          // U+2026
constexpr uint16_t LeftQuote = 0xA1B0;         // U+201C
constexpr uint16_t RightQuote = 0xA1B1;        // U+201D
constexpr uint16_t LeftTitle = 0xA1B6;         // U+300A
constexpr uint16_t RightTitle = 0xA1B7;        // U+300B
constexpr uint16_t Exclamation = 0xA3A1;       // U+FF01
constexpr uint16_t Comma = 0xA3AC;             // U+FF0C
constexpr uint16_t Colon = 0xA3BA;             // U+FF1A
constexpr uint16_t Question = 0xA3BF;          // U+FF1F
constexpr uint16_t Di = 0xB5DA;                // the "ordinal" character
constexpr uint16_t Zhang = 0xD5C2;             // "chapter"

// xorshift64*: small, fast and the same on every platform.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1DULL;
    }
    // Uniform in [0, n).
    unsigned below(unsigned n) { return static_cast<unsigned>((next() >> 11) % n); }
    // Uniform in [lo, hi].
    unsigned between(unsigned lo, unsigned hi) { return lo + below(hi - lo + 1); }
    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    bool chance(unsigned percent) { return below(100) < percent; }

private:
    uint64_t state_;
};

// Writes GBK text. The characters are the 3,755 of GB2312 level 1, in a
// shuffled order, drawn with a probability roughly proportional to 1/rank as
// in real prose; with htmlQuotes, dialogue is quoted with &quot; as some
// sites do.
class NovelWriter {
public:
    explicit NovelWriter(uint64_t seed) : rnd_(seed) {
        for (unsigned lead = 0xB0; lead <= 0xD7; ++lead)
            for (unsigned trail = 0xA1; trail <= (lead == 0xD7 ? 0xF9u : 0xFEu); ++trail)
                chars_.push_back(static_cast<uint16_t>(lead << 8 | trail));
        for (size_t i = chars_.size() - 1; i > 0; --i)
            std::swap(chars_[i], chars_[rnd_.below(static_cast<unsigned>(i + 1))]);
        logCount_ = std::log(static_cast<double>(chars_.size()));
    }

    bool htmlQuotes = false;

    void put(std::string& out, uint16_t code) {
        out += static_cast<char>(code >> 8);
        out += static_cast<char>(code & 0xFF);
    }

    void word(std::string& out, unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            size_t rank = static_cast<size_t>(std::exp(rnd_.unit() * logCount_)) - 1;
            put(out, chars_[rank < chars_.size() ? rank : chars_.size() - 1]);
        }
    }

    // A clause: characters with the odd ASCII number or Latin word, or a
    // book title in title marks.
    void clause(std::string& out) {
        word(out, rnd_.between(2, 7));
        if (rnd_.chance(4)) {
            out += std::to_string(rnd_.between(1, 2024));
        } else if (rnd_.chance(2)) {
            static const char* const latin[] = {"VIP", "Boss", "OK", "QQ", "NPC"};
            out += latin[rnd_.below(5)];
        } else if (rnd_.chance(3)) {
            put(out, LeftTitle);
            word(out, rnd_.between(2, 5));
            put(out, RightTitle);
        }
        word(out, rnd_.between(1, 8));
    }

    void sentence(std::string& out) {
        unsigned clauses = rnd_.between(1, 4);
        for (unsigned i = 0; i < clauses; ++i) {
            if (i > 0) {
                unsigned r = rnd_.below(100);
                if (r < 80) put(out, Comma);
                else if (r < 88) put(out, EnumerationComma);
                else if (r < 94) out += ", ";
                else if (r < 97) out += ',';
                else { put(out, EmDash); put(out, EmDash); }
            }
            clause(out);
        }
        unsigned r = rnd_.below(100);
        if (r < 66) put(out, FullStop);
        else if (r < 76) put(out, Exclamation);
        else if (r < 84) put(out, Question);
        else if (r < 90) { put(out, Ellipsis); put(out, Ellipsis); }
        else if (r < 94) out += '.';
        else if (r < 97) out += '!';
        else out += '?';
    }

    void quote(std::string& out, bool open) {
        if (htmlQuotes) out += "&quot;";
        else if (rnd_.chance(90)) put(out, open ? LeftQuote : RightQuote);
        else out += '"';
    }

    // One paragraph's text, without indentation or line end.
    void paragraph(std::string& out) {
        if (rnd_.chance(35)) {
            word(out, rnd_.between(2, 3));  // the speaker
            word(out, 1);
            if (rnd_.chance(85)) put(out, Colon);
            else out += ':';
            quote(out, true);
            unsigned n = rnd_.between(1, 3);
            for (unsigned i = 0; i < n; ++i) sentence(out);
            quote(out, false);
        } else {
            unsigned n = rnd_.between(1, 5);
            for (unsigned i = 0; i < n; ++i) sentence(out);
        }
    }

    void heading(std::string& out, unsigned number) {
        put(out, Di);
        out += std::to_string(number);
        put(out, Zhang);
        out += ' ';
        word(out, rnd_.between(2, 6));
    }

    Random& random() { return rnd_; }

private:
    Random rnd_;
    std::vector<uint16_t> chars_;
    double logCount_ = 0;
};

// Plain-text book: headings, paragraphs indented with two ideographic spaces,
// CRLF line ends and the occasional blank line.
std::string makeBookText(size_t bytes) {
    NovelWriter w(0x70AEFE22ULL);
    std::string out;
    out.reserve(bytes + 4096);
    unsigned chapter = 1;
    unsigned paragraphs = 0;
    while (out.size() < bytes) {
        if (paragraphs == 0) {
            w.heading(out, chapter++);
            out += "\r\n\r\n";
            paragraphs = w.random().between(30, 90);
        }
        w.put(out, IdeographicSpace);
        w.put(out, IdeographicSpace);
        w.paragraph(out);
        out += "\r\n";
        if (w.random().chance(30)) out += "\r\n";
        --paragraphs;
    }
    return out;
}

// A chapter's HTML fragment as the sites serve it: &nbsp; indentation,
// <br /> or <p> paragraph breaks, &quot; quotes and coloured words.
std::string makeChapterHtml(size_t bytes) {
    NovelWriter w(0x5EED0C1EULL);
    w.htmlQuotes = true;
    std::string out;
    while (out.size() < bytes) {
        out += "&nbsp;&nbsp;&nbsp;&nbsp;";
        if (w.random().chance(15)) {
            static const char* const colours[] = {"#FF0000", "red", "#0000FF", "#008000"};
            out += "<font color=\"";
            out += colours[w.random().below(4)];
            out += "\">";
            w.sentence(out);
            out += "</font>";
        }
        w.paragraph(out);
        unsigned r = w.random().below(100);
        if (r < 70) out += "<br /><br />";
        else if (r < 85) out += "<br />\r\n<br />\r\n";
        else if (r < 95) out += "<p>";
        else out += "<br/>";
    }
    return out;
}

// ---------------------------------------------------------------------------
// Inputs, output buffers and iconv handles, shared by all benchmarks.

struct Corpus {
    std::string gbk;            // GBK input
    std::string utf8;           // the same text in UTF-8 (from iconv)
    std::vector<char> utf8Out;  // output of every GBK -> UTF-8 conversion
    std::vector<char> gbkOut;   // output of every UTF-8 -> GBK conversion
    std::string chapter;        // GBK HTML fragment for cleanText
    iconv_t gbkToUtf8Cd = reinterpret_cast<iconv_t>(-1);
    iconv_t utf8ToGbkCd = reinterpret_cast<iconv_t>(-1);
};

Corpus corpus;

// Converts all of in with cd into out; false when iconv stops early.
bool iconvAll(iconv_t cd, const std::string& in, std::vector<char>& out, size_t* outLen) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* inPtr = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char* outPtr = out.data();
    size_t outLeft = out.size();
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) || inLeft != 0)
        return false;
    *outLen = out.size() - outLeft;
    return true;
}

bool fail(const char* what) {
    std::fprintf(stderr, "textconv_bench: %s\n", what);
    return false;
}

// Builds the inputs and checks that the table converters and iconv agree
// byte for byte in both directions.
bool prepare() {
    corpus.gbkToUtf8Cd = iconv_open("UTF-8", "GBK");
    corpus.utf8ToGbkCd = iconv_open("GBK", "UTF-8");
    if (corpus.gbkToUtf8Cd == reinterpret_cast<iconv_t>(-1) ||
        corpus.utf8ToGbkCd == reinterpret_cast<iconv_t>(-1))
        return fail("iconv has no GBK <-> UTF-8 converter");

    corpus.gbk = makeBookText(CorpusBytes);
    corpus.chapter = makeChapterHtml(ChapterBytes);
    corpus.utf8Out.assign(corpus.gbk.size() + corpus.gbk.size() / 2 + 1, '\0');

    size_t n = 0;
    if (!iconvAll(corpus.gbkToUtf8Cd, corpus.gbk, corpus.utf8Out, &n))
        return fail("iconv rejected the generated GBK text");
    corpus.utf8.assign(corpus.utf8Out.data(), n);
    corpus.gbkOut.assign(corpus.utf8.size() + 1, '\0');

    char* out = corpus.utf8Out.data();
    size_t tableLen = 0;
    std::fill(corpus.utf8Out.begin(), corpus.utf8Out.end(), '\0');
    if (gbkToUtf8Buf(corpus.gbk.data(), corpus.gbk.size(), &out, &tableLen) != 0 ||
        std::string(out, tableLen) != corpus.utf8)
        return fail("gbkToUtf8Buf and iconv disagree on the GBK text");

    if (!iconvAll(corpus.utf8ToGbkCd, corpus.utf8, corpus.gbkOut, &n) ||
        std::string(corpus.gbkOut.data(), n) != corpus.gbk)
        return fail("iconv does not round-trip the text to the same GBK");
    out = corpus.gbkOut.data();
    std::fill(corpus.gbkOut.begin(), corpus.gbkOut.end(), '\0');
    if (utf8ToGbkBuf(corpus.utf8.data(), corpus.utf8.size(), &out, &tableLen) != 0 ||
        std::string(out, tableLen) != corpus.gbk)
        return fail("utf8ToGbkBuf and iconv disagree on the UTF-8 text");

    if (CEngin::cleanText(corpus.chapter).empty()) return fail("cleanText returned nothing");
    return true;
}

// ---------------------------------------------------------------------------
// Benchmarks. Throughput is counted in input bytes.

void gbkToUtf8Table(benchmark::State& state) {
    char* out = corpus.utf8Out.data();
    size_t n = 0;
    for (auto _ : state) {
        gbkToUtf8Buf(corpus.gbk.data(), corpus.gbk.size(), &out, &n);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.gbk.size()));
}

void gbkToUtf8Iconv(benchmark::State& state) {
    size_t n = 0;
    for (auto _ : state) {
        if (!iconvAll(corpus.gbkToUtf8Cd, corpus.gbk, corpus.utf8Out, &n)) {
            state.SkipWithError("iconv failed");
            break;
        }
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.gbk.size()));
}

void utf8ToGbkTable(benchmark::State& state) {
    char* out = corpus.gbkOut.data();
    size_t n = 0;
    for (auto _ : state) {
        utf8ToGbkBuf(corpus.utf8.data(), corpus.utf8.size(), &out, &n);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.utf8.size()));
}

void utf8ToGbkIconv(benchmark::State& state) {
    size_t n = 0;
    for (auto _ : state) {
        if (!iconvAll(corpus.utf8ToGbkCd, corpus.utf8, corpus.gbkOut, &n)) {
            state.SkipWithError("iconv failed");
            break;
        }
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.utf8.size()));
}

// The string converters the program stores its text with.
// The table converter into a fresh string, as the stored-form one is
// called: the allocation and its filling counted alike.
void utf8ToGbkTableString(benchmark::State& state) {
    for (auto _ : state) {
        std::string text(corpus.utf8.size() + 1, '\0');
        char* out = &text[0];
        size_t n = 0;
        utf8ToGbkBuf(corpus.utf8.data(), corpus.utf8.size(), &out, &n);
        text.resize(n);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.utf8.size()));
}

// Into a string used again, as the book writers call it: the conversion
// alone, as in "/table".
void gbkToUtf8Storage(benchmark::State& state) {
    std::string text;
    for (auto _ : state) {
        gbkToUtf8(corpus.gbk, text);
        benchmark::DoNotOptimize(text.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.gbk.size()));
}

void utf8ToGbkStorage(benchmark::State& state) {
    for (auto _ : state) {
        std::string text = utf8ToGbkString(corpus.utf8);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.utf8.size()));
}

void gbkToWideStorage(benchmark::State& state) {
    for (auto _ : state) {
        wxString text = gbkToWide(corpus.gbk);
        benchmark::DoNotOptimize(text.wx_str());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.gbk.size()));
}

void wideToGbkStorage(benchmark::State& state) {
    const wxString wide = wxString::FromUTF8(corpus.utf8.data(), corpus.utf8.size());
    for (auto _ : state) {
        std::string text = wideToGbk(wide);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.gbk.size()));
}

void cleanTextChapter(benchmark::State& state) {
    for (auto _ : state) {
        std::string text = CEngin::cleanText(corpus.chapter);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.chapter.size()));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));  // chapters
    state.SetLabel(std::to_string(corpus.chapter.size()) + " B chapter");
}

// ---------------------------------------------------------------------------
// The usual console (or JSON) output, plus the table/iconv ratios at the end.

class RatioReporter : public benchmark::BenchmarkReporter {
public:
    explicit RatioReporter(std::unique_ptr<benchmark::BenchmarkReporter> display)
        : display_(std::move(display)) {}

    bool ReportContext(const Context& context) override {
        return display_->ReportContext(context);
    }

    void Finalize() override { display_->Finalize(); }

    void ReportRuns(const std::vector<Run>& runs) override {
        display_->ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end()) continue;
            Rate& rate = rates_[run.run_name.str()];
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "median") rate.median = it->second.value;
            } else {
                rate.best = std::max(rate.best, it->second.value);
            }
        }
    }

    // Prints one line per conversion and direction; false when a ratio is
    // below the requirement.
    bool summarise(FILE* to) const {
        std::fprintf(to, "\nTable converters vs glibc iconv (required: at least %.1fx)\n",
                     RequiredRatio);
        bool ok = compare(to, {"table", "iconv"}, RequiredRatio,
                          {{"GBK -> UTF-8", "GbkToUtf8/table", "GbkToUtf8/iconv"},
                           {"UTF-8 -> GBK", "Utf8ToGbk/table", "Utf8ToGbk/iconv"}});
        std::fprintf(to,
                     "\nStored form vs the table converters called alike (required: at least "
                     "%.2fx)\n",
                     RequiredStoredRatio);
        ok = compare(to, {"stored", "table"}, RequiredStoredRatio,
                     {{"GBK -> UTF-8", "GbkToUtf8/storage", "GbkToUtf8/table"},
                      {"UTF-8 -> GBK", "Utf8ToGbk/storage", "Utf8ToGbk/table-string"}}) &&
             ok;
        std::fflush(to);
        return ok;
    }

private:
    // With repetitions the best run decides: on a shared machine a slow
    // run is other work's, never the converter's.
    struct Rate {
        double best = 0;
        double median = -1;
    };

    // One conversion measured two ways: its label and the two runs' names.
    struct Pair {
        const char* label;
        const char* first;
        const char* second;
    };
    struct Sides {
        const char* first;
        const char* second;
    };

    // One line per pair: the first's rate against the second's; false when
    // a ratio is below `required`.
    bool compare(FILE* to, Sides sides, double required, std::initializer_list<Pair> pairs) const {
        bool ok = true;
        for (const Pair& p : pairs) {
            double first = rate(p.first), second = rate(p.second);
            if (first <= 0 || second <= 0) {
                std::fprintf(to, "  %-13s not measured in this run\n", p.label);
                continue;
            }
            double ratio = first / second;
            bool met = ratio >= required;
            ok = ok && met;
            std::fprintf(to, "  %-13s %-6s %8.1f MiB/s   %-6s %8.1f MiB/s   ratio %5.2fx  %s\n",
                         p.label, sides.first, first / 1048576.0, sides.second,
                         second / 1048576.0, ratio, met ? "ok" : "BELOW REQUIREMENT");
        }
        return ok;
    }

    double rate(const std::string& name) const {
        auto it = rates_.find(name);
        if (it == rates_.end()) return 0;
        return it->second.best > 0 ? it->second.best : std::max(it->second.median, 0.0);
    }

    std::unique_ptr<benchmark::BenchmarkReporter> display_;
    std::map<std::string, Rate> rates_;
};

// The display the library would pick from --benchmark_format and
// --benchmark_counters_tabular (read before Initialize removes them).
struct DisplayChoice {
    bool json = false;
    bool tabular = false;
};

DisplayChoice displayChoice(int argc, char** argv) {
    DisplayChoice c;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--benchmark_format=json") c.json = true;
        if (a == "--benchmark_counters_tabular" || a == "--benchmark_counters_tabular=true")
            c.tabular = true;
    }
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    DisplayChoice choice = displayChoice(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    if (!prepare()) return 2;
    // Notes go to stderr when stdout carries JSON.
    FILE* notes = choice.json ? stderr : stdout;
    std::fprintf(notes,
                 "Input: %zu bytes GBK, %zu bytes UTF-8 (table and iconv output identical); "
                 "chapter fragment %zu bytes\n",
                 corpus.gbk.size(), corpus.utf8.size(), corpus.chapter.size());
    std::fflush(notes);

    benchmark::RegisterBenchmark("GbkToUtf8/table", gbkToUtf8Table);
    benchmark::RegisterBenchmark("GbkToUtf8/iconv", gbkToUtf8Iconv);
    benchmark::RegisterBenchmark("Utf8ToGbk/table", utf8ToGbkTable);
    benchmark::RegisterBenchmark("Utf8ToGbk/iconv", utf8ToGbkIconv);
    benchmark::RegisterBenchmark("Utf8ToGbk/table-string", utf8ToGbkTableString);
    benchmark::RegisterBenchmark("GbkToUtf8/storage", gbkToUtf8Storage);
    benchmark::RegisterBenchmark("Utf8ToGbk/storage", utf8ToGbkStorage);
    benchmark::RegisterBenchmark("GbkToWide/storage", gbkToWideStorage);
    benchmark::RegisterBenchmark("WideToGbk/storage", wideToGbkStorage);
    benchmark::RegisterBenchmark("CleanText/chapter", cleanTextChapter);

    std::unique_ptr<benchmark::BenchmarkReporter> display;
    if (choice.json) {
        display = std::make_unique<benchmark::JSONReporter>();
    } else {
        int opts = benchmark::ConsoleReporter::OO_None;
        if (isatty(STDOUT_FILENO)) opts |= benchmark::ConsoleReporter::OO_Color;
        if (choice.tabular) opts |= benchmark::ConsoleReporter::OO_Tabular;
        display = std::make_unique<benchmark::ConsoleReporter>(
            static_cast<benchmark::ConsoleReporter::OutputOptions>(opts));
    }
    RatioReporter reporter(std::move(display));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    bool ok = reporter.summarise(notes);
    iconv_close(corpus.gbkToUtf8Cd);
    iconv_close(corpus.utf8ToGbkCd);
    return ok ? 0 : 1;
}
