#pragma once

#include <memory>

struct JSContext;
struct JSRuntime;

// The script engine's process-wide part: SpiderMonkey started once, a parent
// runtime whose shared parts (atoms, the engine's own self-hosted code) every
// thread's context borrows, so that a thread starts scripting in a few
// milliseconds, and the watchdog that interrupts scripts which run too long
// or whose thread is asked to stop.
//
// One object, made by the programs' main functions (and the tests') before
// any script runs and destroyed after every thread that ran one has ended.
// SpiderMonkey itself starts when the first script needs it, so a run that
// meets no script pays nothing. Without the object scripts do not run: a
// rule that needs one fails.
class ScriptRuntime {
public:
    ScriptRuntime();
    ~ScriptRuntime();
    ScriptRuntime(const ScriptRuntime&) = delete;
    ScriptRuntime& operator=(const ScriptRuntime&) = delete;

    // Whether scripts may run (a runtime object lives).
    static bool running();
    // The parent of every thread's context, started on first use; null when
    // no runtime object lives. Throws std::runtime_error when SpiderMonkey
    // cannot start.
    static JSRuntime* parentRuntime();

    // The contexts of the threads that ran scripts are counted: SpiderMonkey
    // may only be shut down once the last is gone.
    static void contextMade();
    static void contextGone();

    // A context that runs a script now: the watchdog asks it every
    // WatchInterval to look at its limits and its thread's stop (its
    // interrupt callback decides). Unwatched before it is destroyed.
    static void watch(JSContext* cx);
    static void unwatch(JSContext* cx);
    static constexpr int WatchIntervalMs = 40;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
