#include "store/disksync.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int systemSyncData(int fd) { return ::fdatasync(fd); }

int systemSyncFolder(int fd) { return ::fsync(fd); }

void systemNote(const std::string& line) { std::fprintf(stderr, "tomeferry: %s\n", line.c_str()); }

// Read on every sync from any thread, replaced only by tests while no sync
// runs: atomics keep the thread checker content at no cost worth naming.
std::atomic<int (*)(int)> SyncData{&systemSyncData};
std::atomic<int (*)(int)> SyncFolder{&systemSyncFolder};
std::atomic<void (*)(const std::string&)> Note{&systemNote};
std::atomic<bool> RefusalNoted{false};

int retried(int (*call)(int), int fd) {
    int rc;
    do {
        rc = call(fd);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// What some network and FUSE file systems answer for a folder sync they
// cannot do.
bool refusesFolderSyncs(int error) {
    return error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP;
}

// Once per process: a power cut may undo the latest renames there, and
// nothing the program could do would change that.
void noteRefusal(const std::string& folder, int error) {
    if (RefusalNoted.exchange(true)) return;
    Note.load()("the file system of " + folder + " does not sync folders (" + std::strerror(error) +
                "); files saved there may not survive a power cut");
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

DiskSync::Calls DiskSync::systemCalls() {
    return {&systemSyncData, &systemSyncFolder, &systemNote};
}

DiskSync::Calls DiskSync::replaceCalls(const Calls& calls) {
    Calls before{SyncData.exchange(calls.syncData), SyncFolder.exchange(calls.syncFolder),
                 Note.exchange(calls.note)};
    RefusalNoted = false;
    return before;
}

bool DiskSync::syncData(int fd) { return retried(SyncData.load(), fd) == 0; }

bool DiskSync::syncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    const bool synced = syncData(fd);
    ::close(fd);
    return synced;
}

std::vector<bool> DiskSync::syncFiles(const std::vector<std::string>& paths) {
    // A few hundred descriptors at a time at most.
    constexpr size_t Batch = 256;
    std::vector<bool> synced(paths.size(), false);
    for (size_t first = 0; first < paths.size(); first += Batch) {
        const size_t end = std::min(paths.size(), first + Batch);
        std::vector<int> fds;
        for (size_t k = first; k < end; ++k) {
            const int fd = ::open(paths[k].c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
            // Only a head start: the sync below is what counts.
            if (fd >= 0) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
            fds.push_back(fd);
        }
        for (size_t k = first; k < end; ++k) {
            const int fd = fds[k - first];
            if (fd < 0) continue;
            synced[k] = syncData(fd);
            ::close(fd);
        }
    }
    return synced;
}

bool DiskSync::syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = retried(SyncFolder.load(), fd) == 0;
    const int error = errno;
    ::close(fd);
    if (synced) return true;
    if (!refusesFolderSyncs(error)) return false;
    noteRefusal(folder, error);
    return true;
}

bool DiskSync::syncFolderOf(const std::string& path) { return syncFolder(folderOf(path)); }

bool DiskSync::makeFolders(const std::string& folder) {
    struct stat st;
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const std::string parent = folderOf(folder);
    if (parent != folder && !makeFolders(parent)) return false;
    if (::mkdir(folder.c_str(), 0777) != 0)
        return errno == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    syncFolder(parent);
    return true;
}
