#pragma once

#include <string>

// How many cells of a terminal a text takes, the same whatever the locale
// (wcwidth depends on it, and cron runs with LANG=C): East Asian wide and
// fullwidth characters take two cells, combining marks and format
// characters none, every other character one.
class DisplayCells {
public:
    // The cells of one code point (0, 1 or 2); control characters count 0.
    static int of(char32_t c);
    // The cells of a UTF-8 text; bytes that are no UTF-8 count one each.
    static int of(const std::string& utf8);
    // The text safe to show: control characters (C0, DEL, C1), which could
    // move the cursor or recolour the terminal, and bytes that are no UTF-8
    // become U+FFFD.
    static std::string printable(const std::string& utf8);
    // The printable text in at most `cells` cells: cut with "…" (one cell)
    // when it is longer. A wide character that would straddle the edge goes
    // whole.
    static std::string fit(const std::string& utf8, int cells);
    // fit, then spaces up to exactly `cells` cells, on the right (left
    // alignment) or on the left.
    static std::string padRight(const std::string& utf8, int cells);
    static std::string padLeft(const std::string& utf8, int cells);
};
