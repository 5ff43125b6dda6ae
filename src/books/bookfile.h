#pragma once

#include <string>

#include <wx/string.h>

class CTask;

// Steps the TXT and EPUB book writers share.

// Reads SaveTo once, makes that folder (with its parents) unless it exists
// and returns the path of the task's book file in it with `extension`.
// Throws FolderCreateFailedText when the folder cannot be made.
wxString prepareBookPath(const CTask& task, const wxString& extension);
// A new identifier for an EPUB book: a random UUID, lower case.
std::string makeBookIdentifier();
// Whether two files hold the same bytes, and two ZIP archives the same
// entries (names and data, whatever their dates).
bool sameBytes(const std::string& a, const std::string& b);
bool sameEntries(const std::string& a, const std::string& b);
