#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

class SourceConnection;

// What the script engine knows of the book source whose scripts it runs:
// its address (the key everything of the source is kept under), its name
// (for the log), the source object as imported (`source.bookSourceName` and
// the rest), its jsLib (code, or a JSON object of name → address of code),
// and how its requests go out.
struct ScriptSource {
    std::string key;
    std::string name;
    nlohmann::json fields;
    std::string jsLib;
    std::shared_ptr<SourceConnection> connection;
};
