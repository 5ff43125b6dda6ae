#include "fuzzsupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <wx/init.h>
#include <wx/log.h>

#include "store/settings.h"
#include "store/textfile.h"
#include "tasks/ctask.h"
#include "tasks/tasklist.h"

namespace {

std::string ScratchHome;

void removeScratchHome() {
    std::error_code ec;
    if (!ScratchHome.empty()) std::filesystem::remove_all(ScratchHome, ec);
}

[[noreturn]] void abortOnWxAssert(const wxString& file, int line, const wxString& func,
                                  const wxString& cond, const wxString& msg) {
    std::fprintf(stderr, "wx assertion failed: %s:%d %s: %s %s\n",
                 static_cast<const char*>(file.utf8_str()), line,
                 static_cast<const char*>(func.utf8_str()),
                 static_cast<const char*>(cond.utf8_str()),
                 static_cast<const char*>(msg.utf8_str()));
    std::abort();
}

}  // namespace

void fuzzCheckFailed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "fuzz check failed: %s:%d: %s\n", file, line, what);
    std::abort();
}

void startWxBase() {
    // Never destroyed: the fuzzer ends the process with exit() at any time.
    static wxInitializer* init = new wxInitializer;
    if (!init->IsOk()) fuzzCheckFailed("wxInitializer", __FILE__, __LINE__);
    wxSetAssertHandler(abortOnWxAssert);
    wxLog::EnableLogging(false);
}

void useScratchHome() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tomeferry-fuzz-XXXXXX").string();
    if (!mkdtemp(&pattern[0])) fuzzCheckFailed("mkdtemp", __FILE__, __LINE__);
    ScratchHome = pattern;
    std::atexit(removeScratchHome);
    setenv("HOME", ScratchHome.c_str(), 1);
    resetDataFolder();
    std::filesystem::create_directory(nativePath(DataFolder));
    SettingsFile = defaultSettingsFile();
    IndexFile = DataFolder + wxFILE_SEP_PATH + "TMF.cfg";
}

void writeBytes(const wxString& path, const std::string& bytes) {
    std::ofstream out(nativePath(path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) fuzzCheckFailed("writing the input file", __FILE__, __LINE__);
}

void checkHits(const std::vector<SearchResult>& hits, const wxString& site) {
    for (const SearchResult& hit : hits) {
        FUZZ_CHECK(hit.site == site);
        for (const wxString* field : {&hit.title, &hit.bookUrl, &hit.author, &hit.size}) {
            const wxScopedCharBuffer utf8 = field->utf8_str();
            FUZZ_CHECK(wxString::FromUTF8(utf8.data(), utf8.length()) == *field);
        }
    }
}

void checkChapterList(ChapterList* list) {
    std::unique_ptr<ChapterList> owned(list);
    if (!owned) return;
    FUZZ_CHECK(!owned->empty());
    for (const ChapterEntry& entry : *owned) FUZZ_CHECK(!entry.done);
}

int fuzzPageReader(const uint8_t* data, size_t size,
                   void (*readPage)(unsigned kind, const std::string& page)) {
    if (size == 0) return 0;
    const std::string page = bytesOf(data + 1, size - 1);
    readAsTheEngineCallerDoes([&] { readPage(data[0], page); });
    return 0;
}
