// A task index of any bytes, loaded by the task list as the program starts.
// Loading never throws; the stated task count is only a limit, so the list
// never holds more tasks than the file has lines; the list saves and loads
// back unchanged. The data folder holds two real task files, so that some
// inputs load whole tasks.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzzsupport.h"
#include "tasks/ctask.h"
#include "tasks/tasklist.h"

namespace {

struct Loaded {
    long lastId = 0;
    std::vector<int> ids;
    bool operator==(const Loaded& o) const { return lastId == o.lastId && ids == o.ids; }
};

Loaded load() {
    lastTaskId = 0;
    TaskList list;
    Loaded loaded{lastTaskId, {}};
    for (const CTask* task : list.tasks) loaded.ids.push_back(task->id);
    list.saveIndex();
    return loaded;
}

void writeTaskFiles() {
    lastTaskId = 0;
    CTask first("17k", wxString::FromUTF8("长夜"), "http://www.17k.com/list/1.html",
                wxString::FromUTF8("某人"), "12345");
    first.chapters->push_back(ChapterEntry{"\xB5\xDA\xD2\xBB\xD5\xC2", "http://c/1", true});
    first.stage = STAGE_DOWNLOADING;
    first.saveFile();
    CTask second("qidian", "t", "http://free.qidian.com/b", "a", "");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    startWxBase();
    useScratchHome();
    writeTaskFiles();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes = bytesOf(data, size);
    writeBytes(IndexFile, bytes);
    const Loaded first = load();
    const size_t lines = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
    FUZZ_CHECK(first.ids.size() <= lines);
    FUZZ_CHECK(load() == first);
    return 0;
}
