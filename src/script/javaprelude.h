#pragma once

#include <string>
#include <vector>

// The script run in every source's global before its jsLib (see the .cpp).
extern const char* const JavaPrelude;

// The Java classes scripts may name, by their full names; a source whose
// scripts name another cannot run here.
const std::vector<std::string>& javaClassesScriptsMayUse();
