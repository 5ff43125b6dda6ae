#include "cli/idselection.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>

namespace {

const char* const AllWord = "all";

// A whole positive number of at most int's size, digits only.
int positiveNumber(const std::string& text, const std::string& context) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        throw std::invalid_argument("not a number: \"" + context + "\"");
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value > INT_MAX)
        throw std::invalid_argument("number too large: \"" + context + "\"");
    if (value == 0) throw std::invalid_argument("numbers start at 1: \"" + context + "\"");
    return static_cast<int>(value);
}

std::vector<std::string> splitAt(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

}  // namespace

IdSelection IdSelection::parseList(const std::string& text) {
    IdSelection selection;
    if (text == AllWord) {
        selection.m_all = true;
        return selection;
    }
    for (const std::string& part : splitAt(text, ',')) {
        const size_t dash = part.find('-');
        if (dash == std::string::npos) {
            selection.add(positiveNumber(part, part));
            continue;
        }
        const int first = positiveNumber(part.substr(0, dash), part);
        const int last = positiveNumber(part.substr(dash + 1), part);
        if (last < first) throw std::invalid_argument("range runs backwards: \"" + part + "\"");
        if (static_cast<size_t>(last - first) >= MaxNumbers)
            throw std::invalid_argument("range too long: \"" + part + "\"");
        for (int n = first; n <= last; ++n) selection.add(n);
    }
    return selection;
}

IdSelection IdSelection::parseWords(const std::vector<std::string>& words) {
    IdSelection selection;
    if (words.size() == 1 && words[0] == AllWord) {
        selection.m_all = true;
        return selection;
    }
    for (const std::string& word : words) {
        if (word == AllWord) throw std::invalid_argument("\"all\" stands alone");
        selection.add(positiveNumber(word, word));
    }
    if (selection.m_numbers.empty()) throw std::invalid_argument("no number given");
    return selection;
}

void IdSelection::add(int number) {
    if (m_named.count(number) != 0) return;
    if (m_numbers.size() == MaxNumbers) throw std::invalid_argument("too many numbers");
    m_numbers.push_back(number);
    m_named.insert(number);
}
