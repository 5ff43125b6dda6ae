// The Yisou engine's page reading over any page. The first byte picks the
// page kind (search result, chapter index, chapter), the rest is the page.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cyisoureaderdownengin.h"
#include "cyisoureaderengin.h"
#include "fuzzsupport.h"

namespace {

const wxString Site = "yisou";

void readPage(unsigned kind, const std::string& page) {
    switch (kind % 3) {
        case 0:
            checkHits(CyisouReaderEngin::readHits(page, Site), Site);
            break;
        case 1:
            checkChapterList(CyisouReaderDownEngin::readChapterList(page));
            break;
        default:
            CyisouReaderDownEngin::readChapterText(page);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    startWxBase();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string page = bytesOf(data + 1, size - 1);
    readAsTheEngineCallerDoes([&] { readPage(data[0], page); });
    return 0;
}
