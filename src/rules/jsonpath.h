#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// A path that does not parse; what() says where and why.
class JsonPathError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A JSONPath in the dialect book-source rules are written for (Jayway's):
// parsed once, run on any number of documents. Immutable; safe to share
// between threads.
//
// What it reads: `$` (the root; a path that starts with neither `$` nor `@`
// reads as if `$.` stood before it, or `$` before a leading `.` or `[`),
// `.name`, `['name']`, `['a','b']`, `.*`, `[*]`, `[n]`, `[-n]`, `[a,b]`,
// slices `[start:end]` (end exclusive, negative counts from the end), deep
// scan `..name`, `..*`, `..[…]`, a dot before a bracket (`.[*]`), filters
// `[?(…)]` and `length()` (or `size()`) at the end of a path.
//
// Filters: on an array they keep the elements that pass; on an object they
// keep the object itself when it passes; after '..' they keep every value at
// or below the node that passes. Operands are `@…` and `$…` paths and
// 'string', "string", number, true, false and null literals; a path operand
// stands for the one value it selects. `==` and `!=` compare values of the
// same type (1 is not '1'), `<` `<=` `>` `>=` numbers with numbers and
// strings with strings (by UTF-8 bytes), `=~ /regex/i` matches a whole
// string (Perl syntax on bytes: '.' is one byte of a Chinese character; a
// pattern too complex to decide matches nothing). A comparison with a
// missing operand is false, `!=` included. A path alone tests that it
// selects something. `&&`, `||`, `!` and parentheses combine them.
//
// Object members come in the order nlohmann::json keeps them (by name), so
// "document order" is that order for objects.
class JsonPath {
public:
    // Throws JsonPathError when the text is not a path.
    explicit JsonPath(const std::string& path);
    ~JsonPath();
    JsonPath(JsonPath&&) noexcept;
    JsonPath& operator=(JsonPath&&) noexcept;

    // Every value the path selects, in document order; a step that finds
    // nothing (a missing name, an index past the end, a type it does not
    // apply to) gives nothing. A deep scan lists a node's own matches before
    // those of its descendants. Empty for a path that ends in length(),
    // whose result is not in the document: see values().
    std::vector<const nlohmann::json*> select(const nlohmann::json& root) const;
    // Copies of what select() gives; for a path ending in length(), the
    // length of the value a definite path selects (array or object size,
    // string length in UTF-16 units as Java counts it) or the number of
    // values an indefinite path selects.
    std::vector<nlohmann::json> values(const nlohmann::json& root) const;
    // True when the path names at most one value (no wildcard, deep scan,
    // filter, slice or union).
    bool definite() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
