#pragma once

#include <wx/string.h>

// One program at a time changes a data folder: the window program and
// tomeferry-cli each hold this exclusive lock on the folder's lock file for
// as long as they run. The kernel releases it when the process ends, however
// it ends, so a crash never leaves a stale lock; the lock file itself is
// never replaced or removed. Programs that only read the folder take no
// lock.
class DataFolderLock {
public:
    // Tries to take the lock at once (makes the folder and the lock file when
    // they are missing). held() tells whether it was taken.
    explicit DataFolderLock(const wxString& folder);
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;

    bool held() const { return m_fd >= 0; }
    // When not held: whether another process holds it, and which (0 when
    // it cannot be told).
    bool busy() const { return m_busy; }
    long holder() const { return m_holder; }
    // Why it is not held: "数据文件夹正被另一个 Tomeferry 使用 (进程 N)", or
    // that the lock file cannot be made in the folder.
    wxString refusal() const;

    static const char* const FileName;  // "TMF.lock"

private:
    int m_fd = -1;
    bool m_busy = false;
    long m_holder = 0;
    wxString m_path;
};
