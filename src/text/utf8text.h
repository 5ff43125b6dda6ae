#pragma once

#include <string>

// Small helpers for the UTF-8 text that pages, rules and sources are read in.

// Appends the UTF-8 form of a code point. A surrogate or a value past
// U+10FFFF, which have none, become U+FFFD.
void appendUtf8(std::string& out, char32_t codePoint);

// The text without the spaces, tabs and line ends at either end.
std::string trim(const std::string& text);

// ASCII letters in lower case; every other byte as it is (names of
// charsets, hosts and headers).
std::string asciiLower(std::string text);

