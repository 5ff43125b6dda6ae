#pragma once

#include <cstddef>
#include <string>

class ChapterArchive;

// Where the book writers take each chapter's text from: the chapter files
// of a download (ChapterFileTexts, tasks/), or the archive a completed task
// keeps. Texts are GBK with line feeds as text mode reads them.
class ChapterTexts {
public:
    enum class Read {
        Text,     // the text is in `text`
        Missing,  // the chapter has none (left out of a TXT book)
        Failed,   // it is there but cannot be read: no book is made
    };
    virtual ~ChapterTexts() = default;
    virtual Read text(size_t position, std::string& text) = 0;
};

// The chapters of an archive, by position.
class ArchiveTexts : public ChapterTexts {
public:
    explicit ArchiveTexts(const ChapterArchive& archive) : m_archive(archive) {}
    Read text(size_t position, std::string& text) override;

private:
    const ChapterArchive& m_archive;
};
