#include "simsites/simsitemoxiang.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>

#include "simsites/simcatalogue.h"
#include "simsites/simcrypto.h"
#include "simsites/simjson.h"
#include "simsites/simsourcetext.h"

namespace {

const std::string ApiUrl = std::string("http://") + SimSiteMoxiang::ApiHost;
const char* const JsonType = "application/json; charset=utf-8";
const long FirstChapterId = 880000;
// The site's clock runs on Beijing time.
const long ClockOffsetSeconds = 8 * 3600;

SimResponse json(int status, const std::string& body) {
    SimResponse response;
    response.status = status;
    response.contentType = JsonType;
    response.body = body;
    return response;
}

SimResponse answer(const std::string& data) {
    return json(200, "{\"code\":0,\"msg\":\"ok\",\"data\":" + data + "}");
}

SimResponse refused(const std::string& message) {
    return json(403, "{\"code\":403," + simJsonField("msg", message) + ",\"data\":null}");
}

// The moment a "yyyyMMddHHmm" time of UTC+8 names, in seconds since the
// epoch; none for any other text.
std::optional<long> momentOf(const std::string& ts) {
    if (ts.size() != 12 || !std::all_of(ts.begin(), ts.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        }))
        return std::nullopt;
    auto part = [&ts](size_t at, size_t length) { return std::stoi(ts.substr(at, length)); };
    tm wall{};
    wall.tm_year = part(0, 4) - 1900;
    wall.tm_mon = part(4, 2) - 1;
    wall.tm_mday = part(6, 2);
    wall.tm_hour = part(8, 2);
    wall.tm_min = part(10, 2);
    return static_cast<long>(timegm(&wall)) - ClockOffsetSeconds;
}

long secondsNow() {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count());
}

// Why the site refuses a request whose signature covers signedText; none
// when it is signed as the site wants.
std::optional<std::string> refusalOf(const SimRequest& request, const std::string& signedText) {
    const std::string ts = request.queryValue("ts");
    const std::string sign = request.queryValue("sign");
    if (ts.empty() || sign.empty()) return std::string("缺少签名参数");
    const std::optional<long> moment = momentOf(ts);
    if (!moment || std::labs(*moment - secondsNow()) > SimSiteMoxiang::MaxClockSkewSeconds)
        return std::string("请求已过期，请校准手机时间");
    if (sign != simMd5Hex(signedText + ts + SimSiteMoxiang::SignSecret))
        return std::string("签名错误");
    return std::nullopt;
}

std::string cover(const SimBook& book) {
    return "http://img.moxiang.test/cover/" + std::to_string(book.id) + ".jpg";
}

std::string intro(const SimBook& book) {
    return "【" + simBookCategory(book) + "】" + book.title + "，" + book.author +
           "倾情之作，墨香书阁独家连载。";
}

long wordCount(const SimBook& book) { return book.size.empty() ? 0 : simNumber(book.size); }

// The members that a search hit and the book share.
std::string bookMembers(const SimBook& book, const SimCatalogue& catalogue) {
    return simJsonField("bookId", book.id) + "," + simJsonField("bookName", book.title) + "," +
           simJsonField("author", book.author) + "," + simJsonField("cover", cover(book)) + "," +
           simJsonField("category", simBookCategory(book)) + "," +
           simJsonField("wordCount", wordCount(book)) + "," + simJsonField("intro", intro(book)) +
           "," + simJsonField("lastChapter", simLatestChapterTitle(book, catalogue));
}

std::string plainText(const SimChapter& chapter) {
    std::string text;
    for (const std::string& paragraph : simParagraphs(chapter.html))
        text += (text.empty() ? "" : "\n") + simParagraphText(paragraph);
    return text;
}

long pageOf(const SimRequest& request) {
    return std::max(1L, simNumber(request.queryValue("page")));
}

}  // namespace

long SimSiteMoxiang::chapterIdOf(int key) { return FirstChapterId + key; }

std::string SimSiteMoxiang::bookUrl(const SimBook& book) const {
    return ApiUrl + "/api/book/info?bookId=" + std::to_string(book.id);
}

std::string SimSiteMoxiang::chapterUrl(const SimBook& book, int key) const {
    return ApiUrl + "/api/chapter/content?bookId=" + std::to_string(book.id) +
           "&chapterId=" + std::to_string(chapterIdOf(key));
}

SimResponse SimSiteMoxiang::wrongLayoutPage() const {
    return json(200, "{\"code\":503," + simJsonField("msg", "服务器维护中，预计30分钟后恢复") +
                         ",\"data\":null}");
}

SimResponse SimSiteMoxiang::errorPage(int status) const {
    return json(status, "{" + simJsonField("code", status) + "," +
                            simJsonField("msg", status == 404 ? "资源不存在" : "服务器繁忙") +
                            ",\"data\":null}");
}

SimResponse SimSiteMoxiang::throttlePage() const {
    return json(200,
                "{\"code\":429," + simJsonField("msg", SimSiteThrottleText) + ",\"data\":null}");
}

SimResponse SimSiteMoxiang::serve(const SimRequest& request, const SimCatalogue& catalogue) const {
    if (request.path == "/api/search") return search(request, catalogue);
    std::optional<SimBook> book = carriedBook(catalogue, simNumber(request.queryValue("bookId")));
    if (!book) return errorPage(404);
    if (request.path == "/api/book/info") return info(*book, catalogue);
    if (request.path == "/api/book/chapters") return chapters(request, *book, catalogue);
    if (request.path == "/api/chapter/content") return content(request, *book, catalogue);
    return errorPage(404);
}

SimResponse SimSiteMoxiang::search(const SimRequest& request, const SimCatalogue& catalogue) const {
    const std::string keyword = request.queryValue("keyword");
    if (std::optional<std::string> refusal = refusalOf(request, keyword)) return refused(*refusal);
    const std::vector<SimBook> hits = simFindTitleOrAuthor(catalogue, name(), keyword);
    const size_t page = static_cast<size_t>(pageOf(request));
    std::string list;
    for (size_t i = (page - 1) * SearchPageSize; i < hits.size() && i < page * SearchPageSize; ++i)
        list += (list.empty() ? "{" : ",{") + bookMembers(hits[i], catalogue) + "}";
    return answer("{" + simJsonField("total", static_cast<long>(hits.size())) + "," +
                  simJsonField("page", static_cast<long>(page)) + ",\"list\":[" + list + "]}");
}

SimResponse SimSiteMoxiang::info(const SimBook& book, const SimCatalogue& catalogue) const {
    return answer("{" + bookMembers(book, catalogue) + "," + simJsonField("status", "连载中") +
                  "," + simJsonField("chapterCount", book.chapterCount) + "}");
}

SimResponse SimSiteMoxiang::chapters(const SimRequest& request, const SimBook& book,
                                     const SimCatalogue& catalogue) const {
    if (std::optional<std::string> refusal = refusalOf(request, std::to_string(book.id)))
        return refused(*refusal);
    const std::vector<SimIndexedChapter> index = catalogue.index(book.id);
    const long pages =
        std::max(1L, static_cast<long>(index.size() + ChaptersPerPage - 1) / ChaptersPerPage);
    const long page = pageOf(request);
    if (page > pages) return errorPage(404);
    std::string list;
    const size_t first = static_cast<size_t>(page - 1) * ChaptersPerPage;
    for (size_t i = first; i < index.size() && i < first + ChaptersPerPage; ++i)
        list += (list.empty() ? "{" : ",{") + simJsonField("chapterId", chapterIdOf(index[i].key)) +
                "," + simJsonField("title", index[i].chapter.title) + "," +
                simJsonField("wordCount", static_cast<long>(index[i].chapter.html.size() / 3)) +
                "}";
    return answer("{" + simJsonField("bookId", book.id) + "," + simJsonField("page", page) + "," +
                  simJsonField("pages", pages) + "," +
                  simJsonField("total", static_cast<long>(index.size())) + ",\"chapters\":[" +
                  list + "]}");
}

SimResponse SimSiteMoxiang::content(const SimRequest& request, const SimBook& book,
                                    const SimCatalogue& catalogue) const {
    const long key = simNumber(request.queryValue("chapterId")) - FirstChapterId;
    std::optional<SimIndexedChapter> entry;
    if (key > 0) entry = catalogue.chapterByKey(book.id, static_cast<int>(key));
    if (!entry) return errorPage(404);
    return answer("{" + simJsonField("chapterId", chapterIdOf(entry->key)) + "," +
                  simJsonField("title", entry->chapter.title) + "," +
                  simJsonField("content", plainText(entry->chapter)) + "}");
}

std::unique_ptr<SimSite> makeSimSiteMoxiang() { return std::make_unique<SimSiteMoxiang>(); }
