#pragma once

#include <string>

#include "rules/rulevalue.h"

struct RuleScope;

// Where the scripts of rules run (@js:, <js>…</js>, a {{…}} that is no rule,
// an address that is a script). The rules hand over the code, the value so
// far and the scope of the evaluation; what the engine binds for the code
// (result, baseUrl, key, page, book, chapter, java, …) and how it keeps
// sources apart is its own affair. A book source's engine is shared by
// every thread that reads the source: run is called from many at once.
class ScriptEngine {
public:
    virtual ~ScriptEngine() = default;
    // Runs `code` with `input` as its result so far; gives what the code's
    // last expression (or its `result`) holds. Throws ScriptError (a
    // RuleError) when the code fails or runs too long, the integer 2 when
    // the calling worker is asked to stop meanwhile.
    virtual RuleResult run(const std::string& code, const RuleResult& input, RuleScope& scope) = 0;
};
