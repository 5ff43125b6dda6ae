#include "sources/csourcedownengin.h"

#include <memory>
#include <set>

#include "net/cthread.h"
#include "rules/pagetext.h"
#include "rules/sourceurl.h"
#include "script/scriptlog.h"
#include "script/sourceconnection.h"
#include "script/sourcelogin.h"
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
    : m_source(std::move(source)) {
    m_book["origin"] = m_source->url();
    m_book["originName"] = m_source->name();
}

void CSourceDownEngin::setBookFields(const std::map<std::string, std::string>& fields) {
    for (const auto& [name, value] : fields) m_book[name] = value;
}

RuleScope CSourceDownEngin::newScope() const {
    RuleScope scope = m_source->newScope();
    scope.variables = m_variables;
    scope.book = m_book;
    return scope;
}

template <typename Read>
auto CSourceDownEngin::reading(Read read) -> decltype(read()) {
    try {
        return read();
    } catch (const ScriptError& e) {
        ScriptLog::note(m_source->name(), e.what());
        throw 1;
    } catch (const ScriptNeeded& e) {
        ScriptLog::note(m_source->name(), e.what());
        throw 1;
    }
}

SourcePage CSourceDownEngin::fetchPage(CURL* handle, const BookSource& source,
                                       const std::string& link, RuleScope& scope,
                                       HttpRequest* sent) {
    std::string charset;
    HttpRequest request;
    try {
        // A link a rule gave may be a script that computes the address.
        SourceUrl address(SourceRule::needsScript(link) ? fillAddress(link, scope) : link);
        charset = address.charset();
        request = source.connection()->request(address, source.url());
    } catch (const ScriptError&) {
        throw;
    } catch (const RuleError&) {
        throw 1;
    }
    if (sent != nullptr) *sent = request;
    if (request.url.empty()) throw 1;
    const SourceLogin login = source.login();
    if (login.checksResponses()) request.wantHeaders = true;
    return readResponse(handle, source, request, CEngin::fetch(handle, request), charset, scope);
}

SourcePage CSourceDownEngin::readResponse(CURL* handle, const BookSource& source,
                                          const HttpRequest& request,
                                          const HttpResponse& response,
                                          const std::string& charset, RuleScope& scope) {
    const std::string url = response.url.empty() ? request.url : response.url;
    const SourceLogin login = source.login();
    if (!login.checksResponses()) {
        if (response.status >= 400) throw 1;
        return SourcePage{decodeSourcePage(response.body, charset, response.contentType), url};
    }
    ResponseCheck checked;
    auto take = [&](const HttpResponse& answer, const std::string& asked) {
        checked.status = answer.status;
        checked.reason = answer.reason;
        checked.url = answer.url.empty() ? asked : answer.url;
        checked.text = decodeSourcePage(answer.body, charset, answer.contentType);
        checked.headers = answer.headers;
    };
    take(response, request.url);
    checked.requestHeaders = request.headers;
    checked.askAgain = [&](ResponseCheck& c) {
        // The same request with the login of now: its header, its cookies.
        HttpRequest again = request;
        again.headers = c.requestHeaders;
        again.wantHeaders = true;
        source.connection()->renewLogin(again);
        if (handle != nullptr) return take(CEngin::fetch(handle, again), again.url);
        bool answered = false;
        CEngin::fetchEach({again}, 1, [&](size_t, const HttpResponse* answer) {
            if (answer == nullptr) return;
            take(*answer, again.url);
            answered = true;
        });
        if (!answered) throw currentThreadAskedToStop() ? 2 : 1;
    };
    const std::string text = login.check(checked, scope);
    if (checked.status >= 400) throw 1;
    return SourcePage{text, checked.url};
}

SourcePage CSourceDownEngin::fetchLink(CURL* handle, const std::string& link,
                                       RuleScope& scope) const {
    return fetchPage(handle, *m_source, link, scope);
}

ChapterList* CSourceDownEngin::getChapterList(CURL* handle, const wxString& bookUrl) {
    return reading([&] { return readChapterList(handle, bookUrl); });
}

ChapterList* CSourceDownEngin::readChapterList(CURL* handle, const wxString& bookUrl) {
    SourcePageReader reader(m_source);
    m_book["bookUrl"] = utf8(bookUrl);
    RuleScope scope = newScope();
    SourcePage bookPage = fetchLink(handle, utf8(bookUrl), scope);
    SourceBookInfo info = reader.readBookInfo(bookPage, scope);
    noteDescription(utf8(bookUrl), info);
    scope.book = m_book;
    std::unique_ptr<ChapterList> list(new ChapterList);
    std::vector<std::string> queue{info.tocUrl};
    std::set<std::string> seen{info.tocUrl};
    for (size_t i = 0; i < queue.size() && i < static_cast<size_t>(MaxIndexPages); ++i) {
        throwIfAskedToStop();
        SourcePage page = queue[i] == bookPage.url ? bookPage : fetchLink(handle, queue[i], scope);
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
    return reading([&] {
        m_book["bookUrl"] = utf8(bookUrl);
        RuleScope scope = newScope();
        SourceBookInfo info = SourcePageReader(m_source).readBookInfo(
            fetchLink(handle, utf8(bookUrl), scope), scope);
        m_variables = scope.variables;
        noteDescription(utf8(bookUrl), info);
        return info;
    });
}

void CSourceDownEngin::noteDescription(const std::string& bookUrl, const SourceBookInfo& info) {
    m_describedUrl = bookUrl;
    m_description = BookDescription{info.coverUrl, info.intro, info.kind};
    // What scripts see of the book: the task's own fields stand.
    const std::pair<const char*, const std::string*> said[] = {
        {"name", &info.name},       {"author", &info.author}, {"tocUrl", &info.tocUrl},
        {"kind", &info.kind},       {"coverUrl", &info.coverUrl}, {"intro", &info.intro},
        {"wordCount", &info.wordCount}};
    for (const auto& [name, value] : said)
        if (!value->empty() && m_book[name].empty()) m_book[name] = *value;
}

bool CSourceDownEngin::describeBook(CURL* handle, const wxString& bookUrl,
                                    BookDescription& description) {
    if (m_describedUrl.empty() || m_describedUrl != utf8(bookUrl)) readBookInfo(handle, bookUrl);
    description = m_description;
    return true;
}

HttpRequest CSourceDownEngin::coverRequest(const std::string& address) const {
    try {
        return m_source->connection()->request(SourceUrl(address), m_source->url());
    } catch (const RuleError&) {
        return HttpRequest();
    }
}

std::string CSourceDownEngin::getChapterText(CURL* handle, const wxString& url) {
    return getChapterText(handle, url, wxString());
}

std::string CSourceDownEngin::getChapterText(CURL* handle, const wxString& url,
                                             const wxString& nextChapterUrl) {
    return getChapterText(handle, url, nextChapterUrl, ChapterInfo{});
}

std::string CSourceDownEngin::getChapterText(CURL* handle, const wxString& url,
                                             const wxString& nextChapterUrl,
                                             const ChapterInfo& chapter) {
    return reading([&] { return readChapterText(handle, url, nextChapterUrl, chapter); });
}

std::string CSourceDownEngin::readChapterText(CURL* handle, const wxString& url,
                                              const wxString& nextChapterUrl,
                                              const ChapterInfo& chapter) {
    SourcePageReader reader(m_source);
    RuleScope scope = newScope();
    scope.hasChapter = true;
    scope.chapter.title = gbkToUtf8(chapter.title);
    scope.chapter.url = utf8(url);
    scope.chapter.index = chapter.index;
    scope.chapter.bookUrl = m_book["bookUrl"];
    scope.nextChapterUrl = utf8(nextChapterUrl);
    scope.book["durChapterTitle"] = scope.chapter.title;
    const std::string first = utf8(url);
    const std::string stopAt = utf8(nextChapterUrl);
    std::set<std::string> seen{first};
    std::string text;
    std::string link = first;
    for (int pages = 0; pages < MaxChapterPages && !link.empty(); ++pages) {
        if (pages > 0) throwIfAskedToStop();
        SourcePage page = fetchLink(handle, link, scope);
        scope.chapter.baseUrl = page.url;
        SourceContentPage content = reader.readContentPage(page, scope);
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
