#include "clifolder.h"

#include "clicontext.h"
#include "clierror.h"
#include "ctask.h"
#include "datafolderlock.h"
#include "tasklist.h"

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
