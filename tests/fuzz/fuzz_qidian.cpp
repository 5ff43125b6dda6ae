// The Qidian engine's page reading over any page. The first byte picks the
// page kind (search result, chapter index, chapter page, script file
// declared UTF-8, script file declared GBK), the rest is the page.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzsupport.h"
#include "sites/cqidiandownengin.h"
#include "sites/cqidianengin.h"

namespace {

const wxString Site = "qidian";

// A chapter page as the download reads it: the script file it names, or
// else its own text.
void readChapterPage(const std::string& page) {
    if (CqidianDownEngin::findScriptFile(page)) return;
    CqidianDownEngin::readPageText(page);
}

void readPage(unsigned kind, const std::string& page) {
    switch (kind % 5) {
        case 0:
            checkHits(CqidianEngin::readHits(page, Site), Site);
            break;
        case 1:
            checkChapterList(CqidianDownEngin::readChapterList(page));
            break;
        case 2:
            readChapterPage(page);
            break;
        case 3:
            CqidianDownEngin::readScriptText(page, "UTF-8");
            break;
        default:
            CqidianDownEngin::readScriptText(page, "GBK");
            break;
    }
}

}  // namespace

PAGE_READER_FUZZ_TARGET(readPage)
