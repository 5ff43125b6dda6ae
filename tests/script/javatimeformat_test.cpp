#include <gtest/gtest.h>

#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "script/javatimeformat.h"

namespace {

// 2023-11-14 22:13:20.123 UTC, a Tuesday; 06:13 on Wednesday the 15th in
// UTC+8.
constexpr int64_t Instant = 1700000000123;
constexpr int Utc8 = 8 * 60;

// Points the C library at a POSIX time zone for the life of the object.
class TimeZoneOverride {
public:
    explicit TimeZoneOverride(const char* zone) {
        if (const char* old = std::getenv("TZ")) m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZoneOverride() {
        if (m_old)
            setenv("TZ", m_old->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> m_old;
};

std::string invalidArgumentOf(const std::string& pattern) {
    try {
        JavaTimeFormat::format(Instant, pattern, 0);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return std::string();
}

}  // namespace

TEST(JavaTimeFormat, EachPatternLetterAsSimpleDateFormatWritesIt) {
    const struct {
        const char* pattern;
        const char* text;
    } cases[] = {
        {"yyyy-MM-dd HH:mm:ss", "2023-11-15 06:13:20"},
        {"yyyy/MM/dd HH:mm", "2023/11/15 06:13"},
        {"yy/M/d", "23/11/15"},
        {"y yyy yyyyy", "2023 2023 02023"},
        {"MMM MMMM MMMMM LLL LLLL", "Nov November November Nov November"},
        {"E EEE EEEE u uu", "Wed Wed Wednesday 3 03"},
        {"D DDDD d dd", "319 0319 15 15"},
        {"w ww W F", "46 46 3 3"},
        {"YYYY YY", "2023 23"},
        {"a h hh K k H", "AM 6 06 6 6 6"},
        {"m mm s ss", "13 13 20 20"},
        {"S SS SSS SSSS", "123 123 123 0123"},
        {"G GGGG", "AD AD"},
        {"z zzzz", "GMT+08:00 GMT+08:00"},
        {"Z ZZZ", "+0800 +0800"},
        {"X XX XXX", "+08 +0800 +08:00"},
        {"yyyy年MM月dd日 EEEE", "2023年11月15日 Wednesday"},
        {"'at' HH 'o''clock'", "at 06 o'clock"},
        {"''hh''", "'06'"},
        {"'yyyy'", "yyyy"},
        {"''", "'"},
        {"", ""},
        {"-:/. ,", "-:/. ,"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, JavaTimeFormat::format(Instant, c.pattern, Utc8)) << c.pattern;
}

TEST(JavaTimeFormat, OffsetsInEachZoneForm) {
    const struct {
        int offsetMinutes;
        const char* text;
    } cases[] = {
        {0, "22:13 Z +0000 Z Z Z GMT+00:00"},
        {-330, "16:43 Z -0530 -05 -0530 -05:30 GMT-05:30"},
        {345, "03:58 Z +0545 +05 +0545 +05:45 GMT+05:45"},
        {-720, "10:13 Z -1200 -12 -1200 -12:00 GMT-12:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, JavaTimeFormat::format(Instant, "HH:mm 'Z' Z X XX XXX z", c.offsetMinutes))
            << c.offsetMinutes;
}

TEST(JavaTimeFormat, HoursOfEachClockAroundMidnightAndNoon) {
    const int64_t midnight = 1699920000000;  // 2023-11-14 00:00 UTC
    EXPECT_EQ("00 24 00 12 AM", JavaTimeFormat::format(midnight, "HH kk KK hh a", 0));
    EXPECT_EQ("12 12 00 12 PM", JavaTimeFormat::format(midnight + 12 * 3600000, "HH kk KK hh a", 0));
    EXPECT_EQ("23 23 11 11 PM", JavaTimeFormat::format(midnight - 1, "HH kk KK hh a", 0));
}

TEST(JavaTimeFormat, WeeksAreUsWeeksAndTheLastDaysOfDecemberCanBeNextYears) {
    const struct {
        int64_t millis;
        const char* text;
    } cases[] = {
        {1703894400000, "2023-12-30 Sat: 2023 week 52, 5 of the month"},
        {1703980800000, "2023-12-31 Sun: 2024 week 01, 6 of the month"},
        {1609372800000, "2020-12-31 Thu: 2021 week 01, 5 of the month"},
        {1609545600000, "2021-01-02 Sat: 2021 week 01, 1 of the month"},
        {1609632000000, "2021-01-03 Sun: 2021 week 02, 2 of the month"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, JavaTimeFormat::format(c.millis, "yyyy-MM-dd EEE: YYYY 'week' ww, W 'of the month'", 0));
}

TEST(JavaTimeFormat, InstantsBeforeTheEpochAndFarFromIt) {
    const struct {
        int64_t millis;
        const char* text;
    } cases[] = {
        {0, "AD 1970-01-01 00:00:00.000 Thu"},
        {-1, "AD 1969-12-31 23:59:59.999 Wed"},
        {-62135596800000, "AD 0001-01-01 00:00:00.000 Mon"},
        {-62135596800001, "BC 0001-12-31 23:59:59.999 Sun"},
        {253402300799000, "AD 9999-12-31 23:59:59.000 Fri"},
        {253402300800000, "AD 10000-01-01 00:00:00.000 Sat"},
        {std::numeric_limits<int64_t>::max(), "AD 292278994-08-17 07:12:55.807 Sun"},
        {std::numeric_limits<int64_t>::min(), "BC 292275056-05-16 16:47:04.192 Sun"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, JavaTimeFormat::format(c.millis, "G yyyy-MM-dd HH:mm:ss.SSS EEE", 0)) << c.millis;
    EXPECT_THROW(JavaTimeFormat::format(std::numeric_limits<int64_t>::max(), "yyyy", 60), std::invalid_argument);
    EXPECT_THROW(JavaTimeFormat::format(std::numeric_limits<int64_t>::min(), "yyyy", -60), std::invalid_argument);
}

TEST(JavaTimeFormat, PatternsSimpleDateFormatRefusesAreRefused) {
    EXPECT_EQ("Illegal pattern character 'b'", invalidArgumentOf("yyyy-MM-dd b"));
    EXPECT_EQ("Illegal pattern character 'T'", invalidArgumentOf("yyyy-MM-ddTHH:mm"));
    EXPECT_EQ("Illegal pattern character 'A'", invalidArgumentOf("A"));
    EXPECT_EQ("Unterminated quote", invalidArgumentOf("yyyy 'at"));
    EXPECT_EQ("Unterminated quote", invalidArgumentOf("'''"));
    EXPECT_EQ("invalid ISO 8601 format: length=4", invalidArgumentOf("XXXX"));
    // A quoted T is fine.
    EXPECT_EQ("2023-11-14T22:13", JavaTimeFormat::format(Instant, "yyyy-MM-dd'T'HH:mm", 0));
}

TEST(JavaTimeFormat, TimeFormatUtcIsThePatternAtThatManyHoursFromUtc) {
    EXPECT_EQ("2023-11-15 06:13", JavaTimeFormat::timeFormatUTC(Instant, "yyyy-MM-dd HH:mm", 8));
    EXPECT_EQ("2023-11-14 22:13", JavaTimeFormat::timeFormatUTC(Instant, "yyyy-MM-dd HH:mm", 0));
    EXPECT_EQ("2023-11-14 17:13 -0500", JavaTimeFormat::timeFormatUTC(Instant, "yyyy-MM-dd HH:mm Z", -5));
    EXPECT_THROW(JavaTimeFormat::timeFormatUTC(Instant, "yyyy", std::numeric_limits<int>::max()),
                 std::invalid_argument);
}

TEST(JavaTimeFormat, TimeFormatIsYearToMinuteInTheMachinesZone) {
    {
        const TimeZoneOverride zone("CST-8");
        EXPECT_EQ(480, JavaTimeFormat::localOffsetMinutes(Instant));
        EXPECT_EQ("2023/11/15 06:13", JavaTimeFormat::timeFormat(Instant));
    }
    {
        const TimeZoneOverride zone("UTC0");
        EXPECT_EQ("2023/11/14 22:13", JavaTimeFormat::timeFormat(Instant));
    }
    {
        // Summer time counts: the offset is the one at that instant.
        const TimeZoneOverride zone("EST5EDT,M3.2.0,M11.1.0");
        EXPECT_EQ(-240, JavaTimeFormat::localOffsetMinutes(1719835200000));
        EXPECT_EQ("2024/07/01 08:00", JavaTimeFormat::timeFormat(1719835200000));
        EXPECT_EQ(-300, JavaTimeFormat::localOffsetMinutes(1705320000000));
        EXPECT_EQ("2024/01/15 07:00", JavaTimeFormat::timeFormat(1705320000000));
    }
}
