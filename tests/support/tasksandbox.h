#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <wx/string.h>

#include "store/settings.h"
#include "support/sandbox.h"
#include "tasks/ctask.h"

// A scratch HOME with its data folder made, the task numbers reset, and
// books going to HOME/books.
class TaskSandbox : public Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        resetDataFolder();
        std::filesystem::create_directory(dataFolder());
        lastTaskId = 0;
        SettingsFile = defaultSettingsFile();
        SaveTo = wxString::FromUTF8(booksFolder());
        SaveFormat = 0;
        AutoClean = false;
        TaskCount = 4;
        resetOptionalSettings();
        SearchHistory.clear();
    }

    std::string dataFolder() const { return m_home + "/.Tomeferry"; }
    std::string booksFolder() const { return m_home + "/books"; }
    std::string inData(const std::string& name) const { return dataFolder() + "/" + name; }
};
