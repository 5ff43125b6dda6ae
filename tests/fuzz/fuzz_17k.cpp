// The 17k engine's page reading over any page. The first byte picks the
// page kind (search result, chapter index, chapter), the rest is the page.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzsupport.h"
#include "sites/c17kdownengin.h"
#include "sites/c17kengin.h"

namespace {

const wxString Site = "17k";

void readPage(unsigned kind, const std::string& page) {
    switch (kind % 3) {
        case 0:
            checkHits(C17kEngin::readHits(page, Site), Site);
            break;
        case 1:
            checkChapterList(C17kDownEngin::readChapterList(page));
            break;
        default:
            C17kDownEngin::readChapterText(page);
            break;
    }
}

}  // namespace

PAGE_READER_FUZZ_TARGET(readPage)
