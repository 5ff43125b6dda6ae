#pragma once

#include <string>

#include "books/bookoutline.h"

class ChapterTexts;

// The EPUB 2 book: a ZIP archive with the package document, the table of
// contents, two style sheets, a cover (its picture and a page showing it)
// when the book's details hold one, and one XHTML page per chapter.
class EpubBookWriter {
public:
    // Writes the book atomically into SaveTo (bookfile.h names it), with
    // `identifier` as its unique identifier; with onlyIfChanged a book
    // already there with the same entries is left untouched. Throws as
    // TxtBookWriter does, and ChapterMissingText when a chapter has no text.
    static void write(const BookOutline& book, ChapterTexts& texts, const std::string& identifier,
                      bool onlyIfChanged = false);
};
