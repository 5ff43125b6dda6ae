#pragma once

#include <memory>
#include <string>
#include <vector>

#include <wx/string.h>

class AtomicFile;
class ZipReader;
class ZipWriter;

// One chapter as the archive keeps it: its address and title exactly as the
// task file holds them, and whether its text is there.
struct ArchivedChapter {
    std::string url;
    std::string title;  // GBK
    bool hasText = false;
};

// What the archive says of the book besides its chapters.
struct ArchiveInfo {
    std::string identifier;  // the EPUB book's, kept across updates
    std::string checked;     // when its updates were last checked (ISO 8601), or ""
    int added = 0;           // chapters the last check added
};

// The chapters of a completed task, kept for its updates: one ZIP file in
// the data folder with the chapter list and each chapter's text (GBK, line
// feeds as text mode reads them), deflated. Written whole and atomically;
// read one chapter at a time, in any order.
class ChapterArchive {
public:
    // Reads the archive's list; isOpen() is false for a missing or damaged
    // file.
    explicit ChapterArchive(const wxString& path);
    ~ChapterArchive();

    bool isOpen() const { return m_open; }
    const std::vector<ArchivedChapter>& chapters() const { return m_chapters; }
    const ArchiveInfo& info() const { return m_info; }
    // The text of chapter k; false when it has none or it cannot be read.
    bool text(size_t k, std::string& text) const;
    // The position of the first chapter with this address, or npos.
    size_t find(const std::string& url) const;

private:
    std::unique_ptr<ZipReader> m_zip;
    bool m_open = false;
    std::vector<ArchivedChapter> m_chapters;
    ArchiveInfo m_info;
};

// Writes an archive: chapters in order, then commit(). An archive abandoned
// before commit() leaves the file that was there.
class ChapterArchiveWriter {
public:
    explicit ChapterArchiveWriter(const wxString& path);
    ~ChapterArchiveWriter();

    // A chapter and its text (null: the chapter has none).
    bool add(const std::string& url, const std::string& title, const std::string* text);
    bool commit(const ArchiveInfo& info);

private:
    std::unique_ptr<AtomicFile> m_file;
    std::unique_ptr<ZipWriter> m_zip;
    std::string m_index;
    size_t m_count = 0;
};
