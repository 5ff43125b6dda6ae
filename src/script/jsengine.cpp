#include "script/jsengine.h"

#include <algorithm>
#include <atomic>

#include <boost/regex.hpp>

#include "rules/sourcerule.h"
#include "script/javaprelude.h"
#include "script/jsthread.h"

namespace {

std::atomic<uint64_t> NextEngineId{1};

}  // namespace

JsEngine::JsEngine(ScriptSource source)
    : m_source(std::move(source)), m_id(NextEngineId++), m_alive(std::make_shared<int>(0)) {}

JsEngine::~JsEngine() = default;

RuleResult JsEngine::run(const std::string& code, const RuleResult& input, RuleScope& scope) {
    return JsThread::current().run(*this, code, input, scope);
}

std::string JsEngine::syntaxError(const std::string& code) {
    return JsThread::current().syntaxError(code);
}

std::string JsEngine::unavailableJavaClass(const std::string& code) {
    // A class is a package path in lower case ending in a capitalised name:
    // javax.crypto.Cipher, Packages.java.io.File. The bridge's own java.get
    // and the like are no class.
    static const boost::regex ClassName(
        R"((?<![\w$.])(?:Packages\.)?((?:java|javax|android|org|com|cn|net|okhttp3|kotlin)\.)"
        R"((?:[a-z_$][\w$]*\.)*[A-Z][\w$]*))");
    const std::vector<std::string>& usable = javaClassesScriptsMayUse();
    for (boost::sregex_iterator it(code.begin(), code.end(), ClassName), end; it != end; ++it) {
        const std::string name = (*it)[1].str();
        if (std::find(usable.begin(), usable.end(), name) == usable.end()) return name;
    }
    return std::string();
}
