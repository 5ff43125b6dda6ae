#pragma once

#include <memory>

class DataFolderLock;
class TaskList;

// The data folder as one command of tomeferry-cli uses it. A reader (list,
// search, sources list, config showing values) takes no lock, never makes
// the folder, cleans nothing up and saves nothing. An owner takes the
// folder's lock first and holds it until the command ends; when another
// program holds it, CliError with FolderInUse and the lock's refusal.
class CliFolder {
public:
    enum class Use { Read, Change };

    explicit CliFolder(Use use);
    ~CliFolder();
    CliFolder(const CliFolder&) = delete;
    CliFolder& operator=(const CliFolder&) = delete;

    TaskList& tasks() { return *m_tasks; }

private:
    // Declared first, so that the task list goes before the lock does.
    std::unique_ptr<DataFolderLock> m_lock;
    std::unique_ptr<TaskList> m_tasks;
};
