#include "simsites/simsitelingxi.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "simsites/simcatalogue.h"
#include "simsites/simcovers.h"
#include "simsites/simjson.h"
#include "simsites/simsourcetext.h"

namespace {

const std::string ApiUrl = std::string("http://") + SimSiteLingxi::ApiHost;
const char* const JsonType = "application/json; charset=utf-8";
const char* const CoverFolder = "/cover/";
const long FirstChapterId = 5000000;

SimResponse json(int status, const std::string& body) {
    SimResponse response;
    response.status = status;
    response.contentType = JsonType;
    response.body = body;
    return response;
}

SimResponse answer(const std::string& message, const std::string& data) {
    return json(200, "{\"code\":0," + simJsonField("msg", message) + ",\"data\":" + data + "}");
}

// A refusal the way the API gives them: status 200, the reason in code and
// msg, as its app reads them.
SimResponse failure(long code, const std::string& message, int status = 200) {
    return json(status, "{" + simJsonField("code", code) + "," + simJsonField("msg", message) +
                            ",\"data\":null}");
}

std::string coverPath(const SimBook& book) {
    return CoverFolder + std::to_string(book.id) + "." + simCoverOf(book.id).extension;
}

std::string intro(const SimBook& book) {
    return book.title + "：" + book.author + "著，" + simBookCategory(book) +
           "精品，灵犀书院正版授权。";
}

long wordCount(const SimBook& book) { return book.size.empty() ? 0 : simNumber(book.size); }

// The members that a search hit and the book share.
std::string bookMembers(const SimBook& book, const SimCatalogue& catalogue) {
    return simJsonField("bookId", book.id) + "," + simJsonField("bookName", book.title) + "," +
           simJsonField("author", book.author) + "," +
           simJsonField("cover", ApiUrl + coverPath(book)) + "," +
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

// What a login request gives.
struct Credentials {
    std::string user;
    std::string password;
};

// The login's fields, from a JSON object when the request says it sends
// one, else from a form; empty when missing or not text.
Credentials credentialsOf(const SimRequest& request) {
    if (request.header("Content-Type").find("application/json") == std::string::npos)
        return {request.bodyValue("username"), request.bodyValue("password")};
    const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    auto text = [&body](const char* key) {
        return body.is_object() && body.contains(key) && body[key].is_string()
                   ? body[key].get<std::string>()
                   : std::string();
    };
    return {text("username"), text("password")};
}

// The token of an "Authorization: Bearer TOKEN" header; empty for none.
std::string bearerToken(const SimRequest& request) {
    const std::string scheme = "Bearer ";
    const std::string value = request.header("Authorization");
    return value.compare(0, scheme.size(), scheme) == 0 ? value.substr(scheme.size())
                                                        : std::string();
}

}  // namespace

long SimSiteLingxi::chapterIdOf(int key) { return FirstChapterId + key; }

SimSiteLingxi::SimSiteLingxi() : m_logins(TokenLifetime) {}

std::string SimSiteLingxi::bookUrl(const SimBook& book) const {
    return ApiUrl + "/api/book/detail?bookId=" + std::to_string(book.id);
}

std::string SimSiteLingxi::chapterUrl(const SimBook& book, int key) const {
    return ApiUrl + "/api/chapter/content?bookId=" + std::to_string(book.id) +
           "&chapterId=" + std::to_string(chapterIdOf(key));
}

void SimSiteLingxi::expireLogins() { m_logins.expireAll(); }

SimResponse SimSiteLingxi::wrongLayoutPage() const {
    return failure(503, "系统升级中，请稍后再试");
}

SimResponse SimSiteLingxi::errorPage(int status) const {
    return failure(status, status == 404 ? "资源不存在" : "服务器繁忙", status);
}

SimResponse SimSiteLingxi::throttlePage() const { return failure(429, SimSiteThrottleText); }

SimResponse SimSiteLingxi::serve(const SimRequest& request, const SimCatalogue& catalogue) const {
    if (request.path == "/api/user/login") return login(request);
    if (request.path == "/api/search") return search(request, catalogue);
    for (const SimCover& cover : simCovers()) {
        std::optional<SimBook> book = carriedBook(
            catalogue,
            simNumberBetween(request.path, CoverFolder, std::string(".") + cover.extension));
        if (book && request.path == coverPath(*book)) {
            SimResponse image;
            image.contentType = cover.contentType;
            image.body = cover.bytes;
            return image;
        }
    }
    std::optional<SimBook> book = carriedBook(catalogue, simNumber(request.queryValue("bookId")));
    if (!book) return errorPage(404);
    if (request.path == "/api/book/detail") return detail(*book, catalogue);
    if (request.path == "/api/book/catalog") return catalog(*book, catalogue);
    if (request.path == "/api/chapter/content") return content(request, *book, catalogue);
    return errorPage(404);
}

SimResponse SimSiteLingxi::login(const SimRequest& request) const {
    if (request.method != "POST") return failure(405, "请求方式错误", 405);
    const Credentials given = credentialsOf(request);
    if (given.user.empty() || given.password.empty()) return failure(1000, "请输入账号和密码");
    if (given.user != UserName || given.password != Password)
        return failure(1001, "用户名或密码错误");
    return answer("登录成功", "{" + simJsonField("token", m_logins.issue()) + "," +
                                  simJsonField("tokenType", "Bearer") + "," +
                                  simJsonField("nickname", "书友" + given.user) + "}");
}

SimResponse SimSiteLingxi::search(const SimRequest& request, const SimCatalogue& catalogue) const {
    const std::vector<SimBook> hits =
        simFindTitleOrAuthor(catalogue, name(), request.queryValue("keyword"));
    const size_t page = static_cast<size_t>(std::max(1L, simNumber(request.queryValue("page"))));
    std::string list;
    for (size_t i = (page - 1) * SearchPageSize; i < hits.size() && i < page * SearchPageSize; ++i)
        list += (list.empty() ? "{" : ",{") + bookMembers(hits[i], catalogue) + "}";
    return answer("ok", "{" + simJsonField("total", static_cast<long>(hits.size())) + "," +
                            simJsonField("page", static_cast<long>(page)) + ",\"list\":[" + list +
                            "]}");
}

SimResponse SimSiteLingxi::detail(const SimBook& book, const SimCatalogue& catalogue) const {
    return answer("ok", "{" + bookMembers(book, catalogue) + "," +
                            simJsonField("status", "连载中") + "," +
                            simJsonField("chapterCount", book.chapterCount) + "}");
}

SimResponse SimSiteLingxi::catalog(const SimBook& book, const SimCatalogue& catalogue) const {
    const std::vector<SimIndexedChapter> index = catalogue.index(book.id);
    std::string list;
    for (const SimIndexedChapter& entry : index)
        list += (list.empty() ? "{" : ",{") + simJsonField("chapterId", chapterIdOf(entry.key)) +
                "," + simJsonField("bookId", book.id) + "," +
                simJsonField("title", entry.chapter.title) + "}";
    return answer("ok", "{" + simJsonField("bookId", book.id) + "," +
                            simJsonField("total", static_cast<long>(index.size())) + ",\"list\":[" +
                            list + "]}");
}

SimResponse SimSiteLingxi::content(const SimRequest& request, const SimBook& book,
                                   const SimCatalogue& catalogue) const {
    const long key = simNumber(request.queryValue("chapterId")) - FirstChapterId;
    std::optional<SimIndexedChapter> entry;
    if (key > 0) entry = catalogue.chapterByKey(book.id, static_cast<int>(key));
    if (!entry) return errorPage(404);
    const std::string token = bearerToken(request);
    if (!m_logins.spend(token))
        return m_logins.standing(token) == SimLogins::Standing::Expired
                   ? failure(401, "登录已过期，请重新登录")
                   : failure(401, "请先登录");
    return answer("ok", "{" + simJsonField("chapterId", chapterIdOf(entry->key)) + "," +
                            simJsonField("title", entry->chapter.title) + "," +
                            simJsonField("content", plainText(entry->chapter)) + "}");
}

std::unique_ptr<SimSite> makeSimSiteLingxi() { return std::make_unique<SimSiteLingxi>(); }
