#pragma once

#include "books/bookoutline.h"

class ChapterTexts;

// The plain-text book: every chapter as an empty line, its title and its
// text, with CR LF line ends, in the encoding TextEncoding names and the
// conversion ChineseConversion names.
class TxtBookWriter {
public:
    // Writes the book atomically into SaveTo (bookfile.h names it); with
    // onlyIfChanged a book already there with the same bytes is left
    // untouched. A chapter without text is left out. Throws
    // FolderCreateFailedText when SaveTo cannot be made, BookWriteFailedText
    // when a chapter cannot be read or the book cannot be written, and
    // ChineseConversionFailedText when the conversion cannot be loaded.
    static void write(const BookOutline& book, ChapterTexts& texts, bool onlyIfChanged = false);
};
