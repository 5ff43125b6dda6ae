#include "books/chaptertexts.h"

#include "store/chapterarchive.h"

ChapterTexts::Read ArchiveTexts::text(size_t position, std::string& text) {
    if (position >= m_archive.chapters().size() || !m_archive.chapters()[position].hasText) {
        text.clear();
        return Read::Missing;
    }
    return m_archive.text(position, text) ? Read::Text : Read::Failed;
}
