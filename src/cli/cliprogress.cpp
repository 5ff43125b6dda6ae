#include "cli/cliprogress.h"

#include <algorithm>
#include <cstdio>

#include "text/displaycells.h"

namespace {

const char* const EraseLine = "\x1b[2K";
const char* const EraseBelow = "\x1b[J";

std::string cursorUp(size_t lines) { return "\x1b[" + std::to_string(lines) + "A"; }

// Cells of the title in a task's line.
constexpr int TitleCells = 24;
constexpr int SiteCells = 12;

}  // namespace

CliProgress::CliProgress(std::ostream& out, Mode mode, int columns)
    : m_out(out), m_mode(mode), m_columns(std::max(columns, 20)) {}

void CliProgress::update(int id, const std::string& title, const std::string& site, int done,
                         int total, Clock::time_point now) {
    if (m_mode == Mode::Quiet) return;
    auto found = m_tasks.find(id);
    if (found == m_tasks.end()) {
        Task task;
        task.title = title;
        task.site = site;
        task.firstDone = done;
        task.firstSeen = now;
        found = m_tasks.emplace(id, task).first;
        m_order.push_back(id);
    }
    Task& task = found->second;
    if (task.done == done && task.total == total && !task.changed && task.everWritten) return;
    // A count that went back (an index read again) starts the rate anew.
    if (done < task.firstDone) {
        task.firstDone = done;
        task.firstSeen = now;
    }
    task.done = done;
    task.total = total;
    task.changed = true;
    m_dirty = true;
}

void CliProgress::finish(int id, const std::string& line) {
    if (m_mode == Mode::Quiet) return;
    m_tasks.erase(id);
    m_order.erase(std::remove(m_order.begin(), m_order.end(), id), m_order.end());
    if (m_mode == Mode::Terminal) {
        eraseLiveLines();
        m_out << DisplayCells::printable(line) << '\n';
        m_dirty = true;
    } else {
        m_out << DisplayCells::printable(line) << '\n';
    }
    m_out.flush();
}

void CliProgress::draw(Clock::time_point now) {
    if (m_mode == Mode::Quiet) return;
    if (m_mode == Mode::Plain) {
        for (int id : m_order) {
            Task& task = m_tasks[id];
            if (!task.changed || (task.everWritten && now - task.lastWritten < PlainPeriod))
                continue;
            m_out << lineOf(task, now) << '\n';
            task.changed = false;
            task.everWritten = true;
            task.lastWritten = now;
        }
        m_out.flush();
        return;
    }
    if (!m_dirty || (m_everDrawn && now - m_lastDraw < RedrawPeriod)) return;
    eraseLiveLines();
    for (int id : m_order) {
        Task& task = m_tasks[id];
        m_out << EraseLine << DisplayCells::fit(lineOf(task, now), m_columns - 1) << '\n';
        task.changed = false;
        task.everWritten = true;
    }
    m_liveLines = m_order.size();
    m_dirty = false;
    m_everDrawn = true;
    m_lastDraw = now;
    m_out.flush();
}

void CliProgress::close() {
    if (m_mode != Mode::Terminal) return;
    eraseLiveLines();
    m_out.flush();
}

void CliProgress::eraseLiveLines() {
    if (m_liveLines == 0) return;
    m_out << '\r' << cursorUp(m_liveLines) << EraseBelow;
    m_liveLines = 0;
}

std::string CliProgress::lineOf(const Task& task, Clock::time_point now) const {
    const double seconds = std::chrono::duration<double>(now - task.firstSeen).count();
    // Too short a time gives a rate that means nothing.
    const double perSecond = seconds >= 1.0 ? (task.done - task.firstDone) / seconds : -1.0;
    return DisplayCells::padRight(task.title, TitleCells) + "  " +
           DisplayCells::padRight(task.site, SiteCells) + "  " +
           counts(task.done, task.total, perSecond);
}

std::string CliProgress::counts(int done, int total, double perSecond) {
    if (total <= 0) return "reading the index";
    std::string text = std::to_string(done) + "/" + std::to_string(total);
    if (perSecond < 0) return text;
    char rate[32];
    std::snprintf(rate, sizeof rate, "  %.1f ch/s", perSecond);
    text += rate;
    if (perSecond > 0 && done < total)
        text += "  " + duration(static_cast<long>((total - done) / perSecond + 0.5)) + " left";
    return text;
}

std::string CliProgress::duration(long seconds) {
    char text[32];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60,
                      seconds % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", seconds / 60, seconds % 60);
    return text;
}
