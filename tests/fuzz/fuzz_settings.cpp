// A settings file of any bytes (wxFileConfig's INI format). Loading never
// throws and keeps the values in range: a task limit of 0 to 8, a book
// folder that is never empty, at most eight history words, none of them
// empty. Saving the settings and the history into the damaged file and
// loading again gives the same values.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "fuzzsupport.h"
#include "store/settings.h"

namespace {

struct Loaded {
    wxString saveTo;
    long saveFormat = 0;
    bool autoClean = false;
    long taskCount = 0;
    std::vector<wxString> history;

    bool operator==(const Loaded& o) const {
        return saveTo == o.saveTo && saveFormat == o.saveFormat && autoClean == o.autoClean &&
               taskCount == o.taskCount && history == o.history;
    }
};

void print(const char* what, const Loaded& l) {
    std::fprintf(stderr, "%s: SaveTo=[%s] SaveFormat=%ld AutoClean=%d TaskCount=%ld history:", what,
                 static_cast<const char*>(l.saveTo.utf8_str()), l.saveFormat, l.autoClean,
                 l.taskCount);
    for (const wxString& word : l.history)
        std::fprintf(stderr, " [%s]", static_cast<const char*>(word.utf8_str()));
    std::fprintf(stderr, "\n");
}

Loaded load() {
    // What the program starts with before it reads the file.
    SaveTo.clear();
    SaveFormat = 0;
    AutoClean = false;
    TaskCount = 4;
    SearchHistory.clear();
    loadSettings();
    loadHistory();
    FUZZ_CHECK(TaskCount >= 0 && TaskCount <= 8);
    FUZZ_CHECK(!SaveTo.empty());
    FUZZ_CHECK(SearchHistory.size() <= static_cast<size_t>(HistoryWords));
    for (const wxString& word : SearchHistory) FUZZ_CHECK(!word.empty());
    return Loaded{SaveTo, SaveFormat, AutoClean, TaskCount, SearchHistory};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    startWxBase();
    useScratchHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    writeBytes(SettingsFile, bytesOf(data, size));
    const Loaded first = load();
    FUZZ_CHECK(saveSettings());
    FUZZ_CHECK(saveHistory());
    const Loaded again = load();
    if (!(again == first)) {
        print("loaded first", first);
        print("after saving", again);
    }
    FUZZ_CHECK(again == first);
    return 0;
}
