#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <wx/string.h>

#include "sites/cdownengin.h"
#include "sites/cengin.h"
#include "sites/csearchevent.h"

// What the fuzz targets share: wxBase started once without a display, wx
// assertions and failed checks turned into crashes that libFuzzer reports,
// a scratch data folder for the file loaders, and the engine boundary's view
// of a page reader's failures.

// Ends the run with a finding when a property of the code under test does
// not hold.
#define FUZZ_CHECK(cond) ((cond) ? (void)0 : fuzzCheckFailed(#cond, __FILE__, __LINE__))
[[noreturn]] void fuzzCheckFailed(const char* what, const char* file, int line);

// Starts wxBase for the life of the process. Logging is off (a damaged
// settings file makes wxFileConfig log every line it skips); a wx assertion
// aborts, so that libFuzzer reports it with the input.
void startWxBase();

// Points HOME at a new scratch folder, makes its data folder and points
// DataFolder, SettingsFile and IndexFile into it. The folder is removed
// when the process exits normally.
void useScratchHome();

// The input as bytes of a string.
inline std::string bytesOf(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Replaces the file at path with exactly these bytes.
void writeBytes(const wxString& path, const std::string& bytes);

// Runs a page reader the way the program's callers do: the search worker
// and the download run catch whatever an engine throws, so a reader may
// fail with any std::exception (Boost.Regex gives up on a pathological page
// with std::runtime_error) or with the "NETWORKERROR" text. Anything else
// escapes and is a finding.
template <typename Read>
void readAsTheEngineCallerDoes(Read read) {
    try {
        read();
    } catch (const std::exception&) {
    } catch (const char* text) {
        FUZZ_CHECK(text == NetworkErrorText);
    }
}

// The input of a page-reading target: its first byte picks the kind of page
// (readPage takes it modulo its number of kinds), the rest is the page.
int fuzzPageReader(const uint8_t* data, size_t size,
                   void (*readPage)(unsigned kind, const std::string& page));

// The entry points of a page-reading target.
#define PAGE_READER_FUZZ_TARGET(readPage)                                      \
    extern "C" int LLVMFuzzerInitialize(int*, char***) {                      \
        startWxBase();                                                         \
        return 0;                                                              \
    }                                                                          \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { \
        return fuzzPageReader(data, size, readPage);                           \
    }

// What the search page needs of a reader's hits: each names the site it was
// asked for, and every field converts for display.
void checkHits(const std::vector<SearchResult>& hits, const wxString& site);

// Takes ownership of an index reader's list: null or not empty, and no
// chapter marked done.
void checkChapterList(ChapterList* list);
