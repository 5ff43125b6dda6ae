#pragma once

#include <string>

// JSON as the scripted sites' APIs write it (moxiang, lanting): UTF-8 kept
// as it is, only what JSON requires escaped, numbers as plain digits.

// A JSON string literal of UTF-8 text: double quotes, backslashes and
// control characters escaped ("\n", "\u0001"), every other byte as it is.
std::string simJsonString(const std::string& utf8);

// "name":value, for the members of an object.
std::string simJsonField(const char* name, const std::string& utf8);
std::string simJsonField(const char* name, long number);
