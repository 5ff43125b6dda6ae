#include "script/jsthread.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <list>
#include <unordered_map>

#include <pthread.h>
#include <unistd.h>

#include <js/CompilationAndEvaluation.h>
#include <js/CompileOptions.h>
#include <js/ContextOptions.h>
#include <js/ErrorReport.h>
#include <js/Exception.h>
#include <js/GlobalObject.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/PropertyAndElement.h>
#include <js/SourceText.h>
#include <jsapi.h>

#include "net/cthread.h"
#include "rules/sourcerule.h"
#include "script/javaprelude.h"
#include "script/jsbridge.h"
#include "script/jsengine.h"
#include "script/jselements.h"
#include "script/jsvalues.h"
#include "script/scriptruntime.h"

namespace {

thread_local std::unique_ptr<JsThread> Current;

std::atomic<long long> TimeLimitMs{0};   // 0: JsThread::TimeLimit
std::atomic<uint32_t> HeapLimitBytes{0};  // 0: JsThread::HeapLimit

std::chrono::milliseconds timeLimit() {
    const long long ms = TimeLimitMs.load();
    return ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(JsThread::TimeLimit);
}

uint32_t heapLimit() {
    const uint32_t bytes = HeapLimitBytes.load();
    return bytes > 0 ? bytes : JsThread::HeapLimit;
}

// Slot 0 holds the element prototype (JsElements), slot 1 the bridge's
// maker of response objects.
const JSClass GlobalClass = {"global", JSCLASS_GLOBAL_FLAGS_WITH_SLOTS(2),
                             &JS::DefaultGlobalClassOps, nullptr, nullptr, nullptr};

// SpiderMonkey checks its native stack against a quota counted from the
// thread's stack base; the margin leaves room for the native frames that
// run between its checks (larger under AddressSanitizer).
constexpr size_t StackMargin = 512 * 1024;
// Globals a thread keeps at most: a search may ask hundreds of sources.
constexpr size_t MaxGlobals = 48;
// Compiled scripts a thread keeps at most.
constexpr size_t MaxScripts = 512;

size_t threadStackSize() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
    void* address = nullptr;
    size_t size = 0;
    pthread_attr_getstack(&attributes, &address, &size);
    pthread_attr_destroy(&attributes);
    return size;
}

long processKiB() {
    FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr) return 0;
    long pages = 0, resident = 0;
    const int read = std::fscanf(file, "%ld %ld", &pages, &resident);
    std::fclose(file);
    if (read != 2) return 0;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The line of a failure, for a message of one line.
std::string failureText(JSContext* cx) {
    JS::ExceptionStack stack(cx);
    if (!JS::StealPendingExceptionStack(cx, &stack)) {
        JS_ClearPendingException(cx);
        return "the script failed";
    }
    JS::ErrorReportBuilder report(cx);
    if (!report.init(cx, stack, JS::ErrorReportBuilder::NoSideEffects)) {
        JS_ClearPendingException(cx);
        return "the script failed";
    }
    std::string message = report.toStringResult().c_str() ? report.toStringResult().c_str() : "";
    JS_ClearPendingException(cx);
    if (const JSErrorReport* details = report.report()) {
        if (details->lineno > 0) message = "line " + std::to_string(details->lineno) + ": " + message;
    }
    return message;
}

}  // namespace

struct JsThread::Realms {
    struct Realm {
        std::unique_ptr<JS::PersistentRootedObject> global;
        std::weak_ptr<const void> alive;
        uint64_t lastUse = 0;
    };
    std::map<uint64_t, Realm> byEngine;
    uint64_t clock = 0;
    std::unique_ptr<JS::PersistentRootedObject> checker;

    using Compiled = std::pair<std::string, std::unique_ptr<JS::PersistentRootedScript>>;
    std::list<Compiled> scripts;  // the most recently used first
    std::unordered_map<std::string, std::list<Compiled>::iterator> scriptIndex;

    void dropUnused() {
        for (auto it = byEngine.begin(); it != byEngine.end();) {
            if (it->second.alive.expired())
                it = drop(it);
            else
                ++it;
        }
        while (byEngine.size() >= MaxGlobals) {
            auto oldest = byEngine.begin();
            for (auto it = byEngine.begin(); it != byEngine.end(); ++it)
                if (it->second.lastUse < oldest->second.lastUse) oldest = it;
            drop(oldest);
        }
    }
    // An engine's global goes with the scripts compiled in it, which would
    // otherwise keep its realm alive.
    std::map<uint64_t, Realm>::iterator drop(std::map<uint64_t, Realm>::iterator engine) {
        const std::string prefix = std::to_string(engine->first) + '\n';
        for (auto it = scripts.begin(); it != scripts.end();) {
            if (it->first.compare(0, prefix.size(), prefix) == 0) {
                scriptIndex.erase(it->first);
                it = scripts.erase(it);
            } else {
                ++it;
            }
        }
        return byEngine.erase(engine);
    }
};

JsThread& JsThread::current() {
    if (!Current) {
        if (!ScriptRuntime::running())
            throw ScriptError("the script engine is not running in this program");
        Current.reset(new JsThread());
    }
    return *Current;
}

void JsThread::releaseCurrent() { Current.reset(); }

void JsThread::setLimitsForTests(std::chrono::milliseconds time, uint32_t heapBytes) {
    TimeLimitMs = time.count();
    HeapLimitBytes = heapBytes;
}

JsThread::JsThread() {
    JSRuntime* parent = nullptr;
    try {
        parent = ScriptRuntime::parentRuntime();
    } catch (const std::runtime_error& e) {
        throw ScriptError(e.what());
    }
    if (parent == nullptr) throw ScriptError("the script engine is not running in this program");
    m_cx = JS_NewContext(heapLimit(), parent);
    if (m_cx == nullptr) throw ScriptError("no script context can be made");
    ScriptRuntime::contextMade();
    const size_t stack = threadStackSize();
    if (stack > 2 * StackMargin) JS_SetNativeStackQuota(m_cx, stack - StackMargin);
    // Scripts get no WebAssembly: none of theirs needs it, and it is code
    // the sandbox would have to trust.
    JS::ContextOptionsRef(m_cx).setWasm(false).setAsmJS(false);
    if (!JS::InitSelfHostedCode(m_cx)) {
        JS_DestroyContext(m_cx);
        ScriptRuntime::contextGone();
        throw ScriptError("the script engine cannot start its context");
    }
    JS_SetContextPrivate(m_cx, this);
    JS_AddInterruptCallback(m_cx, &JsThread::onInterrupt);
    m_realms = std::make_unique<Realms>();
}

JsThread::~JsThread() {
    ScriptRuntime::unwatch(m_cx);
    m_realms.reset();
    JS_DestroyContext(m_cx);
    ScriptRuntime::contextGone();
}

JsThread::Call& JsThread::call() {
    if (m_calls.empty()) throw ScriptError("no script runs");
    return m_calls.back();
}

bool JsThread::onInterrupt(JSContext* cx) {
    JsThread* self = static_cast<JsThread*>(JS_GetContextPrivate(cx));
    if (self == nullptr || self->m_calls.empty()) return true;
    return !self->limitReached();
}

bool JsThread::limitReached() {
    if (m_end != End::None) return true;
    if (currentThreadAskedToStop()) {
        m_end = End::Stopped;
    } else if (std::chrono::steady_clock::now() > m_deadline) {
        m_end = End::TimedOut;
    } else if (processKiB() - m_startKiB > MallocLimitKiB) {
        m_end = End::OutOfMemory;
    }
    return m_end != End::None;
}

JsThread::Wait::Wait(JsThread& thread)
    : m_thread(thread), m_start(std::chrono::steady_clock::now()) {}

JsThread::Wait::~Wait() { m_thread.m_deadline += std::chrono::steady_clock::now() - m_start; }

RuleResult JsThread::run(const JsEngine& engine, const std::string& code, const RuleResult& input,
                         RuleScope& scope) {
    const bool outermost = m_calls.empty();
    if (outermost) {
        if (currentThreadAskedToStop()) throw 2;
        m_end = End::None;
        m_deadline = std::chrono::steady_clock::now() + timeLimit();
        JS_SetGCParameter(m_cx, JSGC_MAX_BYTES, heapLimit());
        m_startKiB = processKiB();
        ScriptRuntime::watch(m_cx);
    }
    m_calls.push_back(Call{&engine, &scope, nullptr, std::string()});
    struct Leave {
        JsThread& thread;
        bool outermost;
        ~Leave() {
            thread.m_calls.pop_back();
            if (outermost) ScriptRuntime::unwatch(thread.m_cx);
        }
    } leave{*this, outermost};
    return execute(engine, code, input, scope);
}

RuleResult JsThread::execute(const JsEngine& engine, const std::string& code,
                             const RuleResult& input, RuleScope& scope) {
    JSContext* cx = m_cx;
    JS::RootedObject global(cx, globalFor(engine));
    if (!global) throwFailure("jsLib");
    JSAutoRealm realm(cx, global);
    // Each evaluation gets a top-level scope of its own: a script's
    // top-level let may run once per search hit, while jsLib's functions
    // stay visible from the global beneath it.
    JS::RootedObject env(cx, JS_NewObjectWithGivenProto(cx, nullptr, nullptr));
    if (!env || !JsBridge::bind(cx, env, input, scope)) throwFailure(code);
    JS::RootedScript script(cx, compiled(engine, code));
    if (!script) throwFailure(code);
    JS::RootedObjectVector chain(cx);
    if (!chain.append(env)) throwFailure(code);
    JS::RootedValue value(cx);
    if (!JS_ExecuteScript(cx, chain, script, &value)) throwFailure(code);
    RuleResult out;
    if (!JsValues::fromJs(cx, value, out)) throwFailure(code);
    return out;
}

void JsThread::throwFailure(const std::string& code) {
    (void)code;
    JSContext* cx = m_cx;
    if (!JS_IsExceptionPending(cx)) {
        const End why = m_end;
        switch (why) {
            case End::Stopped:
                throw 2;
            case End::TimedOut:
                throw ScriptTimeout();
            case End::OutOfMemory:
                JS_GC(cx);
                throw ScriptError("the script ran out of memory");
            case End::None:
                break;
        }
        throw ScriptError("the script was ended");
    }
    if (JS_IsThrowingOutOfMemory(cx)) {
        JS_ClearPendingException(cx);
        // Without a collection now the heap stays full and the next script
        // fails at once.
        JS_GC(cx);
        throw ScriptError("the script ran out of memory");
    }
    throw ScriptError(failureText(cx));
}

// A script belongs to the realm it was compiled in: run in another
// source's global it would bind that realm's names and corrupt the heap
// when either goes. Sources in shared collections repeat snippets word for
// word, so the cache is keyed by the source's engine as well as the code.
JSScript* JsThread::compiled(const JsEngine& engine, const std::string& code) {
    Realms& r = *m_realms;
    const std::string key = std::to_string(engine.id()) + '\n' + code;
    auto found = r.scriptIndex.find(key);
    if (found != r.scriptIndex.end()) {
        r.scripts.splice(r.scripts.begin(), r.scripts, found->second);
        return *found->second->second;
    }
    JS::CompileOptions options(m_cx);
    options.setFileAndLine("script", 1).setNonSyntacticScope(true);
    JS::SourceText<mozilla::Utf8Unit> text;
    if (!text.init(m_cx, code.data(), code.size(), JS::SourceOwnership::Borrowed)) return nullptr;
    JS::RootedScript script(m_cx, JS::Compile(m_cx, options, text));
    if (!script) return nullptr;
    if (r.scripts.size() >= MaxScripts) {
        r.scriptIndex.erase(r.scripts.back().first);
        r.scripts.pop_back();
    }
    r.scripts.emplace_front(key, std::make_unique<JS::PersistentRootedScript>(m_cx, script));
    r.scriptIndex[key] = r.scripts.begin();
    return script;
}

JSObject* JsThread::globalFor(const JsEngine& engine) {
    Realms& r = *m_realms;
    auto found = r.byEngine.find(engine.id());
    if (found != r.byEngine.end()) {
        found->second.lastUse = ++r.clock;
        return *found->second.global;
    }
    r.dropUnused();
    JSContext* cx = m_cx;
    JS::RealmOptions options;
    JS::RootedObject global(
        cx, JS_NewGlobalObject(cx, &GlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
    if (!global) return nullptr;
    {
        JSAutoRealm realm(cx, global);
        if (!JsElements::define(cx, global) || !JsBridge::define(cx, global, engine))
            return nullptr;
        // Compiled for each global: a global script run in another realm
        // than its own would bind that realm's global.
        JS::CompileOptions preludeOptions(cx);
        preludeOptions.setFileAndLine("prelude", 1);
        JS::SourceText<mozilla::Utf8Unit> text;
        if (!text.init(cx, JavaPrelude, std::strlen(JavaPrelude), JS::SourceOwnership::Borrowed))
            return nullptr;
        JS::RootedValue ignored(cx);
        if (!JS::Evaluate(cx, preludeOptions, text, &ignored)) return nullptr;
        m_calls.push_back(Call{&engine, nullptr, nullptr, std::string()});
        struct Leave {
            std::list<Call>& calls;
            ~Leave() { calls.pop_back(); }
        } leave{m_calls};
        if (!JsBridge::loadJsLib(cx, engine)) return nullptr;
    }
    Realms::Realm& entry = r.byEngine[engine.id()];
    entry.global = std::make_unique<JS::PersistentRootedObject>(cx, global);
    entry.alive = engine.alive();
    entry.lastUse = ++r.clock;
    return global;
}

std::string JsThread::syntaxError(const std::string& code, const char* fileName) {
    JSContext* cx = m_cx;
    Realms& r = *m_realms;
    if (!r.checker) {
        JS::RealmOptions options;
        JS::RootedObject global(
            cx, JS_NewGlobalObject(cx, &GlobalClass, nullptr, JS::FireOnNewGlobalHook, options));
        if (!global) throw ScriptError("no script global can be made");
        r.checker = std::make_unique<JS::PersistentRootedObject>(cx, global);
    }
    JS::RootedObject global(cx, *r.checker);
    JSAutoRealm realm(cx, global);
    JS::CompileOptions options(cx);
    options.setFileAndLine(fileName, 1).setNonSyntacticScope(true);
    JS::SourceText<mozilla::Utf8Unit> text;
    if (!text.init(cx, code.data(), code.size(), JS::SourceOwnership::Borrowed))
        return failureText(cx);
    JS::RootedScript script(cx, JS::Compile(cx, options, text));
    if (script) return std::string();
    return JS_IsExceptionPending(cx) ? failureText(cx) : std::string("the script does not compile");
}
