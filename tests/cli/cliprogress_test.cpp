#include "cli/cliprogress.h"

#include <chrono>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "text/displaycells.h"

namespace {

using namespace std::chrono_literals;
using Clock = CliProgress::Clock;

int linesIn(const std::string& text) {
    int lines = 0;
    for (char c : text)
        if (c == '\n') ++lines;
    return lines;
}

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(CliProgressTest, CountsRateAndTimeLeft) {
    const struct {
        int done, total;
        double perSecond;
        const char* text;
    } table[] = {
        {0, 0, -1, "reading the index"},
        {3, 40, -1, "3/40"},
        {10, 40, 2.0, "10/40  2.0 ch/s  0:15 left"},
        {10, 40, 0.0, "10/40  0.0 ch/s"},
        {40, 40, 5.0, "40/40  5.0 ch/s"},
        {0, 7300, 2.0, "0/7300  2.0 ch/s  1:00:50 left"},
    };
    for (const auto& row : table)
        EXPECT_EQ(row.text, CliProgress::counts(row.done, row.total, row.perSecond)) << row.text;
    EXPECT_EQ("0:00", CliProgress::duration(0));
    EXPECT_EQ("12:05", CliProgress::duration(725));
    EXPECT_EQ("100:00:01", CliProgress::duration(360001));
}

TEST(CliProgressTest, PlainLinesComeAtMostOncePerTaskPerSecond) {
    std::ostringstream out;
    CliProgress progress(out, CliProgress::Mode::Plain);
    const Clock::time_point start = Clock::now();
    // Two tasks, a chapter every 50 ms for three seconds.
    for (int step = 0; step <= 60; ++step) {
        const Clock::time_point now = start + step * 50ms;
        progress.update(1, "斗破苍穹", "17k.com", step, 100, now);
        progress.update(2, "Book Two", "yisou.com", step / 2, 100, now);
        progress.draw(now);
    }
    const std::string text = out.str();
    EXPECT_EQ(4, count(text, "17k.com")) << text;  // at 0, 1, 2 and 3 s
    EXPECT_EQ(4, count(text, "yisou.com")) << text;
    EXPECT_EQ(std::string::npos, text.find('\x1b')) << "no terminal control in a log";
    EXPECT_NE(std::string::npos, text.find("60/100  20.0 ch/s  0:02 left")) << text;

    // A task's end is written at once.
    progress.finish(1, "completed: 斗破苍穹 (17k.com)");
    EXPECT_NE(std::string::npos, out.str().find("completed: 斗破苍穹 (17k.com)\n"));
}

TEST(CliProgressTest, TerminalLinesAreRedrawnAtMostTenTimesASecond) {
    std::ostringstream out;
    CliProgress progress(out, CliProgress::Mode::Terminal, 40);
    const Clock::time_point start = Clock::now();
    // A chapter every 10 ms for one second: a hundred updates.
    for (int step = 0; step < 100; ++step) {
        const Clock::time_point now = start + step * 10ms;
        progress.update(1, "一本书名很长很长很长很长的小说", "17k.com", step, 100, now);
        progress.update(2, "Two", "qidian.com", 0, 0, now);
        progress.draw(now);
    }
    const std::string text = out.str();
    // Each redraw goes back over the two lines of the one before.
    const int redraws = count(text, "\r\x1b[2A\x1b[J") + 1;
    EXPECT_LE(redraws, 10) << text;
    EXPECT_GE(redraws, 9) << text;
    // Every line fits the terminal: a wrapped one would break the redraw.
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t cleared = line.rfind("\x1b[2K");
        if (cleared == std::string::npos) continue;
        EXPECT_LT(DisplayCells::of(line.substr(cleared + 4)), 40) << line;
    }

    // A finished task's line stays above the live ones, which are drawn
    // again below it.
    out.str("");
    progress.finish(1, "completed: 一本书 (17k.com)");
    progress.draw(start + 2s);
    EXPECT_EQ(0u, out.str().find("\r\x1b[2A\x1b[Jcompleted: 一本书 (17k.com)\n\x1b[2K"))
        << out.str();
    EXPECT_EQ(2, linesIn(out.str()));
    out.str("");
    progress.close();
    EXPECT_EQ("\r\x1b[1A\x1b[J", out.str());
}

TEST(CliProgressTest, QuietShowsNothingAndTitlesCannotControlTheTerminal) {
    std::ostringstream quiet;
    CliProgress silent(quiet, CliProgress::Mode::Quiet);
    silent.update(1, "a", "b", 1, 2, Clock::now());
    silent.draw(Clock::now());
    silent.finish(1, "completed");
    silent.close();
    EXPECT_EQ("", quiet.str());

    std::ostringstream out;
    CliProgress plain(out, CliProgress::Mode::Plain);
    plain.update(1, "evil\x1b]0;owned\x07title", "site\r", 1, 2, Clock::now());
    plain.draw(Clock::now());
    plain.finish(1, "failed: \x1b[31mred");
    EXPECT_EQ(std::string::npos, out.str().find('\x1b')) << out.str();
    EXPECT_EQ(std::string::npos, out.str().find('\r')) << out.str();
}
