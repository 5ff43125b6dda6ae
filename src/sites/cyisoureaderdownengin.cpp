#include "sites/cyisoureaderdownengin.h"

#include <cstring>
#include <memory>

#include "sites/cengin.h"
#include "sites/pagereader.h"

namespace {

// Only the first block, and it ends at its first </div>.
const boost::regex& listBlockPattern() {
    static const boost::regex pattern(R"re(<div class="chapterlist">([\s|\S]+?)</div>)re");
    return pattern;
}

// Groups: 1 link, 2 title.
const boost::regex& itemPattern() {
    static const boost::regex pattern(R"re(<li><a href="([\s||\S]+?)">([\s|\S]+?)</a></li>)re");
    return pattern;
}

const boost::regex& textPattern() {
    static const boost::regex pattern(
        R"re(<div id="content" >[\s]*?<div style="padding-top:60px;">([\s|\S]*?)</div>)re");
    return pattern;
}

// The site's name in GBK. The list goes on with the site's own links after
// the chapters; the first of them starts with it.
const char* const SiteName = "\xD2\xCB\xCB\xD1\xD0\xA1\xCB\xB5\xCD\xF8";  // 宜搜小说网

bool isSiteLink(const std::string& title) {
    return title.compare(0, std::strlen(SiteName), SiteName) == 0;
}

}  // namespace

ChapterList* CyisouReaderDownEngin::readChapterList(const std::string& page) {
    boost::smatch block;
    if (!findFirst(page, listBlockPattern(), block)) return nullptr;
    std::unique_ptr<ChapterList> list(new ChapterList);
    forEachMatch(block[1].first, block[1].second, itemPattern(), [&](const boost::smatch& m) {
        ChapterEntry entry;
        entry.title = group(m, 2);
        if (isSiteLink(entry.title)) return false;
        entry.url = group(m, 1);
        list->push_back(entry);
        return true;
    });
    return list->empty() ? nullptr : list.release();
}

std::string CyisouReaderDownEngin::readChapterText(const std::string& page) {
    boost::smatch m;
    if (!findFirst(page, textPattern(), m)) throw NetworkErrorText;
    return CEngin::cleanText(group(m, 1));
}

ChapterList* CyisouReaderDownEngin::getChapterList(CURL* handle, const wxString& bookUrl) {
    return readChapterList(CEngin::fetchPage(handle, bookUrl));
}

std::string CyisouReaderDownEngin::getChapterText(CURL* handle, const wxString& url) {
    return readChapterText(CEngin::fetchPage(handle, url));
}
