#pragma once

#include <cstdint>
#include <string>

// Dates as java.text.SimpleDateFormat writes them, for scripts written for
// a Java host (java.timeFormat, java.timeFormatUTC and the patterns they
// pass). Only what an offset from UTC decides is known here: no time-zone
// database, no locale of the machine. Stateless; safe to call from several
// threads at once.
//
// Pattern letters, with SimpleDateFormat's meaning and counts:
//   G era (AD, BC)              y year (yy: two digits)   Y week year
//   M L month (MMM Jan, MMMM January, else a number)      w week in year
//   W week in month   D day in year   d day in month   F weekday's count
//   E weekday (EEEE Monday, else Mon)   u weekday number (1 Monday … 7)
//   a AM/PM   H 0-23   k 1-24   K 0-11   h 1-12   m minute   s second
//   S millisecond (a plain number, padded to the count)
//   z the offset as GMT+hh:mm (there is no zone name to give)
//   Z +hhmm   X ISO 8601: X +hh, XX +hhmm, XXX +hh:mm, Z for UTC
// A number is padded with zeros to the letter count. Text between single
// quotes is kept as it is, "''" is a quote; every other character that is
// no ASCII letter is kept as well. An ASCII letter outside the list, an
// unterminated quote and X repeated more than three times throw
// std::invalid_argument, as SimpleDateFormat's constructor throws.
//
// Names of months, weekdays, eras and AM/PM are those of the US English
// locale. Java's host formats in its default locale; a machine-dependent
// choice would make sources' results differ between machines, and English
// is what Java falls back to. Weeks are the US ones too (Sunday first, week
// 1 holds January 1st). The calendar is the Gregorian one all the way back,
// where Java switches to the Julian calendar before 15 October 1582.
class JavaTimeFormat {
public:
    // The instant (milliseconds since the epoch) in the pattern, at
    // offsetMinutes east of UTC.
    static std::string format(int64_t epochMillis, const std::string& pattern, int offsetMinutes);

    // java.timeFormat(time): "yyyy/MM/dd HH:mm" in the machine's time zone,
    // the pattern and zone of the Java host's helper.
    static std::string timeFormat(int64_t epochMillis);

    // java.timeFormatUTC(time, format, sh): the pattern at UTC plus
    // hoursOffset hours.
    static std::string timeFormatUTC(int64_t epochMillis, const std::string& pattern, int hoursOffset);

    // The machine's offset from UTC at that instant, in minutes east (0
    // where the C library cannot tell).
    static int localOffsetMinutes(int64_t epochMillis);
};
