#pragma once

#include <set>
#include <string>
#include <vector>

// Which of a numbered list a reader picks on the command line: "all", or
// numbers and ranges separated by commas ("1,3-5"), or (for task ids) one
// number per word.
class IdSelection {
public:
    // Most numbers one selection may name: a range such as 1-2000000000
    // must not take the memory of a list that long.
    static constexpr size_t MaxNumbers = 10000;

    // "all" or a comma list; throws std::invalid_argument saying what is
    // wrong (empty parts, no number, zero, a range that runs backwards).
    static IdSelection parseList(const std::string& text);
    // Words each holding one number, or the single word "all"; throws like
    // parseList.
    static IdSelection parseWords(const std::vector<std::string>& words);

    bool all() const { return m_all; }
    // The numbers in the order written, each once; empty for "all".
    const std::vector<int>& numbers() const { return m_numbers; }

private:
    void add(int number);

    bool m_all = false;
    std::vector<int> m_numbers;
    std::set<int> m_named;
};
