#include "sources/csourcedownengin.h"

#include <memory>
#include <set>

#include "net/cthread.h"
#include "rules/sourceurl.h"
#include "sites/cengin.h"
#include "sources/booksource.h"
#include "sources/sourcepagereader.h"
#include "text/gbk.h"

namespace {

std::string utf8(const wxString& text) { return std::string(text.utf8_str()); }

void throwIfAskedToStop() {
    if (currentThreadAskedToStop()) throw 2;
}

}  // namespace

CSourceDownEngin::CSourceDownEngin(std::shared_ptr<const BookSource> source)
    : m_source(std::move(source)) {}

SourcePage CSourceDownEngin::fetchLink(CURL* handle, const std::string& link) const {
    std::string charset;
    HttpRequest request;
    try {
        SourceUrl address(link);
        charset = address.charset();
        request = address.request(m_source->url(), m_source->headers());
    } catch (const RuleError&) {
        throw 1;
    }
    if (request.url.empty()) throw 1;
    HttpResponse response = CEngin::fetch(handle, request);
    if (response.status >= 400) throw 1;
    return SourcePage{decodeSourcePage(response.body, charset, response.contentType),
                      response.url.empty() ? request.url : response.url};
}

ChapterList* CSourceDownEngin::getChapterList(CURL* handle, const wxString& bookUrl) {
    SourcePageReader reader(m_source);
    RuleScope scope;
    scope.variables = m_variables;
    SourcePage bookPage = fetchLink(handle, utf8(bookUrl));
    SourceBookInfo info = reader.readBookInfo(bookPage, scope);
    noteDescription(utf8(bookUrl), info);
    std::unique_ptr<ChapterList> list(new ChapterList);
    std::vector<std::string> queue{info.tocUrl};
    std::set<std::string> seen{info.tocUrl};
    for (size_t i = 0; i < queue.size() && i < static_cast<size_t>(MaxIndexPages); ++i) {
        throwIfAskedToStop();
        SourcePage page = queue[i] == bookPage.url ? bookPage : fetchLink(handle, queue[i]);
        SourceTocPage toc = reader.readTocPage(page, scope);
        for (const SourceChapter& chapter : toc.chapters) {
            ChapterEntry entry;
            entry.title = utf8ToGbkString(chapter.title);
            entry.url = chapter.link;
            list->push_back(entry);
        }
        for (const std::string& next : toc.nextLinks)
            if (seen.insert(next).second) queue.push_back(next);
    }
    m_variables = scope.variables;
    return list->empty() ? nullptr : list.release();
}

SourceBookInfo CSourceDownEngin::readBookInfo(CURL* handle, const wxString& bookUrl) {
    RuleScope scope;
    scope.variables = m_variables;
    SourceBookInfo info =
        SourcePageReader(m_source).readBookInfo(fetchLink(handle, utf8(bookUrl)), scope);
    noteDescription(utf8(bookUrl), info);
    return info;
}

void CSourceDownEngin::noteDescription(const std::string& bookUrl, const SourceBookInfo& info) {
    m_describedUrl = bookUrl;
    m_description = BookDescription{info.coverUrl, info.intro, info.kind};
}

bool CSourceDownEngin::describeBook(CURL* handle, const wxString& bookUrl,
                                    BookDescription& description) {
    if (m_describedUrl.empty() || m_describedUrl != utf8(bookUrl)) readBookInfo(handle, bookUrl);
    description = m_description;
    return true;
}

HttpRequest CSourceDownEngin::coverRequest(const std::string& address) const {
    try {
        return SourceUrl(address).request(m_source->url(), m_source->headers());
    } catch (const RuleError&) {
        return HttpRequest();
    }
}

std::string CSourceDownEngin::getChapterText(CURL* handle, const wxString& url) {
    return getChapterText(handle, url, wxString());
}

std::string CSourceDownEngin::getChapterText(CURL* handle, const wxString& url,
                                             const wxString& nextChapterUrl) {
    SourcePageReader reader(m_source);
    RuleScope scope;
    scope.variables = m_variables;
    const std::string first = utf8(url);
    const std::string stopAt = utf8(nextChapterUrl);
    std::set<std::string> seen{first};
    std::string text;
    std::string link = first;
    for (int pages = 0; pages < MaxChapterPages && !link.empty(); ++pages) {
        if (pages > 0) throwIfAskedToStop();
        SourceContentPage content = reader.readContentPage(fetchLink(handle, link), scope);
        // A page with nothing on it is no part of the chapter (the book's
        // index that the last page's link often leads to).
        if (content.text.empty() && pages > 0) break;
        if (!content.text.empty()) text += (text.empty() ? "" : "\n") + content.text;
        link.clear();
        for (const std::string& next : content.nextLinks) {
            if (next == stopAt || !seen.insert(next).second) continue;
            link = next;
            break;
        }
    }
    m_variables = scope.variables;
    return storedChapterText(text);
}

std::string CSourceDownEngin::storedChapterText(const std::string& utf8Text) {
    std::string out;
    size_t start = 0;
    while (start <= utf8Text.size()) {
        size_t end = utf8Text.find('\n', start);
        if (end == std::string::npos) end = utf8Text.size();
        std::string line = utf8ToGbkString(utf8Text.substr(start, end - start));
        size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos) {
            size_t last = line.find_last_not_of(" \t\r");
            out += line.substr(first, last - first + 1) + "\r\n";
        }
        start = end + 1;
    }
    return out;
}
