// The 99reader engine's page reading over any page. The first byte picks the
// page kind (search result, single-book page, chapter index, chapter), the
// rest is the page.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzsupport.h"
#include "sites/c99readerdownengin.h"
#include "sites/c99readerengin.h"

namespace {

const wxString Site = "99reader";
const wxString BookUrl = "http://www.99reader.com/html/10/10001/index.html";

void readPage(unsigned kind, const std::string& page) {
    switch (kind % 4) {
        case 0:
            checkHits(C99ReaderEngin::readHits(page, Site), Site);
            break;
        case 1:
            if (auto hit = C99ReaderEngin::readBookPage(page, Site)) checkHits({*hit}, Site);
            break;
        case 2:
            checkChapterList(C99ReaderDownEngin::readChapterList(page, BookUrl));
            break;
        default:
            C99ReaderDownEngin::readChapterText(page);
            break;
    }
}

}  // namespace

PAGE_READER_FUZZ_TARGET(readPage)
