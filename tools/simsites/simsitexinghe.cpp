#include "simsites/simsitexinghe.h"

#include <cstdio>

#include "simsites/simcatalogue.h"
#include "simsites/simsourcetext.h"

namespace {

const std::string ApiUrl = std::string("http://") + SimSiteXinghe::ApiHost;
const char* const JsonType = "application/json; charset=utf-8";
const long FirstCid = 1000000;
const long CidStep = 7;

std::string hex4(unsigned value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%04x", value & 0xFFFF);
    return buffer;
}

// A JSON string literal of UTF-8 text.
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0xF0 && c <= 0xF4 && i + 3 < text.size()) {
            unsigned code = (c & 0x07u) << 18 |
                            (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 12 |
                            (static_cast<unsigned char>(text[i + 2]) & 0x3Fu) << 6 |
                            (static_cast<unsigned char>(text[i + 3]) & 0x3Fu);
            code -= 0x10000;
            out += "\\u" + hex4(0xD800 + (code >> 10)) + "\\u" + hex4(0xDC00 + (code & 0x3FF));
            i += 3;
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '/':
                out += "\\/";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20)
                    out += "\\u" + hex4(c);
                else
                    out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string field(const char* name, const std::string& text) {
    return std::string("\"") + name + "\":" + jsonString(text);
}

std::string field(const char* name, long number) {
    return std::string("\"") + name + "\":" + std::to_string(number);
}

std::string words(const SimBook& book) { return book.size.empty() ? "0" : book.size; }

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

std::string cover(const SimBook& book) {
    return "http://img.xinghe.test/cover/" + std::to_string(book.id) + ".jpg";
}

std::string intro(const SimBook& book) {
    return book.title + "\n作者：" + book.author + "\n星河书城独家首发。";
}

// The fields that a search hit and the book share.
std::string bookFields(const SimBook& book, const SimCatalogue& catalogue) {
    return field("id", book.id) + "," + field("title", book.title) + "," +
           field("author", book.author) + ",\"words\":" + words(book) + "," +
           field("cover", cover(book)) + "," + field("category", simBookCategory(book)) + "," +
           field("intro", intro(book)) + "," +
           field("lastChapter", simLatestChapterTitle(book, catalogue));
}

std::string chapterText(const SimChapter& chapter) {
    std::string text;
    for (const std::string& paragraph : simParagraphs(chapter.html))
        text += (text.empty() ? "" : "\n") + std::string("\xE3\x80\x80\xE3\x80\x80") +
                simParagraphText(paragraph);
    return text;
}

// "/a/b/c" as its parts.
std::vector<std::string> pathParts(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

}  // namespace

long SimSiteXinghe::chapterCid(int key) { return FirstCid + CidStep * key; }

std::string SimSiteXinghe::bookUrl(const SimBook& book) const {
    return ApiUrl + "/api/book/" + std::to_string(book.id);
}

std::string SimSiteXinghe::chapterUrl(const SimBook& book, int key) const {
    return ApiUrl + "/api/chapter/" + std::to_string(book.id) + "/" +
           std::to_string(chapterCid(key));
}

SimResponse SimSiteXinghe::wrongLayoutPage() const {
    return json(200, "{\"code\":0,\"msg\":\"ok\",\"data\":null,\"notice\":" +
                         jsonString("系统维护中，请稍后再试") + "}");
}

SimResponse SimSiteXinghe::errorPage(int status) const {
    return json(status, "{\"code\":" + std::to_string(status) +
                            ",\"msg\":" + jsonString(status == 403 ? "非法客户端" : "请求失败") +
                            ",\"data\":null}");
}

SimResponse SimSiteXinghe::throttlePage() const {
    return json(200, "{\"code\":-1,\"msg\":" + jsonString(SimSiteThrottleText) + ",\"data\":null}");
}

SimResponse SimSiteXinghe::serve(const SimRequest& request, const SimCatalogue& catalogue) const {
    if (request.header(ClientHeader) != ClientValue) return errorPage(403);
    const std::vector<std::string> parts = pathParts(request.path);
    if (parts.size() < 2 || parts[0] != "api") return errorPage(404);
    if (parts.size() == 2 && parts[1] == "search") return search(request, catalogue);
    if (parts.size() < 3) return errorPage(404);
    std::optional<SimBook> found = carriedBook(catalogue, simNumber(parts[2]));
    if (!found) return errorPage(404);
    if (parts[1] == "book" && parts.size() == 3) return book(*found, catalogue);
    if (parts[1] == "book" && parts.size() == 4 && parts[3] == "toc") return toc(*found, catalogue);
    if (parts[1] == "chapter" && parts.size() == 4) {
        const long offset = simNumber(parts[3]) - FirstCid;
        std::optional<SimIndexedChapter> entry;
        if (offset > 0 && offset % CidStep == 0)
            entry = catalogue.chapterByKey(found->id, static_cast<int>(offset / CidStep));
        if (entry) return chapter(*found, *entry);
    }
    return errorPage(404);
}

SimResponse SimSiteXinghe::search(const SimRequest& request, const SimCatalogue& catalogue) const {
    const std::vector<SimBook> hits =
        simFindTitleOrAuthor(catalogue, name(), request.queryValue("kw"));
    long page = simNumber(request.queryValue("page"));
    if (page < 1) page = 1;
    std::string books;
    for (size_t i = static_cast<size_t>(page - 1) * SearchPageSize;
         i < hits.size() && i < static_cast<size_t>(page) * SearchPageSize; ++i)
        books += (books.empty() ? "{" : ",{") + bookFields(hits[i], catalogue) + "}";
    return answer("{" + field("total", static_cast<long>(hits.size())) + "," + field("page", page) +
                  ",\"books\":[" + books + "]}");
}

SimResponse SimSiteXinghe::book(const SimBook& book, const SimCatalogue& catalogue) const {
    return answer("{" + bookFields(book, catalogue) + "," + field("status", "连载中") + "," +
                  field("chapterCount", book.chapterCount) + "}");
}

SimResponse SimSiteXinghe::toc(const SimBook& book, const SimCatalogue& catalogue) const {
    const std::vector<SimIndexedChapter> index = catalogue.index(book.id);
    std::string chapters;
    for (const SimIndexedChapter& entry : index) {
        const SimChapter& c = entry.chapter;
        chapters += std::string(entry.number == 1 ? "{" : ",{") +
                    field("cid", chapterCid(entry.key)) + "," + field("bookId", book.id) + "," +
                    field("title", c.title) + "," +
                    field("words", static_cast<long>(c.html.size() / 3)) + "}";
    }
    return answer("{" + field("bookId", book.id) + "," +
                  field("total", static_cast<long>(index.size())) + ",\"chapters\":[" + chapters +
                  "]}");
}

SimResponse SimSiteXinghe::chapter(const SimBook& book, const SimIndexedChapter& entry) const {
    const SimChapter& c = entry.chapter;
    return answer("{" + field("cid", chapterCid(entry.key)) + "," + field("bookId", book.id) + "," +
                  field("title", c.title) + "," + field("content", chapterText(c)) + "}");
}

std::unique_ptr<SimSite> makeSimSiteXinghe() { return std::make_unique<SimSiteXinghe>(); }
