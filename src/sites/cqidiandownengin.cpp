#include "sites/cqidiandownengin.h"

#include <memory>

#include "sites/cengin.h"
#include "sites/cqidianengin.h"
#include "sites/pagereader.h"
#include "text/gbk.h"

namespace {

const boost::regex& entryPattern() {
    static const boost::regex pattern(
        R"re(<li><a  target="_blank" href="(/Free/ReadChapter.aspx\?bookId=[\d]+?&chapterId=)re"
        R"re([\d]+?)">([\s|\S]*?)</a></li>)re");
    return pattern;
}

// The content block of a chapter page; the doubled spaces are the site's own.
const char* const ContentBlock =
    R"re(<div id="content" class="cont"  onselectstart="return false;">)re";

// Groups: 1 the script file's address, 2 its declared character set. The
// text-file server's address goes in as it is: its dots match any byte.
const boost::regex& scriptTagPattern() {
    static const boost::regex pattern(std::string(ContentBlock) + R"re([\s|\S]+?<script src='()re" +
                                      CqidianEngin::FilesBaseUrl + "/" +
                                      R"re([\S]+?)'  charset='([\S]+?)'></script>)re");
    return pattern;
}

// Greedy: the text runs to the last <p> of the file, so the paragraph marks
// before it stay in the text.
const boost::regex& scriptTextPattern() {
    static const boost::regex pattern(R"re(document.write\('([\s|\S]+)<p>)re");
    return pattern;
}

const boost::regex& inlineTextPattern() {
    static const boost::regex pattern(std::string(ContentBlock) +
                                      R"re([\s|\S]+?</script>[\s\S]*?<p>([\s\S]+?)</div>)re");
    return pattern;
}

const boost::regex& paidPattern() {
    static const boost::regex pattern("(vipreader)");
    return pattern;
}

const char* const PaidChapterText = "VIP\xC4\xDA\xC8\xDD";  // VIP内容
const char* const Utf8Charset = "UTF-8";

}  // namespace

ChapterList* CqidianDownEngin::readChapterList(const std::string& page) {
    std::unique_ptr<ChapterList> list(new ChapterList);
    forEachMatch(page, entryPattern(), [&](const boost::smatch& m) {
        ChapterEntry entry;
        entry.title = CEngin::utf8ToGbk(group(m, 2));
        entry.url = std::string(CqidianEngin::BaseUrl) + group(m, 1);
        list->push_back(entry);
        return true;
    });
    return list->empty() ? nullptr : list.release();
}

std::optional<CqidianDownEngin::ScriptFile> CqidianDownEngin::findScriptFile(
    const std::string& page) {
    boost::smatch m;
    if (!findFirst(page, scriptTagPattern(), m)) return std::nullopt;
    return ScriptFile{group(m, 1), group(m, 2)};
}

std::string CqidianDownEngin::readScriptText(const std::string& script,
                                             const std::string& charset) {
    boost::smatch m;
    if (!findFirst(script, scriptTextPattern(), m)) return std::string();
    std::string text = group(m, 1);
    // Only an exact "UTF-8" is converted; the server's other files are GBK.
    if (charset == Utf8Charset) text = CEngin::utf8ToGbk(text);
    return CEngin::cleanText(text);
}

std::string CqidianDownEngin::readPageText(const std::string& page) {
    boost::smatch m;
    if (findFirst(page, inlineTextPattern(), m))
        return CEngin::cleanText(CEngin::utf8ToGbk(group(m, 1)));
    if (findFirst(page, paidPattern(), m)) return PaidChapterText;
    throw NetworkErrorText;
}

ChapterList* CqidianDownEngin::getChapterList(CURL* handle, const wxString& bookUrl) {
    return readChapterList(CEngin::fetchPage(handle, bookUrl));
}

std::string CqidianDownEngin::getChapterText(CURL* handle, const wxString& url) {
    std::string page = CEngin::fetchPage(handle, url);
    std::optional<ScriptFile> script = findScriptFile(page);
    if (!script) return readPageText(page);
    return readScriptText(CEngin::fetchPage(handle, gbkToWide(script->url)), script->charset);
}
