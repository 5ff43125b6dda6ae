// A task file of any bytes. Loading never throws and never trusts the
// stored chapter count for memory. What it loads survives a save: after the
// first save has normalised what the line layout cannot hold (a lone CR in
// a value, a stage that the done marks contradict), saving and loading again
// changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "tasks/ctask.h"

namespace {

constexpr int TaskId = 1;

struct Loaded {
    wxString title, site, bookUrl, author, size;
    int stage = 0;
    int paused = 0;
    std::vector<std::string> chapters;  // title, url and done mark of each

    bool operator==(const Loaded& o) const {
        return title == o.title && site == o.site && bookUrl == o.bookUrl &&
               author == o.author && size == o.size && stage == o.stage &&
               paused == o.paused && chapters == o.chapters;
    }
};

// Loads the task file, checks what every loaded task must satisfy, saves it
// back, and returns what was loaded.
Loaded loadAndSave(size_t fileSize) {
    CTask task(TaskId);
    FUZZ_CHECK(task.runState == RUN_WAITING);
    FUZZ_CHECK(task.chapterCount == static_cast<int>(task.chapters->size()));
    // Bounded by the file, whatever chapter count it states.
    FUZZ_CHECK(task.chapters->size() <= 2 * fileSize + 1);
    Loaded loaded{task.title, task.site, task.bookUrl, task.author, task.size,
                  task.stage, task.paused, {}};
    for (const ChapterEntry& e : *task.chapters)
        loaded.chapters.push_back(e.title + '\n' + e.url + '\n' + (e.done ? '1' : '0'));
    task.saveFile();
    return loaded;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    startWxBase();
    useScratchHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const wxString path = DataFolder + wxFILE_SEP_PATH + wxString::Format("%05d.cfg", TaskId);
    writeBytes(path, bytesOf(data, size));
    loadAndSave(size);
    const Loaded normalised = loadAndSave(size);
    FUZZ_CHECK(loadAndSave(size) == normalised);
    return 0;
}
