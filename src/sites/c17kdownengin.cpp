#include "sites/c17kdownengin.h"

#include <memory>

#include "sites/c17kengin.h"
#include "sites/cengin.h"
#include "sites/pagereader.h"
#include "text/gbk.h"

namespace {

// Attribute values end at their closing quote. Lazy values let a page of
// unfinished entries try every later quote for every value of every start:
// a 10 KiB page took half a minute.
const boost::regex& entryPattern() {
    static const boost::regex pattern(
        "<a id=\"[^\"]*\" tn=\"([^\"]*)\" tw=\"[^\"]*\" td=\"[^\"]*\" "
        "target=\"_blank\" href=\"([^\"]*)\"");
    return pattern;
}

const boost::regex& textPattern() {
    static const boost::regex pattern("<div id=\"chapterContentWapper\">([\\s|\\S]*?)</div>");
    return pattern;
}

const boost::regex& paidPattern() {
    static const boost::regex pattern("<div id=\"vip_order\" class=\"vip_order\">");
    return pattern;
}

const char* const PaidChapterText = "VIP\xD5\xC2\xBD\xDA";  // VIP章节

}  // namespace

ChapterList* C17kDownEngin::readChapterList(const std::string& page) {
    std::unique_ptr<ChapterList> list(new ChapterList);
    forEachMatch(page, entryPattern(), [&](const boost::smatch& m) {
        ChapterEntry entry;
        entry.title = CEngin::utf8ToGbk(group(m, 1));
        entry.url = std::string(C17kEngin::BaseUrl) + group(m, 2);
        list->push_back(entry);
        return true;
    });
    return list->empty() ? nullptr : list.release();
}

std::string C17kDownEngin::readChapterText(const std::string& page) {
    boost::smatch m;
    if (findFirst(page, textPattern(), m)) return CEngin::cleanText(CEngin::utf8ToGbk(group(m, 1)));
    if (findFirst(page, paidPattern(), m)) return PaidChapterText;
    throw NetworkErrorText;
}

ChapterList* C17kDownEngin::getChapterList(CURL* handle, const wxString& bookUrl) {
    return readChapterList(CEngin::fetchPage(handle, bookUrl));
}

std::string C17kDownEngin::getChapterText(CURL* handle, const wxString& url) {
    return readChapterText(CEngin::fetchPage(handle, url));
}
