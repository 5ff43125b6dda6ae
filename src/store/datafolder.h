#pragma once

#include <wx/string.h>

// The folder of the task files, chapter files, task index and settings:
// the home folder + separator + ".Tomeferry".
extern wxString DataFolder;
// The data folder of the current home folder (HOME).
wxString dataFolderInHome();
// DataFolder = the folder chosen with useDataFolder, else dataFolderInHome().
void resetDataFolder();
// Makes `folder` the data folder from now on (tomeferry-cli --data-dir);
// an empty folder goes back to the home folder's.
void useDataFolder(const wxString& folder);
