#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json_fwd.hpp>

// Text that even the lenient reading cannot take; what() gives the byte
// offset and the reason (an unterminated string or comment, a missing value,
// a bad escape, nesting deeper than 512).
class LenientJsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads JSON as Gson's lenient mode does, which the options of book-source
// addresses and their header fields rely on: any value at the top,
// single-quoted and unquoted strings and names (an unquoted one ends at white
// space or one of / \ ; # = { } [ ] : ,), ':', '=' or '=>' after a name, ';'
// as well as ',' between pairs and elements, an element left out of an array
// as null, comments (//, # and /* */), NaN and ±Infinity as numbers, a
// leading byte order mark. Reading stops after the first value; what follows
// it is ignored. Throws LenientJsonError.
nlohmann::json parseLenientJson(const std::string& text);
