#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

#include <wx/string.h>

// The program's 8-bit text files (task files, the task index, chapter files,
// TXT books) are GBK with CR LF line ends on every platform. Writing turns
// every LF into CR LF unless a CR already stands before it, so text that
// already holds CR LF is not doubled; reading turns CR LF into LF and leaves
// a lone LF or a lone CR as it is.
//
// Every file is replaced atomically: it is written under a temporary name in
// the same folder and renamed over the old one only when complete, so a crash
// leaves either the old or the new file, never a truncated one. Its data is
// synced before the rename and its folder after (disksync.h), so that a power
// cut does the same.

// The bytes of a path as the file system takes them (wxString's file-name
// conversion: UTF-8 here).
std::string nativePath(const wxString& path);

// The longest line the task file and index readers take, in bytes.
constexpr size_t MaxTextLine = 1023;

// LF -> CR LF over a text written in pieces; remembers whether the last byte
// of the previous piece was a CR.
class CrLfEncoder {
public:
    void append(const char* data, size_t size, std::string& out);
    void append(const std::string& text, std::string& out) {
        append(text.data(), text.size(), out);
    }

private:
    bool m_afterCr = false;
};

std::string toCrLf(const std::string& text);
std::string fromCrLf(const std::string& bytes);

// The length of the longest prefix of gbk[0, size) that does not end inside
// a cut character, double-byte or four-byte (the text must start at a
// character boundary; gbk.h).
size_t gbkSafeLength(const char* gbk, size_t size);

// A file being written to replace `path`. Created under a unique temporary
// name beside it; commit() renames it over `path`. Destroying an uncommitted
// file removes the temporary file, so a failed write leaves the old file.
// Writes are buffered; bytes written earlier can be patched in place (a ZIP
// writer fills in each entry's sizes), which costs no system call while they
// are still in the buffer. Not thread-safe; one writer per object.
class AtomicFile {
public:
    explicit AtomicFile(const wxString& path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // False once any write failed (and for a file that could not be made).
    bool good() const { return m_fd >= 0 && !m_failed; }
    bool write(const char* data, size_t size);
    bool write(const std::string& bytes) { return write(bytes.data(), bytes.size()); }
    // The number of bytes written so far.
    long long size() const { return m_flushed + static_cast<long long>(m_buffer.size()); }
    // Gives the file exactly this mode (e.g. 0600) before it is committed.
    bool setMode(int mode);
    // Overwrites `length` bytes written earlier, from `offset`.
    bool patch(long long offset, const char* data, size_t length);
    // Reads back `length` bytes written earlier, from `offset`.
    bool readAt(long long offset, char* dest, size_t length);
    // When a committed file reaches the disk for good. Now: before commit()
    // returns. Later: the caller syncs the file and its folder itself before
    // it relies on the file (chapter files, synced in batches by the task's
    // mark saver, off the path of the transfers).
    enum class Sync { Now, Later };
    // Writes out the buffer, syncs the data, closes and renames over the
    // final path, then syncs the folder. False, with the temporary file
    // removed and the old file kept, when anything up to the rename failed;
    // false also when the folder could not be synced (the new file is in
    // place then, but a power cut may take it back).
    bool commit(Sync when = Sync::Now);
    // commit(), but when `same` says the file already at the final path
    // holds the same as the one written (given their paths), the written one
    // is dropped and the old one left untouched. True in both cases.
    bool commitUnlessSame(
        const std::function<bool(const std::string& written, const std::string& existing)>& same);

private:
    bool flush();
    void discard();
    // Flushes, syncs (Sync::Now) and closes; false, with the temporary file
    // removed, when any of it failed.
    bool finishWriting(Sync when);
    // Renames over the final path and syncs the folder (Sync::Now).
    bool putInPlace(Sync when);

    std::string m_path;
    std::string m_tempPath;
    int m_fd = -1;
    bool m_failed = false;
    long long m_flushed = 0;  // bytes already handed to the file
    std::string m_buffer;
};

// Writes the whole of `bytes` as the new content of `path`, atomically;
// with a mode (e.g. 0600), the new file has exactly that mode.
bool replaceFileAtomically(const wxString& path, const std::string& bytes, int mode = 0);

// Removes the temporary files in `folder` that a process of this program
// left when it was killed in the middle of a write (they would stay there,
// each up to a book's size, for ever). A temporary file whose process still
// runs is being written and stays; nothing else in the folder is touched.
// Returns how many were removed.
int removeLeftoverTemporaryFiles(const wxString& folder);

// Text-mode writing into an AtomicFile: LF -> CR LF.
class CrLfFileWriter {
public:
    explicit CrLfFileWriter(AtomicFile& file) : m_file(file) {}
    bool write(const char* data, size_t size);
    bool write(const std::string& text) { return write(text.data(), text.size()); }
    bool good() const { return m_file.good(); }

private:
    AtomicFile& m_file;
    CrLfEncoder m_encoder;
    std::string m_buffer;
};

// Reads an 8-bit text file in text mode (CR LF reads as LF), buffered, so
// that any file is read with bounded memory.
class TextFileReader {
public:
    enum class Line {
        None,      // nothing left
        Complete,  // the line up to its line feed (or the end of the file)
        Cut,       // the line holds more than was asked for; the rest follows
    };

    explicit TextFileReader(const wxString& path);
    ~TextFileReader();
    TextFileReader(const TextFileReader&) = delete;
    TextFileReader& operator=(const TextFileReader&) = delete;

    bool isOpen() const { return m_file != nullptr; }
    // True when the file could not be opened because it does not exist.
    bool isMissing() const { return m_missing; }
    // The file's size in bytes, as it was when opened.
    long long fileSize() const { return m_fileSize; }
    // True when reading stopped at an error rather than the end of the file.
    bool failed() const { return m_failed; }

    // Reads the next line without its line feed into `line`: at most
    // maxBytes bytes (maxBytes >= 4), never ending inside a character. A
    // line of exactly maxBytes bytes is Complete.
    Line readLine(std::string& line, size_t maxBytes);
    // Reads up to `size` bytes of text-mode content; 0 at the end.
    size_t read(char* dest, size_t size);

private:
    int get();   // next text-mode byte or EOF
    int peek();  // next raw byte or EOF, not consumed
    bool refill();
    // How many bytes from the read position, at most `limit`, are neither
    // CR nor LF (within the buffer).
    size_t plainRun(size_t limit) const;
    // Gives back a byte that get() returned; at most four are held (the
    // byte after a full line and three of a cut four-byte code), and the
    // last given back is read first.
    void unget(char c) { m_pushed[m_pushedCount++] = c; }

    FILE* m_file = nullptr;
    long long m_fileSize = 0;
    bool m_missing = false;
    bool m_failed = false;
    char m_pushed[4] = {};
    int m_pushedCount = 0;
    std::string m_buffer;
    size_t m_pos = 0;
    size_t m_end = 0;
};

// Reads the program's line files (task files, the task index): lines of at
// most MaxTextLine bytes. A longer line gives its first MaxTextLine bytes
// (never half a GBK character), and everything after it counts as
// unreadable, as does everything after the end of the file.
class LineFileReader {
public:
    explicit LineFileReader(const wxString& path) : m_reader(path) {}

    // The next line, without its line end; false, with `line` empty, when
    // nothing more can be read.
    bool next(std::string& line);
    long long fileSize() const { return m_reader.fileSize(); }

private:
    TextFileReader m_reader;
    bool m_ended = false;
};

// The decimal integer at the start of `line` (after blanks, with an optional
// sign), clamped to the range of int; the rest of the line is ignored. False
// when the line does not start with a number.
bool parseLeadingInt(const std::string& line, int& value);
