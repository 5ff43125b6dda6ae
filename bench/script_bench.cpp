// What scripts cost: a thread's first script (its context and the source's
// global made on the way), the memory a context takes, and a chapter read
// by a content rule with a @js: step against the same rule without it, on
// chapter pages of the size the download benchmark's books have.
//
// The figures are printed after the runs. A script step may cost a chapter
// at most ScriptStepLimitUs on top of the rule (a chapter's own time on the
// network is tens of milliseconds); the program exits with status 1 when it
// costs more.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <wx/init.h>

#include "rules/sourcerule.h"
#include "script/jsengine.h"
#include "script/jsthread.h"
#include "script/scriptruntime.h"
#include "script/sourceconnection.h"

namespace {

constexpr double ScriptStepLimitUs = 500;

const char* const PlainRule = "id.content@html";
const char* const ScriptedRule =
    "id.content@html@js:result.replace(/<br\\s*\\/?>/gi, '\\n').split('\\n')"
    ".map(l => l.trim()).filter(l => l && !l.includes('本站')).join('\\n')";

// A chapter page of about 7 KiB of text in 30 paragraphs, an advertising
// line among them.
std::string chapterPage() {
    std::string page = "<html><body><div id=\"content\">";
    for (int i = 0; i < 30; ++i) {
        page += "&nbsp;&nbsp;";
        for (int j = 0; j < 8; ++j) page += "夜色渐深，山谷里只剩下风声。";
        page += i == 15 ? "本站网址请记住<br />" : "<br /><br />\n";
    }
    return page + "</div></body></html>";
}

std::shared_ptr<JsEngine> makeEngine() {
    const std::string key = "http://bench.test";
    auto connection = std::make_shared<SourceConnection>(key, "bench", "", "");
    auto engine = std::make_shared<JsEngine>(
        ScriptSource{key, "bench", nlohmann::json::object(), "", connection});
    connection->useScripts(engine);
    return engine;
}

long residentKiB() {
    FILE* file = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (file != nullptr) {
        if (std::fscanf(file, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(file);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double ChapterPlainUs = 0, ChapterScriptedUs = 0;

void readChapter(benchmark::State& state, const char* ruleText) {
    auto engine = makeEngine();
    const SourceRule rule(ruleText);
    const std::string page = chapterPage();
    RuleScope scope;
    scope.scripts = engine.get();
    std::string text;
    for (auto _ : state) {
        text = rule.string(RuleValue::text(page), scope);
        benchmark::DoNotOptimize(text);
    }
    state.SetLabel(std::to_string(text.size()) + " bytes of text");
}

void BM_ChapterPlainRule(benchmark::State& state) { readChapter(state, PlainRule); }
BENCHMARK(BM_ChapterPlainRule)->Unit(benchmark::kMicrosecond);

void BM_ChapterJsRule(benchmark::State& state) { readChapter(state, ScriptedRule); }
BENCHMARK(BM_ChapterJsRule)->Unit(benchmark::kMicrosecond);

// A new thread's first script: its context, the source's global with the
// prelude, the compile and the run.
void BM_FirstScriptOnANewThread(benchmark::State& state) {
    auto engine = makeEngine();
    for (auto _ : state) {
        std::thread thread([&] {
            RuleScope scope;
            scope.scripts = engine.get();
            benchmark::DoNotOptimize(SourceRule("@js:1 + 1").string(RuleValue(), scope));
            JsThread::releaseCurrent();
        });
        thread.join();
    }
}
BENCHMARK(BM_FirstScriptOnANewThread)->Unit(benchmark::kMillisecond);

// What a context holds: the process's growth over threads that each keep
// one, measured once.
double contextKiB() {
    constexpr int Threads = 8;
    auto engine = makeEngine();
    const long before = residentKiB();
    std::mutex lock;
    std::condition_variable changed;
    int ready = 0;
    bool release = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i) {
        threads.emplace_back([&] {
            RuleScope scope;
            scope.scripts = engine.get();
            SourceRule("@js:'x'.repeat(10)").string(RuleValue(), scope);
            std::unique_lock<std::mutex> guard(lock);
            ++ready;
            changed.notify_all();
            changed.wait(guard, [&] { return release; });
            guard.unlock();
            JsThread::releaseCurrent();
        });
    }
    long during = 0;
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return ready == Threads; });
        during = residentKiB();
        release = true;
        changed.notify_all();
    }
    for (std::thread& t : threads) t.join();
    return static_cast<double>(during - before) / Threads;
}

class Recorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            const double us = run.GetAdjustedRealTime();
            if (run.benchmark_name() == "BM_ChapterPlainRule") ChapterPlainUs = us;
            if (run.benchmark_name() == "BM_ChapterJsRule") ChapterScriptedUs = us;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    wxInitializer wx;
    ScriptRuntime scripts;
    benchmark::Initialize(&argc, argv);
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();
    const double perContext = contextKiB();
    std::printf("\nmemory per context (with one source's global): %.1f MiB\n", perContext / 1024);
    const double step = ChapterScriptedUs - ChapterPlainUs;
    std::printf("a chapter: %.1f us by the rule, %.1f us with its @js: step (%.1f us for the script)\n",
                ChapterPlainUs, ChapterScriptedUs, step);
    if (ChapterPlainUs > 0 && step > ScriptStepLimitUs) {
        std::printf("FAIL: a script step costs more than %.0f us a chapter\n", ScriptStepLimitUs);
        return 1;
    }
    return 0;
}
