#pragma once

#include <istream>
#include <ostream>
#include <string>

// Asks the reader for one value on the terminal: the question on `err`,
// the answer a line of `in` (without its line end). A secret is read with
// the terminal's echo off when `in` is the terminal, and the echo is back
// on however the reading ends. Throws std::runtime_error when `in` ends
// before a line.
class TerminalPrompt {
public:
    static std::string ask(const std::string& question, bool secret, std::istream& in,
                           std::ostream& err);
};
