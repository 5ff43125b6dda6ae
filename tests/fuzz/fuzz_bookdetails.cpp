// A task's details file of any bytes. Loading never throws and keeps a
// cover only when it is a picture within the limit; what it loads survives
// a save and a load unchanged.
#include <cstddef>
#include <cstdint>

#include "books/bookdetails.h"
#include "fuzzsupport.h"
#include "tasks/ctask.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    startWxBase();
    useScratchHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const wxString path = DataFolder + wxFILE_SEP_PATH + "00001.book";
    writeBytes(path, bytesOf(data, size));
    const BookDetails loaded = BookDetails::load(path);
    FUZZ_CHECK(loaded.cover.empty() || (BookDetails::coverMediaType(loaded.cover) != nullptr &&
                                        loaded.cover.size() <= BookDetails::MaxCoverBytes));
    FUZZ_CHECK(loaded.save(path));
    FUZZ_CHECK(BookDetails::load(path) == loaded);
    return 0;
}
