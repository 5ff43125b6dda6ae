#include "store/datafolderlock.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <wx/filefn.h>


#include "store/disksync.h"
#include "store/textfile.h"

const char* const DataFolderLock::FileName = "TMF.lock";

namespace {

// The holder writes its process number into the file, so that another
// program can say who holds the folder.
void recordHolder(int fd) {
    const std::string pid = std::to_string(static_cast<long>(getpid())) + "\n";
    if (ftruncate(fd, 0) == 0) (void)!pwrite(fd, pid.data(), pid.size(), 0);
}

long readHolder(int fd) {
    char text[32] = {};
    ssize_t n = pread(fd, text, sizeof text - 1, 0);
    return n > 0 ? std::strtol(text, nullptr, 10) : 0;
}

}  // namespace

DataFolderLock::DataFolderLock(const wxString& folder) {
    DiskSync::makeFolders(nativePath(folder));
    m_path = folder + wxFILE_SEP_PATH + FileName;
    int fd = open(nativePath(m_path).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    int rc;
    do {
        rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        m_busy = errno == EWOULDBLOCK;
        m_holder = readHolder(fd);
        close(fd);
        return;
    }
    recordHolder(fd);
    m_fd = fd;
}

DataFolderLock::~DataFolderLock() {
    // Closing releases the lock; the file stays for the next holder.
    if (m_fd >= 0) close(m_fd);
}

wxString DataFolderLock::refusal() const {
    if (held()) return wxString();
    if (m_busy)
        return wxString::Format(
            wxString::FromUTF8("数据文件夹正被另一个 Tomeferry 使用 (进程 %ld)"), m_holder);
    return wxString::FromUTF8("数据文件夹无法使用: ") + m_path;
}
