#pragma once

#include <string>

#include <wx/string.h>

// Steps the TXT and EPUB book writers share.

// The texts the book writers throw (GBK, like every narrow text).
extern const char* const FolderCreateFailedText;  // 文件夹创建失败: SaveTo cannot be made
extern const char* const ChapterMissingText;      // "ERROR": an EPUB chapter has no text
extern const char* const BookWriteFailedText;     // 文件写入失败: the book cannot be written

// The name of a book's file: its title (converted as ChineseConversion
// says, as the book shows it) + its site + extension, with the characters
// that file names cannot hold replaced by '_'; within what the file system
// takes. Throws ChineseConversionFailedText when the conversion cannot be
// loaded.
wxString bookFileNameFor(const wxString& title, const wxString& site, const wxString& extension);
// Reads SaveTo once, makes that folder (with its parents) unless it exists
// and returns the path of the book's file in it with `extension`. Throws
// FolderCreateFailedText when the folder cannot be made.
wxString prepareBookPath(const wxString& title, const wxString& site, const wxString& extension);
// A new identifier for an EPUB book: a random UUID, lower case.
std::string makeBookIdentifier();
// Whether two files hold the same bytes, and two ZIP archives the same
// entries (names and data, whatever their dates).
bool sameBytes(const std::string& a, const std::string& b);
bool sameEntries(const std::string& a, const std::string& b);
