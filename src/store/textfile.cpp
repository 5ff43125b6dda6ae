#include "store/textfile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/disksync.h"
#include "text/gbk.h"

namespace {

constexpr size_t ReadChunk = 64 * 1024;
constexpr size_t WriteChunk = 64 * 1024;

std::atomic<unsigned> TempCounter{0};

std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    return path.substr(0, slash + 1);
}

const char TempPrefix[] = ".tomeferry-";
const char TempSuffix[] = ".tmp";

// A short hidden name, unique to this process and call, in the folder of
// `path`. Short so that a final name near the file system's limit still has
// a temporary partner.
std::string temporaryNameBeside(const std::string& path) {
    return folderOf(path) + TempPrefix + std::to_string(getpid()) + "-" +
           std::to_string(TempCounter.fetch_add(1)) + TempSuffix;
}

bool allDigits(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](char c) { return c >= '0' && c <= '9'; });
}

// The process id in a temporary name of ours (".tomeferry-PID-N.tmp"), or
// 0 when `name` is not one.
pid_t writerOfTemporaryName(const std::string& name) {
    const size_t prefix = sizeof TempPrefix - 1, suffix = sizeof TempSuffix - 1;
    if (name.size() <= prefix + suffix || name.compare(0, prefix, TempPrefix) != 0 ||
        name.compare(name.size() - suffix, suffix, TempSuffix) != 0)
        return 0;
    const std::string middle = name.substr(prefix, name.size() - prefix - suffix);
    const size_t dash = middle.find('-');
    if (dash == std::string::npos) return 0;
    const std::string pid = middle.substr(0, dash), counter = middle.substr(dash + 1);
    if (!allDigits(pid) || !allDigits(counter) || pid.size() > 9) return 0;
    return static_cast<pid_t>(std::atol(pid.c_str()));
}

bool processIsGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Creates a new file that did not exist before. The mode is filtered by the
// umask, like any file the program makes.
int createExclusive(std::string& tempPath, const std::string& finalPath) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = temporaryNameBeside(finalPath);
        int fd = ::open(tempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// write(2) until every byte is out.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

long long sizeOfOpenFile(FILE* file) {
    struct stat st;
    if (fstat(fileno(file), &st) != 0) return 0;
    return static_cast<long long>(st.st_size);
}

}  // namespace

std::string nativePath(const wxString& path) {
    wxCharBuffer bytes = path.fn_str();
    return std::string(bytes.data() ? bytes.data() : "", bytes.length());
}

void CrLfEncoder::append(const char* data, size_t size, std::string& out) {
    const char* end = data + size;
    while (data < end) {
        const char* lf = static_cast<const char*>(std::memchr(data, '\n', end - data));
        if (lf == nullptr) lf = end;
        // The run before the line feed goes as it is.
        if (lf > data) {
            out.append(data, lf);
            m_afterCr = (lf[-1] == '\r');
        }
        if (lf == end) break;
        if (!m_afterCr) out += '\r';
        out += '\n';
        m_afterCr = false;
        data = lf + 1;
    }
}

std::string toCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    CrLfEncoder().append(text, out);
    return out;
}

std::string fromCrLf(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
        out += bytes[i];
    }
    return out;
}

size_t gbkSafeLength(const char* gbk, size_t size) {
    // The decoder takes every byte from 0x80 up with the byte after it, or
    // with the three after it for a four-byte code, so a text may only end
    // where such a character is complete.
    size_t i = 0;
    while (i < size) {
        const size_t length = gbkCharLength(gbk + i, size - i);
        if (length > size - i) return i;
        i += length;
    }
    return size;
}

// --- AtomicFile ---

AtomicFile::AtomicFile(const wxString& path) : m_path(nativePath(path)) {
    if (m_path.empty()) return;
    m_fd = createExclusive(m_tempPath, m_path);
    if (m_fd >= 0) m_buffer.reserve(WriteChunk);
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
    if (m_fd < 0) return;
    ::close(m_fd);
    m_fd = -1;
    ::unlink(m_tempPath.c_str());
}

bool AtomicFile::flush() {
    if (!good()) return false;
    if (!writeAll(m_fd, m_buffer.data(), m_buffer.size())) m_failed = true;
    m_flushed += static_cast<long long>(m_buffer.size());
    m_buffer.clear();
    return !m_failed;
}

bool AtomicFile::write(const char* data, size_t size) {
    if (!good()) return false;
    if (m_buffer.size() + size > WriteChunk && !flush()) return false;
    if (size >= WriteChunk) {
        if (!writeAll(m_fd, data, size)) m_failed = true;
        m_flushed += static_cast<long long>(size);
        return !m_failed;
    }
    m_buffer.append(data, size);
    return true;
}

bool AtomicFile::setMode(int mode) {
    if (m_fd < 0) return false;
    if (::fchmod(m_fd, static_cast<mode_t>(mode)) != 0) m_failed = true;
    return !m_failed;
}

bool AtomicFile::patch(long long offset, const char* data, size_t length) {
    if (!good() || offset < 0 || offset + static_cast<long long>(length) > size()) return false;
    // The part before the buffer is in the file, the rest still in memory.
    while (length > 0 && offset < m_flushed) {
        size_t inFile = static_cast<size_t>(std::min<long long>(length, m_flushed - offset));
        ssize_t put = ::pwrite(m_fd, data, inFile, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            m_failed = true;
            return false;
        }
        data += put;
        offset += put;
        length -= static_cast<size_t>(put);
    }
    if (length > 0) m_buffer.replace(static_cast<size_t>(offset - m_flushed), length, data, length);
    return true;
}

bool AtomicFile::readAt(long long offset, char* dest, size_t length) {
    if (!flush()) return false;
    while (length > 0) {
        ssize_t got = ::pread(m_fd, dest, length, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        dest += got;
        offset += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

bool AtomicFile::finishWriting(Sync when) {
    if (m_fd < 0) return false;
    bool ok = flush();
    // The data goes to the disk before the name does: a power cut after the
    // rename must not leave the new name on an empty or cut-short file.
    if (ok && when == Sync::Now) ok = DiskSync::syncData(m_fd);
    ok = (::close(m_fd) == 0) && ok;
    m_fd = -1;
    if (!ok) ::unlink(m_tempPath.c_str());
    return ok;
}

bool AtomicFile::putInPlace(Sync when) {
    if (::rename(m_tempPath.c_str(), m_path.c_str()) != 0) {
        ::unlink(m_tempPath.c_str());
        return false;
    }
    return when == Sync::Later || DiskSync::syncFolderOf(m_path);
}

bool AtomicFile::commit(Sync when) { return finishWriting(when) && putInPlace(when); }

bool AtomicFile::commitUnlessSame(
    const std::function<bool(const std::string& written, const std::string& existing)>& same) {
    // Synced only when it is kept: a book checked for new chapters is most
    // often the same.
    if (!finishWriting(Sync::Later)) return false;
    struct stat st;
    if (::stat(m_path.c_str(), &st) == 0 && same(m_tempPath, m_path)) {
        ::unlink(m_tempPath.c_str());
        return true;
    }
    if (!DiskSync::syncFile(m_tempPath)) {
        ::unlink(m_tempPath.c_str());
        return false;
    }
    return putInPlace(Sync::Now);
}

int removeLeftoverTemporaryFiles(const wxString& folder) {
    const std::string dir = nativePath(folder);
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr) return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const pid_t writer = writerOfTemporaryName(entry->d_name);
        if (writer <= 0 || writer == getpid() || !processIsGone(writer)) continue;
        const std::string path = dir + "/" + entry->d_name;
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0)
            ++removed;
    }
    ::closedir(listing);
    return removed;
}

bool replaceFileAtomically(const wxString& path, const std::string& bytes, int mode) {
    AtomicFile file(path);
    // The mode is set while the file is still empty, so a secret is never
    // readable by others, not even for a moment.
    if (mode != 0 && !file.setMode(mode)) return false;
    return file.write(bytes) && file.commit();
}

// --- CrLfFileWriter ---

bool CrLfFileWriter::write(const char* data, size_t size) {
    // Converted in slices so that the buffer stays small however large the
    // piece given.
    while (size > 0) {
        size_t slice = size < WriteChunk ? size : WriteChunk;
        m_buffer.clear();
        m_encoder.append(data, slice, m_buffer);
        if (!m_file.write(m_buffer)) return false;
        data += slice;
        size -= slice;
    }
    return m_file.good();
}

// --- TextFileReader ---

TextFileReader::TextFileReader(const wxString& path) {
    std::string name = nativePath(path);
    m_file = name.empty() ? nullptr : fopen(name.c_str(), "rb");
    if (m_file == nullptr) {
        m_missing = name.empty() || errno == ENOENT;
        return;
    }
    m_fileSize = sizeOfOpenFile(m_file);
    // Most files read are small chapters: a buffer their size (and one byte
    // to see the end) saves clearing 64 KiB for each.
    m_buffer.resize(static_cast<size_t>(std::min<long long>(ReadChunk, m_fileSize + 1)));
}

TextFileReader::~TextFileReader() {
    if (m_file != nullptr) fclose(m_file);
}

bool TextFileReader::refill() {
    if (m_file == nullptr) return false;
    m_pos = 0;
    m_end = fread(&m_buffer[0], 1, m_buffer.size(), m_file);
    if (m_end == 0 && ferror(m_file)) m_failed = true;
    return m_end > 0;
}

int TextFileReader::peek() {
    if (m_pos == m_end && !refill()) return EOF;
    return static_cast<unsigned char>(m_buffer[m_pos]);
}

int TextFileReader::get() {
    if (m_pushedCount > 0) return static_cast<unsigned char>(m_pushed[--m_pushedCount]);
    if (m_pos == m_end && !refill()) return EOF;
    int c = static_cast<unsigned char>(m_buffer[m_pos++]);
    if (c == '\r' && peek() == '\n') {
        ++m_pos;
        return '\n';
    }
    return c;
}

size_t TextFileReader::plainRun(size_t limit) const {
    const char* start = m_buffer.data() + m_pos;
    size_t length = std::min(limit, m_end - m_pos);
    if (const void* lf = std::memchr(start, '\n', length))
        length = static_cast<size_t>(static_cast<const char*>(lf) - start);
    if (const void* cr = std::memchr(start, '\r', length))
        length = static_cast<size_t>(static_cast<const char*>(cr) - start);
    return length;
}

TextFileReader::Line TextFileReader::readLine(std::string& line, size_t maxBytes) {
    line.clear();
    if (maxBytes < 4) maxBytes = 4;
    bool any = false;
    while (line.size() < maxBytes) {
        // Bytes that are no line end are copied from the buffer in runs;
        // line ends go one by one through get(), which joins CR LF.
        if (m_pushedCount == 0 && (m_pos < m_end || refill())) {
            size_t run = plainRun(maxBytes - line.size());
            if (run > 0) {
                line.append(m_buffer, m_pos, run);
                m_pos += run;
                any = true;
                continue;
            }
        }
        int c = get();
        if (c == EOF) return any ? Line::Complete : Line::None;
        any = true;
        if (c == '\n') return Line::Complete;
        line += static_cast<char>(c);
    }

    // The line is full: it is complete only if its end follows.
    int next = get();
    if (next == EOF || next == '\n') return Line::Complete;
    unget(static_cast<char>(next));
    // The bytes of a character the limit cuts go back too and start the
    // next piece.
    const size_t keep = gbkSafeLength(line.data(), line.size());
    while (line.size() > keep) {
        unget(line.back());
        line.pop_back();
    }
    return Line::Cut;
}

size_t TextFileReader::read(char* dest, size_t size) {
    size_t n = 0;
    while (n < size) {
        int c = get();
        if (c == EOF) break;
        dest[n++] = static_cast<char>(c);
    }
    return n;
}

// --- LineFileReader ---

bool LineFileReader::next(std::string& line) {
    line.clear();
    if (m_ended) return false;
    TextFileReader::Line got = m_reader.readLine(line, MaxTextLine);
    if (got != TextFileReader::Line::Complete) m_ended = true;
    return got != TextFileReader::Line::None;
}

bool parseLeadingInt(const std::string& line, int& value) {
    const char* start = line.c_str();
    char* end = nullptr;
    long parsed = std::strtol(start, &end, 10);
    if (end == start) return false;
    if (parsed > INT_MAX) parsed = INT_MAX;
    if (parsed < INT_MIN) parsed = INT_MIN;
    value = static_cast<int>(parsed);
    return true;
}
