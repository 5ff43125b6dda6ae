#pragma once

#include <string>
#include <vector>

extern char** environ;

// What a program started by the soaks and tests gets: this process's
// environment with some variables put in or taken out, and the strings as
// posix_spawn and exec take them.

// The environment with each NAME=VALUE of `extra` in place of the variable
// of that name, and without the variables named in `dropped`.
inline std::vector<std::string> childEnvironment(const std::vector<std::string>& extra,
                                                 const std::vector<std::string>& dropped = {}) {
    auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = nameOf(entry);
        bool left = false;
        for (const std::string& x : extra) left = left || nameOf(x) == name;
        for (const std::string& d : dropped) left = left || d == name;
        if (!left) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Pointers to the strings, then a null pointer. The strings must outlive
// them.
inline std::vector<char*> spawnPointers(const std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (const std::string& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}
