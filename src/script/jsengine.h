#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "rules/scriptengine.h"
#include "script/scriptsource.h"

// The script engine of one book source. Its rules' scripts run on whatever
// thread asks, each thread in a context of its own (JsThread), the source
// in a global of its own there, with its jsLib loaded once. A script sees
// only the values of its evaluation (result, baseUrl, src, key, page, book,
// chapter, title, nextChapterUrl) and the bridge (java, source, cookie,
// cache and the few Java classes readers' scripts call): no file, process,
// timer or network access of its own; its requests are the source's
// (SourceConnection), through the source's gate.
class JsEngine : public ScriptEngine {
public:
    explicit JsEngine(ScriptSource source);
    ~JsEngine() override;

    RuleResult run(const std::string& code, const RuleResult& input, RuleScope& scope) override;

    const ScriptSource& source() const { return m_source; }
    // Tells engines apart in every thread's contexts; a thread's global of
    // an engine that is gone is dropped when the thread looks next.
    uint64_t id() const { return m_id; }
    std::weak_ptr<const void> alive() const { return m_alive; }

    // Whether code compiles as a rule's script, on the calling thread:
    // empty, or why not. Nothing runs. Throws ScriptError when no script
    // runtime is up.
    static std::string syntaxError(const std::string& code);
    // The first Java class the code names that scripts cannot use here
    // (java.io.File, okhttp3.OkHttpClient, …); "" when it names none.
    static std::string unavailableJavaClass(const std::string& code);

private:
    ScriptSource m_source;
    uint64_t m_id;
    std::shared_ptr<const void> m_alive;
};
