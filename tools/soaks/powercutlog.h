#pragma once

// The log the power-cut recorder (powercutrecorder.cpp, loaded with
// LD_PRELOAD) writes and the power-cut checker reads: every call that
// changed a file or folder under the recorded folders, in the order the
// calls returned, with the bytes written. Records are binary, native byte
// order (the log never leaves the machine): a RecordHeader, then `pathSize`
// bytes of path, `otherPathSize` bytes of a second path (rename), then
// `dataSize` bytes of data (write).
//
// Only calls that succeeded are recorded; each with the process and thread
// that made it, so that the checker can follow file descriptors per process
// and tell when a thread has moved on from a save.

#include <cstdint>
#include <string>
#include <vector>

namespace powercut {

enum class Call : uint16_t {
    Open = 1,      // path, flags in `flags`, the descriptor in `fd`; also folders
    Write = 2,     // fd, data written at `offset` (write, pwrite, writev)
    Truncate = 3,  // fd (or path when fd is -1), new length in `offset`
    Mkdir = 4,     // path
    Rmdir = 5,     // path
    Unlink = 6,    // path
    Rename = 7,    // path -> otherPath
    Sync = 8,      // fd; `flags` says which (SyncKind)
    SyncAll = 9,   // sync(2), syncfs(2): everything is on the disk
    Close = 10,    // fd
    // A call the checker cannot model (a write through stdio, a hard link,
    // a mapping): the run is refused rather than checked wrongly.
    Unsupported = 11,  // path, what in data
    // Written by the checker between the commands of a run: the number of
    // the command that starts in `offset`.
    Step = 12,
};

enum SyncKind : uint32_t { Fsync = 1, Fdatasync = 2, SyncFileRange = 3 };

struct RecordHeader {
    uint32_t size;  // of the whole record, header included
    Call call;
    uint16_t reserved;
    int32_t pid;
    int32_t tid;
    int32_t fd;
    uint32_t flags;
    int64_t offset;
    uint32_t pathSize;
    uint32_t otherPathSize;
    uint32_t dataSize;
    uint32_t reserved2;
};

// One record as the checker holds it.
struct Record {
    Call call;
    int pid = 0;
    int tid = 0;
    int fd = -1;
    uint32_t flags = 0;
    int64_t offset = 0;
    std::string path;
    std::string otherPath;
    std::string data;
};

// Every record of a log; false (with `error` set) when the file cannot be
// read or ends inside a record.
bool readLog(const std::string& path, std::vector<Record>& records, std::string& error);
// Appends a Step record (the checker, between two commands).
bool appendStep(const std::string& path, int step);

// The environment the recorder reads.
constexpr const char* LogVariable = "TOMEFERRY_RECORD_LOG";
constexpr const char* FoldersVariable = "TOMEFERRY_RECORD_FOLDERS";     // colon-separated
constexpr const char* LeaveOutVariable = "TOMEFERRY_RECORD_LEAVE_OUT";  // a file name
// "1": syncs on recorded files are not done and not recorded, the program
// then behaves on disk as one that never syncs (for measuring what the
// syncs buy).
constexpr const char* DropSyncsVariable = "TOMEFERRY_RECORD_DROP_SYNCS";

}  // namespace powercut
