#include "script/javatimeformat.h"

#include <time.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

constexpr int64_t MillisPerDay = 86400000;

const char* const MonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};
const char* const WeekdayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                    "Thursday", "Friday", "Saturday"};

const char PatternLetters[] = "GyYMLwWDdFEuaHkKhmsSzZX";

// For a positive divisor only. The remainder is taken as such, never as
// a - floorDiv(a, b) * b, whose product overflows near the ends of int64.
int64_t floorDiv(int64_t a, int64_t b) {
    const int64_t q = a / b;
    return a % b < 0 ? q - 1 : q;
}

int64_t floorMod(int64_t a, int64_t b) {
    const int64_t r = a % b;
    return r < 0 ? r + b : r;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar
// (Howard Hinnant's days_from_civil).
int64_t daysFromCivil(int64_t year, int month, int day) {
    year -= month <= 2;
    const int64_t era = floorDiv(year, 400);
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// What a pattern can ask of one instant at one offset.
struct DateFields {
    int64_t year = 1970;  // astronomical: 0 is 1 BC
    int month = 1;        // 1-12
    int day = 1;
    int dayOfYear = 1;
    int weekday = 4;  // 0 Sunday … 6 Saturday
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    int offsetMinutes = 0;
};

void setCivilDate(DateFields& f, int64_t days) {
    const int64_t z = days + 719468;
    const int64_t era = floorDiv(z, 146097);
    const int64_t dayOfEra = z - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfMarchYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthFromMarch = (5 * dayOfMarchYear + 2) / 153;
    f.day = static_cast<int>(dayOfMarchYear - (153 * monthFromMarch + 2) / 5 + 1);
    f.month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    f.year = yearOfEra + era * 400 + (f.month <= 2 ? 1 : 0);
    f.dayOfYear = static_cast<int>(days - daysFromCivil(f.year, 1, 1) + 1);
    f.weekday = static_cast<int>(floorMod(days + 4, 7));
}

DateFields fieldsOf(int64_t epochMillis, int offsetMinutes) {
    int64_t local;
    if (__builtin_add_overflow(epochMillis, static_cast<int64_t>(offsetMinutes) * 60000, &local))
        throw std::invalid_argument("time out of range");
    DateFields f;
    f.offsetMinutes = offsetMinutes;
    const int64_t days = floorDiv(local, MillisPerDay);
    const int64_t millisOfDay = floorMod(local, MillisPerDay);
    setCivilDate(f, days);
    f.hour = static_cast<int>(millisOfDay / 3600000);
    f.minute = static_cast<int>(millisOfDay / 60000 % 60);
    f.second = static_cast<int>(millisOfDay / 1000 % 60);
    f.millisecond = static_cast<int>(millisOfDay % 1000);
    return f;
}

// US weeks: Sunday starts them, week 1 is the one holding January 1st, so
// the last days of December can be week 1 of the next year.
bool inFirstWeekOfNextYear(const DateFields& f) {
    return f.month == 12 && f.day + (6 - f.weekday) > 31;
}

int weekOfYear(const DateFields& f) {
    if (inFirstWeekOfNextYear(f)) return 1;
    const int januaryFirstWeekday = static_cast<int>(floorMod(f.weekday - (f.dayOfYear - 1), 7));
    return (f.dayOfYear - 1 + januaryFirstWeekday) / 7 + 1;
}

int64_t weekYear(const DateFields& f) { return f.year + (inFirstWeekOfNextYear(f) ? 1 : 0); }

int weekOfMonth(const DateFields& f) {
    const int firstWeekday = static_cast<int>(floorMod(f.weekday - (f.day - 1), 7));
    return (f.day - 1 + firstWeekday) / 7 + 1;
}

// Years are written in their era: 1 BC is year 1 of BC.
int64_t yearOfEra(int64_t year) { return year > 0 ? year : 1 - year; }

void appendNumber(std::string& out, int64_t value, int minDigits) {
    std::string digits = std::to_string(value < 0 ? -static_cast<uint64_t>(value) : static_cast<uint64_t>(value));
    if (value < 0) out += '-';
    if (static_cast<int>(digits.size()) < minDigits) out.append(static_cast<size_t>(minDigits) - digits.size(), '0');
    out += digits;
}

void appendYear(std::string& out, int64_t year, int count) {
    if (count == 2)
        appendNumber(out, year % 100, 2);
    else
        appendNumber(out, year, count);
}

void appendText(std::string& out, const char* fullName, int count) {
    if (count >= 4)
        out += fullName;
    else
        out.append(fullName, 3);
}

void appendOffset(std::string& out, int offsetMinutes, bool withMinutes, const char* separator) {
    out += offsetMinutes < 0 ? '-' : '+';
    const int magnitude = std::abs(offsetMinutes);
    appendNumber(out, magnitude / 60, 2);
    if (!withMinutes) return;
    out += separator;
    appendNumber(out, magnitude % 60, 2);
}

void appendIsoOffset(std::string& out, int offsetMinutes, int count) {
    if (offsetMinutes == 0) {
        out += 'Z';
        return;
    }
    appendOffset(out, offsetMinutes, count >= 2, count == 3 ? ":" : "");
}

void appendField(std::string& out, char letter, int count, const DateFields& f) {
    switch (letter) {
    case 'G': out += f.year > 0 ? "AD" : "BC"; break;
    case 'y': appendYear(out, yearOfEra(f.year), count); break;
    case 'Y': appendYear(out, yearOfEra(weekYear(f)), count); break;
    case 'M':
    case 'L':
        if (count >= 3)
            appendText(out, MonthNames[f.month - 1], count);
        else
            appendNumber(out, f.month, count);
        break;
    case 'w': appendNumber(out, weekOfYear(f), count); break;
    case 'W': appendNumber(out, weekOfMonth(f), count); break;
    case 'D': appendNumber(out, f.dayOfYear, count); break;
    case 'd': appendNumber(out, f.day, count); break;
    case 'F': appendNumber(out, (f.day - 1) / 7 + 1, count); break;
    case 'E': appendText(out, WeekdayNames[f.weekday], count); break;
    case 'u': appendNumber(out, f.weekday == 0 ? 7 : f.weekday, count); break;
    case 'a': out += f.hour < 12 ? "AM" : "PM"; break;
    case 'H': appendNumber(out, f.hour, count); break;
    case 'k': appendNumber(out, f.hour == 0 ? 24 : f.hour, count); break;
    case 'K': appendNumber(out, f.hour % 12, count); break;
    case 'h': appendNumber(out, f.hour % 12 == 0 ? 12 : f.hour % 12, count); break;
    case 'm': appendNumber(out, f.minute, count); break;
    case 's': appendNumber(out, f.second, count); break;
    case 'S': appendNumber(out, f.millisecond, count); break;
    case 'z':
        out += "GMT";
        appendOffset(out, f.offsetMinutes, true, ":");
        break;
    case 'Z': appendOffset(out, f.offsetMinutes, true, ""); break;
    case 'X': appendIsoOffset(out, f.offsetMinutes, count); break;
    default: break;
    }
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The quoted text starting after the quote at pattern[i]; moves i past its
// closing quote.
void appendQuoted(std::string& out, const std::string& pattern, size_t& i) {
    for (++i; i < pattern.size(); ++i) {
        if (pattern[i] != '\'') {
            out += pattern[i];
        } else if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
            out += '\'';
            ++i;
        } else {
            ++i;
            return;
        }
    }
    throw std::invalid_argument("Unterminated quote");
}

// The run of one letter at pattern[i] as a field; moves i past it.
void appendLetterRun(std::string& out, const std::string& pattern, size_t& i, const DateFields& f) {
    const char letter = pattern[i];
    if (std::strchr(PatternLetters, letter) == nullptr)
        throw std::invalid_argument(std::string("Illegal pattern character '") + letter + "'");
    size_t end = i + 1;
    while (end < pattern.size() && pattern[end] == letter) ++end;
    const size_t count = end - i;
    if (letter == 'X' && count > 3)
        throw std::invalid_argument("invalid ISO 8601 format: length=" + std::to_string(count));
    // A count past any sensible width is still a width to pad to; the
    // pattern's own length bounds it.
    appendField(out, letter, static_cast<int>(count), f);
    i = end;
}

}  // namespace

std::string JavaTimeFormat::format(int64_t epochMillis, const std::string& pattern, int offsetMinutes) {
    const DateFields fields = fieldsOf(epochMillis, offsetMinutes);
    std::string out;
    out.reserve(pattern.size() * 2);
    for (size_t i = 0; i < pattern.size();) {
        const char c = pattern[i];
        if (c == '\'' && i + 1 < pattern.size() && pattern[i + 1] == '\'') {
            out += '\'';
            i += 2;
        } else if (c == '\'') {
            appendQuoted(out, pattern, i);
        } else if (isAsciiLetter(c)) {
            appendLetterRun(out, pattern, i, fields);
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

std::string JavaTimeFormat::timeFormat(int64_t epochMillis) {
    return format(epochMillis, "yyyy/MM/dd HH:mm", localOffsetMinutes(epochMillis));
}

std::string JavaTimeFormat::timeFormatUTC(int64_t epochMillis, const std::string& pattern, int hoursOffset) {
    // Beyond a day either way is no offset a clock has, but Java takes any;
    // the bound only keeps the minutes in an int.
    if (hoursOffset > 1000000 || hoursOffset < -1000000) throw std::invalid_argument("offset out of range");
    return format(epochMillis, pattern, hoursOffset * 60);
}

int JavaTimeFormat::localOffsetMinutes(int64_t epochMillis) {
    const time_t seconds = static_cast<time_t>(floorDiv(epochMillis, 1000));
    struct tm local;
    if (localtime_r(&seconds, &local) == nullptr) return 0;
    return static_cast<int>(local.tm_gmtoff / 60);
}
