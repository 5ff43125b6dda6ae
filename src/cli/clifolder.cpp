#include "cli/clifolder.h"

#include "cli/clicontext.h"
#include "cli/clierror.h"
#include "store/datafolderlock.h"
#include "tasks/ctask.h"
#include "tasks/tasklist.h"

CliFolder::CliFolder(Use use) {
    resetDataFolder();
    if (use == Use::Read) {
        m_tasks = std::make_unique<TaskList>(TaskList::Access::ReadOnly);
        return;
    }
    m_lock = std::make_unique<DataFolderLock>(DataFolder);
    if (!m_lock->held()) throw CliError(CliExit::FolderInUse, utf8(m_lock->refusal()));
    m_tasks = std::make_unique<TaskList>(TaskList::Access::Owner);
}

CliFolder::~CliFolder() = default;
