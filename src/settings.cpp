#include "settings.h"

#include <algorithm>
#include <memory>
#include <string>

#include <wx/convauto.h>
#include <wx/fileconf.h>
#include <wx/filefn.h>
#include <wx/mstream.h>
#include <wx/utils.h>

#include "ctask.h"
#include "textfile.h"

wxString SaveTo;
long SaveFormat = 0;
bool AutoClean = false;
bool CheckUpdatesAtStart = false;
long MaxConnections = DefaultMaxConnections;
long TaskCount = 4;
std::vector<wxString> SearchHistory;
wxString SettingsFile = dataFolderInHome() + wxFILE_SEP_PATH + "TMF.ini";

namespace {

constexpr long MaxTaskCount = 8;
// The settings dialog's spin button starts here.
constexpr long FewestTaskCount = 1;

const char* const SaveToKey = "Sysoption/SaveTo";
const char* const SaveFormatKey = "Sysoption/SaveFormat";
const char* const AutoCleanKey = "Sysoption/AutoClean";
const char* const CheckUpdatesAtStartKey = "Sysoption/CheckUpdatesAtStart";
const char* const MaxConnectionsKey = "Sysoption/MaxConnections";
const char* const TaskCountKey = "Sysoption/TaskCount";

wxString historyKey(int number) { return wxString::Format("History/word%d", number); }

// The settings file's bytes: empty when it does not exist; false when it
// exists but cannot be read, so that a rewrite cannot destroy it.
bool readSettingsBytes(std::string& bytes) {
    bytes.clear();
    if (!wxFileExists(SettingsFile)) return true;
    TextFileReader in(SettingsFile);
    if (!in.isOpen()) return false;
    char chunk[16384];
    for (size_t n; (n = in.read(chunk, sizeof chunk)) > 0;) bytes.append(chunk, n);
    return !in.failed();
}

// wx assertions off while the object lives. wxFileConfig asserts when a
// group header repeats (a file edited by hand may well repeat one) and then
// merges the two groups; the window program would show the assertion as a
// modal box at every start.
class WxAssertsOff {
public:
    WxAssertsOff() : m_previous(wxSetAssertHandler(nullptr)) {}
    ~WxAssertsOff() { wxSetAssertHandler(m_previous); }
    WxAssertsOff(const WxAssertsOff&) = delete;
    WxAssertsOff& operator=(const WxAssertsOff&) = delete;

private:
    wxAssertHandler_t m_previous;
};

// The file's text in UTF-8: byte-order mark detected, UTF-8 otherwise. A
// UTF-32 file can spell numbers that are no character (above U+10FFFF, or
// surrogates); they are dropped, so that every value read can be written
// back (wx asserts on them) and named as a folder.
std::string settingsText(const std::string& bytes) {
    const wxString decoded(bytes.data(), wxConvAuto(), bytes.size());
    wxString text;
    text.reserve(decoded.length());
    for (wxUniChar c : decoded) {
        const wxUniChar::value_type code = c.GetValue();
        if (code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF)) text += c;
    }
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

// The configuration held by `bytes`. Values are taken literally (no
// $VARIABLE expansion).
std::unique_ptr<wxFileConfig> parseSettings(const std::string& bytes) {
    const std::string text = settingsText(bytes);
    wxMemoryInputStream in(text.data(), text.size());
    std::unique_ptr<wxFileConfig> config;
    {
        WxAssertsOff quiet;
        config.reset(new wxFileConfig(in, wxConvUTF8));
    }
    config->SetExpandEnvVars(false);
    return config;
}

bool writeSettings(wxFileConfig& config) {
    wxMemoryOutputStream out;
    if (!config.Save(out, wxConvUTF8)) return false;
    std::string bytes(out.GetLength(), '\0');
    if (!bytes.empty()) out.CopyTo(&bytes[0], bytes.size());
    return replaceFileAtomically(SettingsFile, bytes);
}

// Reads the file, lets `change` write into the configuration, and writes
// it all back.
template <typename Change>
bool rewriteSettings(Change change) {
    std::string bytes;
    if (!readSettingsBytes(bytes)) return false;
    std::unique_ptr<wxFileConfig> config = parseSettings(bytes);
    change(*config);
    return writeSettings(*config);
}

wxString boolText(bool on) { return on ? "1" : "0"; }

wxString setSaveTo(const wxString& text) {
    if (text.empty()) return "SaveTo needs a folder";
    SaveTo = text;
    return wxString();
}

wxString setSaveFormat(const wxString& text) {
    const wxString word = text.Lower();
    if (word == "txt" || word == "0")
        SaveFormat = 0;
    else if (word == "epub" || word == "1")
        SaveFormat = 1;
    else
        return "SaveFormat is txt, epub, 0 or 1, not \"" + text + "\"";
    return wxString();
}

wxString setSwitch(const wxString& name, bool& setting, const wxString& text) {
    if (text != "0" && text != "1") return name + " is 0 or 1, not \"" + text + "\"";
    setting = text == "1";
    return wxString();
}

wxString setCount(const wxString& name, long& setting, const wxString& text) {
    long count = 0;
    // Digits only: ToLong takes signs and blanks too.
    const bool digits = !text.empty() && text.find_first_not_of("0123456789") == wxString::npos;
    if (!digits || !text.ToLong(&count) || count < FewestTaskCount || count > MaxTaskCount)
        return name + wxString::Format(" is a whole number from %ld to %ld, not \"",
                                       FewestTaskCount, MaxTaskCount) +
               text + "\"";
    setting = count;
    return wxString();
}

}  // namespace

std::vector<wxString> settingNames() {
    return {"SaveTo",    "SaveFormat",          "AutoClean",
            "TaskCount", "CheckUpdatesAtStart", "MaxConnections"};
}

wxString settingText(const wxString& name) {
    if (name == "SaveTo") return SaveTo;
    if (name == "SaveFormat") return wxString::Format("%ld", SaveFormat);
    if (name == "AutoClean") return boolText(AutoClean);
    if (name == "TaskCount") return wxString::Format("%ld", TaskCount);
    if (name == "CheckUpdatesAtStart") return boolText(CheckUpdatesAtStart);
    if (name == "MaxConnections") return wxString::Format("%ld", MaxConnections);
    return wxString();
}

wxString setSettingFromText(const wxString& name, const wxString& text) {
    if (name == "SaveTo") return setSaveTo(text);
    if (name == "SaveFormat") return setSaveFormat(text);
    if (name == "AutoClean") return setSwitch(name, AutoClean, text);
    if (name == "TaskCount") return setCount(name, TaskCount, text);
    if (name == "MaxConnections") return setCount(name, MaxConnections, text);
    if (name == "CheckUpdatesAtStart") return setSwitch(name, CheckUpdatesAtStart, text);
    wxString names;
    for (const wxString& n : settingNames()) names += (names.empty() ? "" : ", ") + n;
    return "no setting \"" + name + "\" (" + names + ")";
}

wxString defaultSettingsFile() { return DataFolder + wxFILE_SEP_PATH + "TMF.ini"; }

void loadSettings() {
    std::string bytes;
    if (!wxFileExists(SettingsFile) || !readSettingsBytes(bytes)) {
        SaveTo = wxGetHomeDir();
        CheckUpdatesAtStart = false;
        MaxConnections = DefaultMaxConnections;
        return;
    }
    std::unique_ptr<wxFileConfig> config = parseSettings(bytes);
    SaveTo = config->Read(SaveToKey, wxString());
    // An empty folder name would put books at the top of the file system.
    if (SaveTo.empty()) SaveTo = wxGetHomeDir();
    SaveFormat = config->Read(SaveFormatKey, 0L);
    AutoClean = config->ReadBool(AutoCleanKey, false);
    CheckUpdatesAtStart = config->ReadBool(CheckUpdatesAtStartKey, false);
    MaxConnections =
        std::clamp(config->Read(MaxConnectionsKey, DefaultMaxConnections), 1L, MaxTaskCount);
    // A damaged value must not start thousands of downloads at once.
    TaskCount = std::clamp(config->Read(TaskCountKey, 4L), 0L, MaxTaskCount);
}

bool saveSettings() {
    return rewriteSettings([](wxFileConfig& config) {
        config.Write(SaveToKey, SaveTo);
        config.Write(SaveFormatKey, SaveFormat);
        config.Write(AutoCleanKey, AutoClean);
        config.Write(TaskCountKey, TaskCount);
        if (CheckUpdatesAtStart)
            config.Write(CheckUpdatesAtStartKey, true);
        else
            config.DeleteEntry(CheckUpdatesAtStartKey, false);
        if (MaxConnections != DefaultMaxConnections)
            config.Write(MaxConnectionsKey, MaxConnections);
        else
            config.DeleteEntry(MaxConnectionsKey, false);
    });
}

void loadHistory() {
    std::string bytes;
    if (!wxFileExists(SettingsFile) || !readSettingsBytes(bytes)) return;
    std::unique_ptr<wxFileConfig> config = parseSettings(bytes);
    if (!config->HasGroup("History")) return;
    for (int number = 1; number <= HistoryWords; ++number) {
        wxString word = config->Read(historyKey(number), wxString());
        if (!word.empty()) SearchHistory.push_back(word);
    }
}

bool saveHistory() {
    return rewriteSettings([](wxFileConfig& config) {
        size_t count = std::min(SearchHistory.size(), static_cast<size_t>(HistoryWords));
        for (size_t i = 0; i < count; ++i)
            config.Write(historyKey(static_cast<int>(i + 1)), SearchHistory[i]);
        // A word left in a later slot (a file with gaps closes up when
        // loaded) would come back as a second copy of a word saved above.
        // Emptied rather than deleted: of a slot that the file repeats, wx
        // knows only the last line, and deleting it would bring back the
        // one before.
        for (int number = static_cast<int>(count) + 1; number <= HistoryWords; ++number)
            config.Write(historyKey(number), wxString());
    });
}
