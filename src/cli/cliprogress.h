#pragma once

#include <chrono>
#include <map>
#include <ostream>
#include <string>
#include <vector>

// The progress of tomeferry-cli's run on stderr. On a terminal: one live
// line per running task (title, site, chapters done of all, chapters per
// second, time left), redrawn at most ten times a second, with a line that
// stays when a task completes or fails. Elsewhere (a log file, a pipe):
// plain lines, at most one per task per second, and the same lines for
// completed and failed tasks. Quiet: nothing.
class CliProgress {
public:
    enum class Mode { Terminal, Plain, Quiet };
    using Clock = std::chrono::steady_clock;

    // `columns`: the terminal's width; live lines are cut to fit it, since
    // a wrapped line would break the redrawing.
    CliProgress(std::ostream& out, Mode mode, int columns = 80);

    // Where a running task stands (total 0: its index is not read yet).
    void update(int id, const std::string& title, const std::string& site, int done, int total,
                Clock::time_point now);
    // The task's live line goes; `line` stays in its place.
    void finish(int id, const std::string& line);
    // Redraws the live lines (terminal) or writes the plain lines that are
    // due; call it often.
    void draw(Clock::time_point now);
    // Takes the live lines away, so that what follows starts on a clean
    // line.
    void close();

    // "12/40  3.5 ch/s  0:09 left": the counts part of a task's line.
    static std::string counts(int done, int total, double perSecond);
    // Seconds as "0:09", "12:05" or "1:02:03".
    static std::string duration(long seconds);

    static constexpr std::chrono::milliseconds RedrawPeriod{100};
    static constexpr std::chrono::milliseconds PlainPeriod{1000};

private:
    struct Task {
        std::string title, site;
        int done = 0, total = 0;
        // Where the rate is measured from: the first count seen in this run.
        int firstDone = 0;
        Clock::time_point firstSeen;
        bool changed = true;
        bool everWritten = false;
        Clock::time_point lastWritten;
    };

    std::string lineOf(const Task& task, Clock::time_point now) const;
    void eraseLiveLines();

    std::ostream& m_out;
    Mode m_mode;
    int m_columns;
    std::map<int, Task> m_tasks;  // the running tasks, by id
    std::vector<int> m_order;     // the order their lines are shown in
    size_t m_liveLines = 0;       // lines drawn by the last redraw
    bool m_dirty = false;
    bool m_everDrawn = false;
    Clock::time_point m_lastDraw;
};
