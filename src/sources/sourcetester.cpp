#include "sources/sourcetester.h"

#include <memory>

#include <curl/curl.h>

#include "net/sitegate.h"
#include "rules/sourceurl.h"
#include "script/scriptlog.h"
#include "script/sourceconnection.h"
#include "sources/booksource.h"
#include "sources/csourcedownengin.h"
#include "sources/csourceengin.h"
#include "sources/sourcepagereader.h"
#include "text/gbk.h"

namespace {

// A value as one line of at most ShownBytes, whole characters only.
std::string shown(const std::string& value) {
    std::string line;
    for (char c : value) line += c == '\n' || c == '\r' ? ' ' : c;
    if (line.size() <= SourceTester::ShownBytes) return line;
    size_t cut = SourceTester::ShownBytes;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    return line.substr(0, cut) + "…(" + std::to_string(value.size()) + " 字节)";
}

std::string requestLine(const HttpRequest& request) {
    std::string line = "请求: " + request.method + " " + request.url;
    if (!request.body.empty()) line += "  正文: " + shown(request.body);
    return line;
}

}  // namespace

SourceTester::SourceTester(std::shared_ptr<const BookSource> source, Say say)
    : m_source(std::move(source)), m_say(std::move(say)) {}

void SourceTester::heading(const char* step) { m_say(std::string("== ") + step); }

void SourceTester::sayValue(const std::string& field, const std::string& value) {
    m_say(field + ": " + shown(value));
}

bool SourceTester::failed(const std::string& why) {
    m_say("失败: " + why);
    return false;
}

bool SourceTester::run(const std::string& keyword) {
    if (!m_source->usable()) return failed(m_source->name() + " cannot run: " + m_source->reason());
    ScriptLog::Capture log;
    auto sayLog = [&] {
        for (const std::string& line : log.take()) m_say("日志: " + line);
    };
    std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle) return failed("no network handle");
    GateScope passing(m_source->connection()->gate());
    SourcePageReader reader(m_source);
    reader.traceWith([this](const std::string& field, const std::string& value) {
        sayValue(field, value);
    });
    try {
        heading("搜索");
        CSourceEngin engine(wxString::FromUTF8(m_source->name().c_str()), m_source);
        std::optional<HttpRequest> request = engine.searchRequest(wxString::FromUTF8(keyword.c_str()));
        sayLog();
        if (!request) return failed("the source has no search address, or it cannot be made");
        m_say(requestLine(*request));
        HttpResponse response = HttpFetcher::fetch(handle.get(), *request);
        m_say("状态: " + std::to_string(response.status) + ", " +
              std::to_string(response.body.size()) + " 字节");
        RuleScope scope = m_source->newScope();
        scope.keyword = keyword;
        const SourcePage page = CSourceDownEngin::readResponse(
            handle.get(), *m_source, *request, response, engine.searchCharset(), scope);
        const std::vector<SourceHit> hits = reader.readSearchPage(page, scope);
        sayLog();
        if (hits.empty()) return failed("the search found no book");

        heading("详情");
        HttpRequest sent;
        SourcePage bookPage = CSourceDownEngin::fetchPage(handle.get(), *m_source,
                                                          hits.front().bookUrl, scope, &sent);
        m_say(requestLine(sent));
        const SourceBookInfo info = reader.readBookInfo(bookPage, scope);
        sayLog();

        heading("目录");
        SourcePage tocPage = info.tocUrl == bookPage.url
                                 ? bookPage
                                 : CSourceDownEngin::fetchPage(handle.get(), *m_source, info.tocUrl,
                                                               scope, &sent);
        m_say(requestLine(sent));
        const SourceTocPage toc = reader.readTocPage(tocPage, scope);
        sayLog();
        if (toc.chapters.empty()) return failed("the index has no chapter");

        heading("正文");
        scope.hasChapter = true;
        scope.chapter.title = toc.chapters.front().title;
        scope.chapter.url = toc.chapters.front().link;
        scope.chapter.bookUrl = hits.front().bookUrl;
        SourcePage chapterPage = CSourceDownEngin::fetchPage(handle.get(), *m_source,
                                                             toc.chapters.front().link, scope, &sent);
        m_say(requestLine(sent));
        scope.chapter.baseUrl = chapterPage.url;
        const SourceContentPage content = reader.readContentPage(chapterPage, scope);
        sayLog();
        if (content.text.empty()) return failed("the chapter has no text");
        m_say("通过");
        return true;
    } catch (int code) {
        sayLog();
        if (code == 2) throw;
        return failed("the request failed");
    } catch (const ProxyFailure& e) {
        return failed(e.what());
    } catch (const PageRefused&) {
        return failed("the site refused the request (a challenge or throttle page)");
    } catch (const RuleError& e) {
        sayLog();
        return failed(e.what());
    }
}
