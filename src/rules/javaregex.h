#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A pattern that does not compile; what() says why.
class JavaRegexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A match given up because it would backtrack without bound.
class RegexTooComplex : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A regular expression of a book-source rule. Rules are written for Java's
// java.util.regex; this runs them on Boost.Regex with Java's meaning:
// matching is by character, not byte (UTF-8 in and out); '.' stops at line
// ends and '^' / '$' hold only at the ends of the text unless the pattern
// turns on (?s) or (?m); \d, \w, \s and case folding are ASCII; \uXXXX
// escapes and the Han script classes are understood; replacements use
// Java's syntax ($n, ${name}, \ quoting the next character).
//
// A match that would backtrack without bound throws RegexTooComplex
// (Boost's complexity limit): the caller ends that rule, never the program.
// Immutable; copies share the compiled pattern; safe to share between
// threads.
class JavaRegex {
public:
    // Throws JavaRegexError when the pattern does not compile.
    explicit JavaRegex(const std::string& pattern, bool ignoreCase = false);
    ~JavaRegex();
    JavaRegex(const JavaRegex&);
    JavaRegex& operator=(const JavaRegex&);

    // Whether the pattern matches anywhere in the text.
    bool search(const std::string& text) const;
    // Whether it matches the whole text (Java's matches()).
    bool fullMatch(const std::string& text) const;
    // Java's String.replaceAll.
    std::string replaceAll(const std::string& text, const std::string& replacement) const;
    // Java's String.replaceFirst.
    std::string replaceFirst(const std::string& text, const std::string& replacement) const;
    // The first match with the replacement applied to it, and nothing of the
    // text around it; none when nothing matches. (The "###" rule form.)
    std::optional<std::string> firstMatchReplaced(const std::string& text,
                                                  const std::string& replacement) const;
    // Every match in order: the whole match, then each group (empty when
    // the group did not take part).
    std::vector<std::vector<std::string>> allMatches(const std::string& text) const;

    struct Impl;

private:
    std::shared_ptr<const Impl> m_impl;  // shared by copies: never changed
};

// UTF-8 <-> UTF-32 for code that matches by character. Bytes that are not
// UTF-8 read as U+FFFD; surrogates and values past U+10FFFF are written as
// U+FFFD.
std::u32string utf8ToUtf32(const std::string& utf8);
std::string utf32ToUtf8(const std::u32string& text);
