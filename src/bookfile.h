#pragma once

#include <wx/string.h>

class CTask;

// Steps the TXT and EPUB book writers share.

// Reads SaveTo once, makes that folder (with its parents) unless it exists
// and returns the path of the task's book file in it with `extension`.
// Throws FolderCreateFailedText when the folder cannot be made.
wxString prepareBookPath(const CTask& task, const wxString& extension);
