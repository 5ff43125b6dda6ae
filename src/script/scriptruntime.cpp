#include "script/scriptruntime.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <jsapi.h>

#include "script/jsthread.h"

namespace {

// The parent context lives on a thread of its own, which does nothing else:
// a context belongs to the thread that made it, and every script of the
// program runs in a child context on the thread that needs it.
constexpr uint32_t ParentHeapBytes = 8u << 20;

}  // namespace

struct ScriptRuntime::Impl {
    std::mutex lock;
    std::condition_variable changed;
    bool started = false;
    bool initialized = false;
    JSRuntime* parent = nullptr;
    bool parentFailed = false;
    bool quit = false;
    int contexts = 0;
    std::set<JSContext*> watched;
    std::thread holder;
    std::thread watchdog;

    void start();
    void holdParent();
    void watchRunningScripts();
};

namespace {

std::mutex RuntimeLock;
ScriptRuntime::Impl* TheRuntime = nullptr;

}  // namespace

void ScriptRuntime::Impl::holdParent() {
    JSContext* cx = JS_NewContext(ParentHeapBytes);
    bool ok = cx != nullptr && JS::InitSelfHostedCode(cx);
    std::unique_lock<std::mutex> guard(lock);
    if (ok)
        parent = JS_GetRuntime(cx);
    else
        parentFailed = true;
    changed.notify_all();
    changed.wait(guard, [this] { return quit && contexts == 0; });
    guard.unlock();
    if (cx != nullptr) JS_DestroyContext(cx);
}

void ScriptRuntime::Impl::watchRunningScripts() {
    std::unique_lock<std::mutex> guard(lock);
    while (!quit) {
        changed.wait_for(guard, std::chrono::milliseconds(WatchIntervalMs));
        for (JSContext* cx : watched) JS_RequestInterruptCallback(cx);
    }
}

// SpiderMonkey once for the process (under RuntimeLock).
void ScriptRuntime::Impl::start() {
    if (started) {
        if (parentFailed) throw std::runtime_error("the script engine could not start");
        return;
    }
    started = true;
    if (const char* why = JS_InitWithFailureDiagnostic()) {
        parentFailed = true;
        throw std::runtime_error(std::string("the script engine cannot start: ") + why);
    }
    initialized = true;
    holder = std::thread([this] { holdParent(); });
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [this] { return parent != nullptr || parentFailed; });
    }
    if (parentFailed) throw std::runtime_error("the script engine cannot start: no context");
    watchdog = std::thread([this] { watchRunningScripts(); });
}

ScriptRuntime::ScriptRuntime() : m_impl(std::make_unique<Impl>()) {
    std::lock_guard<std::mutex> runtimeGuard(RuntimeLock);
    if (TheRuntime != nullptr) throw std::logic_error("one script runtime per process");
    TheRuntime = m_impl.get();
}

ScriptRuntime::~ScriptRuntime() {
    // The thread that ends the runtime ends its own scripts' context first.
    JsThread::releaseCurrent();
    Impl& impl = *m_impl;
    bool contextsLeft = false;
    {
        std::lock_guard<std::mutex> runtimeGuard(RuntimeLock);
        TheRuntime = nullptr;
        std::lock_guard<std::mutex> guard(impl.lock);
        impl.quit = true;
        contextsLeft = impl.contexts > 0;
    }
    impl.changed.notify_all();
    if (impl.watchdog.joinable()) impl.watchdog.join();
    if (!impl.started) return;
    if (contextsLeft) {
        // A thread that ran scripts is still alive (the process is ending
        // around it): its context must not lose its parent, so both stay.
        if (impl.holder.joinable()) impl.holder.detach();
        m_impl.release();
        return;
    }
    if (impl.holder.joinable()) impl.holder.join();
    if (impl.initialized) JS_ShutDown();
}

bool ScriptRuntime::running() {
    std::lock_guard<std::mutex> runtimeGuard(RuntimeLock);
    return TheRuntime != nullptr;
}

JSRuntime* ScriptRuntime::parentRuntime() {
    std::lock_guard<std::mutex> runtimeGuard(RuntimeLock);
    if (TheRuntime == nullptr) return nullptr;
    TheRuntime->start();
    return TheRuntime->parent;
}

void ScriptRuntime::contextMade() {
    std::lock_guard<std::mutex> runtimeGuard(RuntimeLock);
    if (TheRuntime == nullptr) return;
    std::lock_guard<std::mutex> guard(TheRuntime->lock);
    ++TheRuntime->contexts;
}

void ScriptRuntime::contextGone() {
    std::lock_guard<std::mutex> runtimeGuard(RuntimeLock);
    if (TheRuntime == nullptr) return;
    std::lock_guard<std::mutex> guard(TheRuntime->lock);
    --TheRuntime->contexts;
    TheRuntime->changed.notify_all();
}

void ScriptRuntime::watch(JSContext* cx) {
    std::lock_guard<std::mutex> runtimeGuard(RuntimeLock);
    if (TheRuntime == nullptr) return;
    std::lock_guard<std::mutex> guard(TheRuntime->lock);
    TheRuntime->watched.insert(cx);
}

void ScriptRuntime::unwatch(JSContext* cx) {
    std::lock_guard<std::mutex> runtimeGuard(RuntimeLock);
    if (TheRuntime == nullptr) return;
    std::lock_guard<std::mutex> guard(TheRuntime->lock);
    TheRuntime->watched.erase(cx);
}
