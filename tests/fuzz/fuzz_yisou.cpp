// The Yisou engine's page reading over any page. The first byte picks the
// page kind (search result, chapter index, chapter), the rest is the page.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzsupport.h"
#include "sites/cyisoureaderdownengin.h"
#include "sites/cyisoureaderengin.h"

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

PAGE_READER_FUZZ_TARGET(readPage)
