#include "store/datafolder.h"

#include <wx/filefn.h>
#include <wx/utils.h>

wxString DataFolder = dataFolderInHome();

wxString dataFolderInHome() { return wxGetHomeDir() + wxFILE_SEP_PATH + ".Tomeferry"; }

namespace {

wxString& chosenDataFolder() {
    static wxString folder;
    return folder;
}

}  // namespace

void resetDataFolder() {
    DataFolder = chosenDataFolder().empty() ? dataFolderInHome() : chosenDataFolder();
}

void useDataFolder(const wxString& folder) {
    chosenDataFolder() = folder;
    resetDataFolder();
}
