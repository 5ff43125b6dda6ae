#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rules/rulevalue.h"

struct JSContext;
class JSObject;
class JSScript;
struct RuleScope;
class JsEngine;

// The script engine of one thread: a SpiderMonkey context made the first
// time the thread runs a script and kept until it ends, never shared with
// another thread. Each book source gets a global of its own in it (its
// jsLib loaded once), so that nothing of one source is visible to another;
// each evaluation gets a top-level scope of its own on top of that global.
//
// Limits: an evaluation (with the scripts it runs on the way) may run
// TimeLimit, time spent waiting for the network not counted; the heap is
// bounded by HeapLimit, and memory the heap does not count by a watch on
// the process's size; a stop of the thread (a paused task, a closed window,
// Ctrl+C) ends a running script within the watchdog's interval.
class JsThread {
public:
    static constexpr std::chrono::seconds TimeLimit{10};
    static constexpr uint32_t HeapLimit = 256u << 20;
    // Tests shrink the limits (for evaluations and contexts made from then
    // on); zero puts back the program's.
    static void setLimitsForTests(std::chrono::milliseconds time, uint32_t heapBytes);
    // Growth of the process beyond the heap (strings and typed arrays live
    // outside it) that ends a script as out of memory.
    static constexpr long MallocLimitKiB = 320L << 10;

    // The calling thread's; made on first use. Throws ScriptError when no
    // ScriptRuntime is up or no context can be made.
    static JsThread& current();
    // Ends the calling thread's context now, if it has one (the thread's
    // end does it otherwise).
    static void releaseCurrent();

    ~JsThread();
    JsThread(const JsThread&) = delete;
    JsThread& operator=(const JsThread&) = delete;

    JSContext* cx() const { return m_cx; }

    // One evaluation in progress on this thread (evaluations nest when a
    // script's java.getString runs a rule that runs a script).
    struct Call {
        const JsEngine* engine = nullptr;
        RuleScope* scope = nullptr;
        // What java.setContent gave the rules that java.getString runs.
        std::shared_ptr<RuleValue> content;
        std::string contentBaseUrl;
    };
    // The innermost evaluation; natives run inside one.
    Call& call();
    bool inCall() const { return !m_calls.empty(); }

    // Runs a rule's script for `engine`'s source: see JsEngine::run.
    RuleResult run(const JsEngine& engine, const std::string& code, const RuleResult& input,
                   RuleScope& scope);
    // Whether code compiles as a rule's script: empty, or why not ("line 3:
    // SyntaxError: …"). Nothing runs.
    std::string syntaxError(const std::string& code, const char* fileName = "script");

    // Why a script was ended from outside.
    enum class End { None, Stopped, TimedOut, OutOfMemory };
    // Natives: the script must end for this reason (no JS catch sees it).
    void endScript(End why) { m_end = why; }

    // While it lives, the time limit's clock stands still: the thread waits
    // for the network or a sleep, not for the script.
    class Wait {
    public:
        explicit Wait(JsThread& thread);
        ~Wait();
        Wait(const Wait&) = delete;
        Wait& operator=(const Wait&) = delete;

    private:
        JsThread& m_thread;
        std::chrono::steady_clock::time_point m_start;
    };

    // The global of an engine's source in this context, made (with the
    // bridge, the Java classes and the source's jsLib) on first use. Null
    // with a pending exception when its jsLib fails.
    JSObject* globalFor(const JsEngine& engine);

    struct Realms;

private:
    JsThread();
    static bool onInterrupt(JSContext* cx);
    bool limitReached();
    JSScript* compiled(const JsEngine& engine, const std::string& code);
    RuleResult execute(const JsEngine& engine, const std::string& code, const RuleResult& input,
                       RuleScope& scope);
    [[noreturn]] void throwFailure(const std::string& code);

    JSContext* m_cx = nullptr;
    std::list<Call> m_calls;  // references to a call stay good while others nest
    std::chrono::steady_clock::time_point m_deadline;
    long m_startKiB = 0;
    End m_end = End::None;
    std::unique_ptr<Realms> m_realms;
};
