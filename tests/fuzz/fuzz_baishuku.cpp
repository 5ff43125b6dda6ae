// The baishuku engine's page reading over any page. The first byte picks the
// page kind (search result, single-book page, chapter index, chapter), the
// rest is the page.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzsupport.h"
#include "sites/cbaishukudownengin.h"
#include "sites/cbaishukuengin.h"

namespace {

const wxString Site = "baishuku";
const wxString BookUrl = "http://www.baishuku.com/html/10/10001/index.html";

void readPage(unsigned kind, const std::string& page) {
    switch (kind % 4) {
        case 0:
            checkHits(CBaishukuEngin::readHits(page, Site), Site);
            break;
        case 1:
            if (auto hit = CBaishukuEngin::readBookPage(page, Site)) checkHits({*hit}, Site);
            break;
        case 2:
            checkChapterList(CBaishukuDownEngin::readChapterList(page, BookUrl));
            break;
        default:
            CBaishukuDownEngin::readChapterText(page);
            break;
    }
}

}  // namespace

PAGE_READER_FUZZ_TARGET(readPage)
