#pragma once

#include <string>
#include <vector>

struct CliContext;
class CTask;
class TaskList;

// The commands of tomeferry-cli that change or show the data folder in one
// step (search and run have classes of their own). Each returns the exit
// status or throws CliError.
class CliCommands {
public:
    explicit CliCommands(CliContext& context);

    struct AddOptions {
        std::string url, site, title, author, size;
    };
    int add(const AddOptions& options);
    int list(bool json);
    // ids: task numbers as words, or the single word "all".
    int run(const std::vector<std::string>& ids);
    // Checks complete tasks for new chapters (no ids: every complete task).
    int update(const std::vector<std::string>& ids);
    int pause(const std::vector<std::string>& ids);
    int resume(const std::vector<std::string>& ids);
    int remove(const std::vector<std::string>& ids);
    // No key: every setting; a key: that one; a key and a value: set it.
    int config(const std::string& key, const std::string& value, bool setting);

    int importSources(const std::string& fileOrAddress);
    int listSources(bool json);
    int enableSource(const std::string& name, bool on);
    int removeSource(const std::string& name);
    // Runs a source step by step (SourceTester); Done when every step gave
    // what the next needs, Failed otherwise.
    int testSource(const std::string& name, const std::string& keyword);
    // Logs in to a source: each field of its form from `fields` ("NAME=
    // VALUE"), else asked on the terminal (a password without echo).
    // Done when the login succeeded, Failed with the site's message when not.
    int loginSource(const std::string& name, const std::vector<std::string>& fields);
    // Forgets a source's login (its fields, its header, its cookies).
    int logoutSource(const std::string& name);

    // One task as a line of the list's table and as its JSON line.
    static std::string taskTableHeader();
    static std::string taskRow(const CTask& task);
    static std::string taskJson(const CTask& task);

private:
    // The tasks the words name (every task for "all"); CliError when a word
    // is no number (Usage) or a task does not exist (Failed).
    std::vector<CTask*> namedTasks(TaskList& list, const std::vector<std::string>& ids) const;
    void say(const std::string& line) const;

    CliContext& m_context;
};
