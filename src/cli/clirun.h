#pragma once

#include <map>
#include <string>
#include <vector>

#include "cli/cliprogress.h"

class CDownEvent;
class CliEventLoop;
class CTask;
class TaskList;
struct CliContext;

// tomeferry-cli run: downloads tasks the way the window does — at most
// TaskCount at once, the scheduler stepped once a second, every worker
// event applied to the list — until none of them runs or waits, showing the
// progress on stderr and a summary on stdout. A termination signal asks
// every worker to stop and ends the run once they have, every finished
// chapter kept.
class CliRun {
public:
    CliRun(CliContext& context, TaskList& list);

    // Runs the given tasks (paused ones among them are continued), or every
    // unfinished task that is not paused when none is given; the ids exist.
    // Returns the exit status.
    int run(const std::vector<int>& ids);
    // Checks the given complete tasks for new chapters, or every complete
    // task when none is given, as the window's 全部检查更新 does; shows their
    // progress the same way. 0 when every check succeeded, 1 when one failed.
    int update(const std::vector<int>& ids);

private:
    std::vector<int> choose(const std::vector<int>& ids);
    void holdBackOthers();
    void apply(const CDownEvent& event);
    void showProgress();
    bool allEnded() const;
    bool allChecked() const;
    void applyCheck(const CDownEvent& event);
    void showCheckProgress();
    int summarizeChecks(int signal);
    void stopEveryWorker(CliEventLoop& loop);
    int summarize(int signal);

    std::string nameOf(const CTask& task) const;
    std::string bookPathOf(const CTask& task) const;

    CliContext& m_context;
    TaskList& m_list;
    CliProgress m_progress;
    std::vector<int> m_chosen;
    // What became of the chosen tasks in this run: the completed ones with
    // their book, and why the failed ones failed.
    std::map<int, std::string> m_completed;
    std::map<int, std::string> m_failed;
    std::map<int, std::string> m_names;
    int m_added = 0;  // new chapters the checks found
};
