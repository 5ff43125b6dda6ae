#pragma once

#include <string>
#include <vector>

// Makes what the program wrote survive a power cut, not only a crash of the
// program. A killed program leaves its writes in the kernel's page cache,
// which reaches the disk anyway; a power cut loses whatever was not synced,
// in any order the file system chooses: file data that was renamed into
// place may come back empty or cut short, and a rename, a new name or a
// removal may be undone unless the folder holding it was synced. So a file
// the program relies on has its data synced before it is renamed into place,
// and its folder synced after.
//
// Some network and FUSE file systems refuse to sync a folder (EINVAL,
// ENOTSUP): that sync is skipped, and noted once per process, because they
// give no other way to make a rename durable. A failed file sync is a
// failed write.
class DiskSync {
public:
    // The system calls the syncs go through. Tests put in their own to see
    // which files and folders are synced in what order, and to make a sync
    // fail.
    struct Calls {
        int (*syncData)(int fd);    // fdatasync(2) on an open file
        int (*syncFolder)(int fd);  // fsync(2) on an open folder
        // One line for the program's log (stderr, where both programs put
        // what they have to say outside their windows and results).
        void (*note)(const std::string& line);
    };
    static Calls systemCalls();
    // Puts in `calls` for the whole process (no sync may run meanwhile);
    // returns those that were in use.
    static Calls replaceCalls(const Calls& calls);

    // The data of an open file; EINTR is retried.
    static bool syncData(int fd);
    // The data of the file at `path`, written and closed earlier (opened
    // read-only for it: Linux syncs the file, not the descriptor).
    static bool syncFile(const std::string& path);
    // syncFile() of each of `paths`, written and closed earlier; whether
    // each one was synced. Their writes are all started first and then
    // waited for: the file system then makes the lot durable in one
    // journal commit or few, where one file after another would cost a
    // commit each and hold up whoever writes files meanwhile.
    static std::vector<bool> syncFiles(const std::vector<std::string>& paths);
    // The names in `folder`: the files created, renamed and removed in it.
    // True when the file system refuses folder syncs (noted once).
    static bool syncFolder(const std::string& folder);
    // syncFolder() of the folder that holds `path`.
    static bool syncFolderOf(const std::string& path);
    // Creates `folder` and the folders above it that are missing, each one's
    // name synced into the folder that holds it, so that what is saved in
    // it is not lost with a name a power cut took back. True when it is a
    // folder afterwards.
    static bool makeFolders(const std::string& folder);
};
