#pragma once

#include <string>

// Where scripts of rules (@js:, <js>…</js>, {{…}} that are not rules) would
// run. None is set today: a rule that needs one throws ScriptNeeded.
class ScriptEngine {
public:
    virtual ~ScriptEngine() = default;
    // Runs `script` with `result` (the value so far) and `baseUrl` bound as
    // rules' scripts expect; returns the script's result as text.
    virtual std::string run(const std::string& script, const std::string& result,
                            const std::string& baseUrl) = 0;
};
