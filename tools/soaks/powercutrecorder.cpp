// The power-cut recorder: a library loaded with LD_PRELOAD into the window
// program or tomeferry-cli that records every call changing a file or
// folder under the folders named in TOMEFERRY_RECORD_FOLDERS, in order,
// with the bytes written, into the log TOMEFERRY_RECORD_LOG (powercutlog.h).
// The checker replays the log to build the disks a power cut may leave.
//
// Built without sanitizers: the AddressSanitizer runtime wants to be the
// first library of a process and refuses to come after this one.
//
// Every call is passed on to the next definition (the C library's); a call
// on a recorded file holds one lock from the call to the end of its record,
// so that the log's order is the order in which the calls took effect, also
// across threads. The C library and libstdc++ may reach the same system
// call under several names (open64, __open_2, pwrite64, ...): each name the
// program or a library it uses may call is defined here. Calls the C
// library makes inside itself (fopen's open, fwrite's write) cannot be seen:
// opening a recorded file for writing through stdio is recorded as
// unsupported, so a run that writes that way is refused, not passed.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <unordered_map>
#include <vector>

#include "soaks/powercutlog.h"

using powercut::Call;
using powercut::RecordHeader;

namespace {

// --- the next definitions of the calls ---

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using OpenFn = int (*)(const char*, int, ...);
using OpenAtFn = int (*)(int, const char*, int, ...);
using WriteFn = ssize_t (*)(int, const void*, size_t);
using CloseFn = int (*)(int);

WriteFn realWrite() {
    static const auto real = next<WriteFn>("write");
    return real;
}

OpenFn realOpen() {
    static const auto real = next<OpenFn>("open");
    return real;
}

// --- what is recorded ---

struct Tracked {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
};

struct State {
    bool active = false;
    bool dropSyncs = false;
    int log = -1;
    std::vector<std::string> folders;
    std::vector<dev_t> devices;
    std::string leaveOut;
    std::unordered_map<int, Tracked> files;  // descriptors of recorded files and folders
};

pthread_mutex_t Lock = PTHREAD_MUTEX_INITIALIZER;
State* TheState = nullptr;
pthread_once_t Once = PTHREAD_ONCE_INIT;

void lockForFork() { pthread_mutex_lock(&Lock); }
void unlockAfterFork() { pthread_mutex_unlock(&Lock); }

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        const size_t at = text.find(separator, from);
        const std::string part = text.substr(from, at == std::string::npos ? at : at - from);
        if (!part.empty()) parts.push_back(part);
        if (at == std::string::npos) return parts;
        from = at + 1;
    }
}

// "/a//b/./c/../d" -> "/a/b/d": the program names its files without
// symbolic links, so a lexical form is enough to compare with the folders.
std::string normalised(const std::string& path) {
    std::vector<std::string> parts;
    for (const std::string& part : split(path, '/')) {
        if (part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    std::string out;
    for (const std::string& part : parts) out += "/" + part;
    return out.empty() ? "/" : out;
}

void initialise() {
    State* state = new State;
    const char* log = getenv(powercut::LogVariable);
    const char* folders = getenv(powercut::FoldersVariable);
    if (log != nullptr && folders != nullptr) {
        for (const std::string& folder : split(folders, ':')) {
            state->folders.push_back(normalised(folder));
            struct stat st;
            if (stat(folder.c_str(), &st) == 0) state->devices.push_back(st.st_dev);
        }
        if (const char* leaveOut = getenv(powercut::LeaveOutVariable)) state->leaveOut = leaveOut;
        const char* drop = getenv(powercut::DropSyncsVariable);
        state->dropSyncs = drop != nullptr && strcmp(drop, "1") == 0;
        state->log = realOpen()(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        state->active = state->log >= 0 && !state->folders.empty();
    }
    pthread_atfork(&lockForFork, &unlockAfterFork, &unlockAfterFork);
    TheState = state;
}

State& state() {
    pthread_once(&Once, &initialise);
    return *TheState;
}

// The state, locked, while a recorded call runs and is logged.
class Locked {
public:
    Locked() : s(state()) { pthread_mutex_lock(&Lock); }
    ~Locked() { pthread_mutex_unlock(&Lock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

    State& s;
};

bool under(const State& s, const std::string& path) {
    for (const std::string& folder : s.folders)
        if (path == folder || path.compare(0, folder.size() + 1, folder + "/") == 0) {
            const size_t slash = path.rfind('/');
            return s.leaveOut.empty() || path.substr(slash + 1) != s.leaveOut;
        }
    return false;
}

std::string folderOfDescriptor(const State& s, int dirfd) {
    if (dirfd == AT_FDCWD) {
        char cwd[4096];
        return getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
    }
    auto it = s.files.find(dirfd);
    if (it != s.files.end()) return it->second.path;
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

std::string absolute(const State& s, int dirfd, const char* path) {
    if (path == nullptr) return "";
    if (path[0] == '/') return normalised(path);
    return normalised(folderOfDescriptor(s, dirfd) + "/" + path);
}

void put(State& s, Call call, int fd, uint32_t flags, int64_t offset, const std::string& path,
         const std::string& otherPath, const void* data, size_t dataSize) {
    RecordHeader h{};
    h.call = call;
    h.pid = getpid();
    h.tid = static_cast<int32_t>(syscall(SYS_gettid));
    h.fd = fd;
    h.flags = flags;
    h.offset = offset;
    h.pathSize = static_cast<uint32_t>(path.size());
    h.otherPathSize = static_cast<uint32_t>(otherPath.size());
    h.dataSize = static_cast<uint32_t>(dataSize);
    h.size = static_cast<uint32_t>(sizeof h + path.size() + otherPath.size() + dataSize);
    std::string record(reinterpret_cast<const char*>(&h), sizeof h);
    record += path;
    record += otherPath;
    if (dataSize > 0) record.append(static_cast<const char*>(data), dataSize);
    // One write per record: the log is opened for appending, so records of
    // several processes never interleave.
    const char* at = record.data();
    size_t left = record.size();
    while (left > 0) {
        const ssize_t n = realWrite()(s.log, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += n;
        left -= static_cast<size_t>(n);
    }
}

// The recorded file behind `fd`, or null. A descriptor whose file is no
// longer the one opened (closed behind the recorder's back, e.g. by
// fclose, and reused) is forgotten.
const Tracked* trackedFile(State& s, int fd) {
    auto it = s.files.find(fd);
    if (it == s.files.end()) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_dev != it->second.dev || st.st_ino != it->second.ino) {
        s.files.erase(it);
        return nullptr;
    }
    return &it->second;
}

bool quickSkip() { return !state().active; }

// --- the calls ---

int recordOpen(int dirfd, const char* path, int flags, mode_t mode, bool at) {
    static const auto realOpenAt = next<OpenAtFn>("openat");
    auto call = [&] {
        return at ? realOpenAt(dirfd, path, flags, mode) : realOpen()(path, flags, mode);
    };
    if (quickSkip()) return call();
    Locked lock;
    State& s = lock.s;
    const int fd = call();
    if (fd < 0) return fd;
    const int saved = errno;
    const std::string full = absolute(s, at ? dirfd : AT_FDCWD, path);
    s.files.erase(fd);
    struct stat st;
    if (under(s, full) && fstat(fd, &st) == 0) {
        s.files[fd] = Tracked{full, st.st_dev, st.st_ino};
        put(s, Call::Open, fd, static_cast<uint32_t>(flags), 0, full, "", nullptr, 0);
    }
    errno = saved;
    return fd;
}

mode_t modeOf(int flags, va_list args) {
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE
               ? static_cast<mode_t>(va_arg(args, int))
               : 0;
}

void recordWrite(int fd, const void* data, ssize_t written, int64_t offset) {
    if (written <= 0) return;
    put(state(), Call::Write, fd, 0, offset, "", "", data, static_cast<size_t>(written));
}

// A write at the descriptor's position: where it went is where the
// position is after it, less what was written (also for O_APPEND).
ssize_t positionalWrite(int fd, const std::string& bytes, ssize_t written) {
    const off_t after = lseek(fd, 0, SEEK_CUR);
    if (written > 0 && after >= 0) recordWrite(fd, bytes.data(), written, after - written);
    return written;
}

std::string gathered(const struct iovec* iov, int count, size_t limit) {
    std::string bytes;
    for (int i = 0; i < count && bytes.size() < limit; ++i)
        bytes.append(static_cast<const char*>(iov[i].iov_base),
                     std::min(iov[i].iov_len, limit - bytes.size()));
    return bytes;
}

int recordSync(int fd, powercut::SyncKind kind, int (*call)(int)) {
    if (quickSkip()) return call(fd);
    Locked lock;
    State& s = lock.s;
    if (trackedFile(s, fd) == nullptr) return call(fd);
    if (s.dropSyncs) return 0;
    const int rc = call(fd);
    if (rc == 0) put(s, Call::Sync, fd, kind, 0, "", "", nullptr, 0);
    return rc;
}

bool onRecordedDevice(const State& s, int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    for (dev_t dev : s.devices)
        if (dev == st.st_dev) return true;
    return false;
}

void unsupported(State& s, const std::string& path, const std::string& what) {
    put(s, Call::Unsupported, -1, 0, 0, path, "", what.data(), what.size());
}

template <typename Off>
ssize_t recordPwrite(ssize_t (*real)(int, const void*, size_t, Off), int fd, const void* data,
                     size_t size, Off offset) {
    if (quickSkip()) return real(fd, data, size, offset);
    Locked lock;
    State& s = lock.s;
    if (trackedFile(s, fd) == nullptr) return real(fd, data, size, offset);
    const ssize_t n = real(fd, data, size, offset);
    const int saved = errno;
    recordWrite(fd, data, n, static_cast<int64_t>(offset));
    errno = saved;
    return n;
}

template <typename Off>
int recordTruncate(int (*real)(int, Off), int fd, Off length) {
    if (quickSkip()) return real(fd, length);
    Locked lock;
    State& s = lock.s;
    if (trackedFile(s, fd) == nullptr) return real(fd, length);
    const int rc = real(fd, length);
    if (rc == 0) put(s, Call::Truncate, fd, 0, length, "", "", nullptr, 0);
    return rc;
}

template <typename Off>
int recordTruncatePath(int (*real)(const char*, Off), const char* path, Off length) {
    if (quickSkip()) return real(path, length);
    Locked lock;
    State& s = lock.s;
    const std::string full = absolute(s, AT_FDCWD, path);
    const int rc = real(path, length);
    if (rc == 0 && under(s, full)) put(s, Call::Truncate, -1, 0, length, full, "", nullptr, 0);
    return rc;
}

// Writes through stdio are out of sight (its calls stay inside the C
// library): a recorded file opened that way for writing refuses the run.
FILE* recordStdioOpen(FILE* file, const char* path, const char* mode) {
    if (file == nullptr || quickSkip() || strpbrk(mode, "wa+") == nullptr) return file;
    Locked lock;
    State& s = lock.s;
    const std::string full = absolute(s, AT_FDCWD, path);
    if (under(s, full)) unsupported(s, full, std::string("stdio ") + mode);
    return file;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return recordOpen(AT_FDCWD, path, flags, mode, false);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return recordOpen(AT_FDCWD, path, flags, mode, false);
}

int __open_2(const char* path, int flags) { return recordOpen(AT_FDCWD, path, flags, 0, false); }

int __open64_2(const char* path, int flags) { return recordOpen(AT_FDCWD, path, flags, 0, false); }

int openat(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return recordOpen(dirfd, path, flags, mode, true);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    return recordOpen(dirfd, path, flags, mode, true);
}

int __openat_2(int dirfd, const char* path, int flags) {
    return recordOpen(dirfd, path, flags, 0, true);
}

int __openat64_2(int dirfd, const char* path, int flags) {
    return recordOpen(dirfd, path, flags, 0, true);
}

int creat(const char* path, mode_t mode) {
    return recordOpen(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode, false);
}

int creat64(const char* path, mode_t mode) {
    return recordOpen(AT_FDCWD, path, O_CREAT | O_WRONLY | O_TRUNC, mode, false);
}

ssize_t write(int fd, const void* data, size_t size) {
    if (quickSkip()) return realWrite()(fd, data, size);
    Locked lock;
    State& s = lock.s;
    if (trackedFile(s, fd) == nullptr) return realWrite()(fd, data, size);
    const ssize_t n = realWrite()(fd, data, size);
    const int saved = errno;
    if (n > 0) {
        const off_t after = lseek(fd, 0, SEEK_CUR);
        if (after >= 0) recordWrite(fd, data, n, after - n);
    }
    errno = saved;
    return n;
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return recordPwrite(real, fd, data, size, offset);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset) {
    static const auto real = next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
    return recordPwrite(real, fd, data, size, offset);
}

ssize_t writev(int fd, const struct iovec* iov, int count) {
    using Fn = ssize_t (*)(int, const struct iovec*, int);
    static const auto real = next<Fn>("writev");
    if (quickSkip()) return real(fd, iov, count);
    Locked lock;
    State& s = lock.s;
    if (trackedFile(s, fd) == nullptr) return real(fd, iov, count);
    const ssize_t n = real(fd, iov, count);
    const int saved = errno;
    if (n > 0) positionalWrite(fd, gathered(iov, count, static_cast<size_t>(n)), n);
    errno = saved;
    return n;
}

ssize_t pwritev(int fd, const struct iovec* iov, int count, off_t offset) {
    using Fn = ssize_t (*)(int, const struct iovec*, int, off_t);
    static const auto real = next<Fn>("pwritev");
    if (quickSkip()) return real(fd, iov, count, offset);
    Locked lock;
    State& s = lock.s;
    if (trackedFile(s, fd) == nullptr) return real(fd, iov, count, offset);
    const ssize_t n = real(fd, iov, count, offset);
    const int saved = errno;
    if (n > 0) {
        const std::string bytes = gathered(iov, count, static_cast<size_t>(n));
        recordWrite(fd, bytes.data(), n, offset);
    }
    errno = saved;
    return n;
}

ssize_t pwritev64(int fd, const struct iovec* iov, int count, off64_t offset) {
    return pwritev(fd, iov, count, static_cast<off_t>(offset));
}

ssize_t pwritev2(int fd, const struct iovec* iov, int count, off_t offset, int flags) {
    using Fn = ssize_t (*)(int, const struct iovec*, int, off_t, int);
    static const auto real = next<Fn>("pwritev2");
    if (quickSkip()) return real(fd, iov, count, offset, flags);
    Locked lock;
    State& s = lock.s;
    if (trackedFile(s, fd) == nullptr) return real(fd, iov, count, offset, flags);
    // An offset of -1 writes at the position; either way the record says
    // where the bytes went.
    const ssize_t n = real(fd, iov, count, offset, flags);
    const int saved = errno;
    if (n > 0) {
        const std::string bytes = gathered(iov, count, static_cast<size_t>(n));
        if (offset == -1)
            positionalWrite(fd, bytes, n);
        else
            recordWrite(fd, bytes.data(), n, offset);
    }
    errno = saved;
    return n;
}

ssize_t pwritev64v2(int fd, const struct iovec* iov, int count, off64_t offset, int flags) {
    return pwritev2(fd, iov, count, static_cast<off_t>(offset), flags);
}

int ftruncate(int fd, off_t length) {
    static const auto real = next<int (*)(int, off_t)>("ftruncate");
    return recordTruncate(real, fd, length);
}

int ftruncate64(int fd, off64_t length) {
    static const auto real = next<int (*)(int, off64_t)>("ftruncate64");
    return recordTruncate(real, fd, length);
}

int truncate(const char* path, off_t length) {
    static const auto real = next<int (*)(const char*, off_t)>("truncate");
    return recordTruncatePath(real, path, length);
}

int truncate64(const char* path, off64_t length) {
    static const auto real = next<int (*)(const char*, off64_t)>("truncate64");
    return recordTruncatePath(real, path, length);
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
    using Fn = int (*)(int, const char*, mode_t);
    static const auto real = next<Fn>("mkdirat");
    if (quickSkip()) return real(dirfd, path, mode);
    Locked lock;
    State& s = lock.s;
    const std::string full = absolute(s, dirfd, path);
    const int rc = real(dirfd, path, mode);
    if (rc == 0 && under(s, full)) {
        const int saved = errno;
        put(s, Call::Mkdir, -1, 0, 0, full, "", nullptr, 0);
        errno = saved;
    }
    return rc;
}

int mkdir(const char* path, mode_t mode) {
    using Fn = int (*)(const char*, mode_t);
    static const auto real = next<Fn>("mkdir");
    if (quickSkip()) return real(path, mode);
    Locked lock;
    State& s = lock.s;
    const std::string full = absolute(s, AT_FDCWD, path);
    const int rc = real(path, mode);
    if (rc == 0 && under(s, full)) put(s, Call::Mkdir, -1, 0, 0, full, "", nullptr, 0);
    return rc;
}

int rmdir(const char* path) {
    using Fn = int (*)(const char*);
    static const auto real = next<Fn>("rmdir");
    if (quickSkip()) return real(path);
    Locked lock;
    State& s = lock.s;
    const std::string full = absolute(s, AT_FDCWD, path);
    const int rc = real(path);
    if (rc == 0 && under(s, full)) put(s, Call::Rmdir, -1, 0, 0, full, "", nullptr, 0);
    return rc;
}

int unlink(const char* path) {
    using Fn = int (*)(const char*);
    static const auto real = next<Fn>("unlink");
    if (quickSkip()) return real(path);
    Locked lock;
    State& s = lock.s;
    const std::string full = absolute(s, AT_FDCWD, path);
    const int rc = real(path);
    if (rc == 0 && under(s, full)) put(s, Call::Unlink, -1, 0, 0, full, "", nullptr, 0);
    return rc;
}

int unlinkat(int dirfd, const char* path, int flags) {
    using Fn = int (*)(int, const char*, int);
    static const auto real = next<Fn>("unlinkat");
    if (quickSkip()) return real(dirfd, path, flags);
    Locked lock;
    State& s = lock.s;
    const std::string full = absolute(s, dirfd, path);
    const int rc = real(dirfd, path, flags);
    if (rc == 0 && under(s, full))
        put(s, (flags & AT_REMOVEDIR) != 0 ? Call::Rmdir : Call::Unlink, -1, 0, 0, full, "",
            nullptr, 0);
    return rc;
}

// remove(3) calls unlink or rmdir inside the C library, out of sight.
int remove(const char* path) {
    using Fn = int (*)(const char*);
    static const auto real = next<Fn>("remove");
    if (quickSkip()) return real(path);
    Locked lock;
    State& s = lock.s;
    const std::string full = absolute(s, AT_FDCWD, path);
    struct stat st;
    const bool folder = lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
    const int rc = real(path);
    if (rc == 0 && under(s, full))
        put(s, folder ? Call::Rmdir : Call::Unlink, -1, 0, 0, full, "", nullptr, 0);
    return rc;
}

}  // extern "C"

namespace {

template <typename Run>
int recordRename(int fromFd, const char* from, int toFd, const char* to, Run run) {
    if (quickSkip()) return run();
    Locked lock;
    State& s = lock.s;
    const std::string a = absolute(s, fromFd, from);
    const std::string b = absolute(s, toFd, to);
    const int rc = run();
    if (rc != 0) return rc;
    const int saved = errno;
    const bool fromIn = under(s, a), toIn = under(s, b);
    if (fromIn && toIn)
        put(s, Call::Rename, -1, 0, 0, a, b, nullptr, 0);
    else if (fromIn)
        put(s, Call::Unlink, -1, 0, 0, a, "", nullptr, 0);
    else if (toIn)
        unsupported(s, b, "a file moved in from outside the recorded folders");
    errno = saved;
    return rc;
}

template <typename Run>
int recordLink(const char* to, int toFd, Run run) {
    if (quickSkip()) return run();
    Locked lock;
    State& s = lock.s;
    const std::string b = absolute(s, toFd, to);
    const int rc = run();
    if (rc == 0 && under(s, b)) unsupported(s, b, "a link");
    return rc;
}

}  // namespace

extern "C" {

int rename(const char* from, const char* to) {
    using Fn = int (*)(const char*, const char*);
    static const auto real = next<Fn>("rename");
    return recordRename(AT_FDCWD, from, AT_FDCWD, to, [&] { return real(from, to); });
}

int renameat(int fromFd, const char* from, int toFd, const char* to) {
    using Fn = int (*)(int, const char*, int, const char*);
    static const auto real = next<Fn>("renameat");
    return recordRename(fromFd, from, toFd, to, [&] { return real(fromFd, from, toFd, to); });
}

int renameat2(int fromFd, const char* from, int toFd, const char* to, unsigned flags) {
    using Fn = int (*)(int, const char*, int, const char*, unsigned);
    static const auto real = next<Fn>("renameat2");
    return recordRename(fromFd, from, toFd, to,
                        [&] { return real(fromFd, from, toFd, to, flags); });
}

int link(const char* from, const char* to) {
    using Fn = int (*)(const char*, const char*);
    static const auto real = next<Fn>("link");
    return recordLink(to, AT_FDCWD, [&] { return real(from, to); });
}

int linkat(int fromFd, const char* from, int toFd, const char* to, int flags) {
    using Fn = int (*)(int, const char*, int, const char*, int);
    static const auto real = next<Fn>("linkat");
    return recordLink(to, toFd, [&] { return real(fromFd, from, toFd, to, flags); });
}

int symlink(const char* target, const char* to) {
    using Fn = int (*)(const char*, const char*);
    static const auto real = next<Fn>("symlink");
    return recordLink(to, AT_FDCWD, [&] { return real(target, to); });
}

int fsync(int fd) {
    static const auto real = next<int (*)(int)>("fsync");
    return recordSync(fd, powercut::Fsync, real);
}

int fdatasync(int fd) {
    static const auto real = next<int (*)(int)>("fdatasync");
    return recordSync(fd, powercut::Fdatasync, real);
}

int sync_file_range(int fd, off64_t offset, off64_t length, unsigned int flags) {
    using Fn = int (*)(int, off64_t, off64_t, unsigned int);
    static const auto real = next<Fn>("sync_file_range");
    if (quickSkip()) return real(fd, offset, length, flags);
    Locked lock;
    State& s = lock.s;
    if (trackedFile(s, fd) == nullptr) return real(fd, offset, length, flags);
    if (s.dropSyncs) return 0;
    const int rc = real(fd, offset, length, flags);
    if (rc == 0) put(s, Call::Sync, fd, powercut::SyncFileRange, 0, "", "", nullptr, 0);
    return rc;
}

int syncfs(int fd) {
    static const auto real = next<int (*)(int)>("syncfs");
    if (quickSkip()) return real(fd);
    Locked lock;
    State& s = lock.s;
    if (!onRecordedDevice(s, fd)) return real(fd);
    if (s.dropSyncs) return 0;
    const int rc = real(fd);
    if (rc == 0) put(s, Call::SyncAll, fd, 0, 0, "", "", nullptr, 0);
    return rc;
}

void sync(void) {
    static const auto real = next<void (*)(void)>("sync");
    if (quickSkip()) return real();
    Locked lock;
    State& s = lock.s;
    if (s.dropSyncs) return;
    real();
    put(s, Call::SyncAll, -1, 0, 0, "", "", nullptr, 0);
}

int close(int fd) {
    static const auto real = next<CloseFn>("close");
    if (quickSkip()) return real(fd);
    Locked lock;
    State& s = lock.s;
    const bool recorded = trackedFile(s, fd) != nullptr;
    s.files.erase(fd);
    const int rc = real(fd);
    if (recorded) {
        const int saved = errno;
        put(s, Call::Close, fd, 0, 0, "", "", nullptr, 0);
        errno = saved;
    }
    return rc;
}

FILE* fopen(const char* path, const char* mode) {
    static const auto real = next<FILE* (*)(const char*, const char*)>("fopen");
    return recordStdioOpen(real(path, mode), path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    static const auto real = next<FILE* (*)(const char*, const char*)>("fopen64");
    return recordStdioOpen(real(path, mode), path, mode);
}

int posix_fallocate(int fd, off_t offset, off_t length) {
    using Fn = int (*)(int, off_t, off_t);
    static const auto real = next<Fn>("posix_fallocate");
    if (quickSkip()) return real(fd, offset, length);
    Locked lock;
    State& s = lock.s;
    const Tracked* file = trackedFile(s, fd);
    if (file != nullptr) unsupported(s, file->path, "posix_fallocate");
    return real(fd, offset, length);
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
    using Fn = int (*)(int, int, off_t, off_t);
    static const auto real = next<Fn>("fallocate");
    if (quickSkip()) return real(fd, mode, offset, length);
    Locked lock;
    State& s = lock.s;
    const Tracked* file = trackedFile(s, fd);
    if (file != nullptr) unsupported(s, file->path, "fallocate");
    return real(fd, mode, offset, length);
}

}  // extern "C"
