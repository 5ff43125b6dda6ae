#include "simsites/simarticlesite.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "text/gbk.h"

namespace {

const int CellsPerRow = 4;

// A run of 1..9 decimal digits as a number; anything else is nothing.
std::optional<long> numberOf(const std::string& digits) {
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    for (char c : digits)
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    return std::stol(digits);
}

// The number in text = prefix + digits + suffix.
std::optional<long> numberBetween(const std::string& text, const std::string& prefix,
                                  const std::string& suffix) {
    if (text.size() <= prefix.size() + suffix.size() || text.compare(0, prefix.size(), prefix) ||
        text.compare(text.size() - suffix.size(), suffix.size(), suffix))
        return std::nullopt;
    return numberOf(text.substr(prefix.size(), text.size() - prefix.size() - suffix.size()));
}

// A page of a book's directory: "<id/1000>/<id>/<file>".
struct DirectoryPath {
    long bookId = 0;
    std::string file;
};

std::optional<DirectoryPath> parseDirectoryPath(const std::string& rest) {
    size_t first = rest.find('/');
    size_t second = first == std::string::npos ? first : rest.find('/', first + 1);
    if (second == std::string::npos) return std::nullopt;
    std::optional<long> group = numberOf(rest.substr(0, first));
    std::optional<long> id = numberOf(rest.substr(first + 1, second - first - 1));
    if (!group || !id || *group != *id / 1000) return std::nullopt;
    return DirectoryPath{*id, rest.substr(second + 1)};
}

std::string dateOf(int number) {
    int month = 1 + (number / 28) % 12;
    int day = 1 + number % 28;
    return std::string("2012-") + (month < 10 ? "0" : "") + std::to_string(month) + "-" +
           (day < 10 ? "0" : "") + std::to_string(day);
}

// The word count as the sites state it: digits and 字.
std::string sizeText(const SimBook& book) { return (book.size.empty() ? "0" : book.size) + "字"; }

std::string headingRow(const char* cssClass, const std::string& text) {
    return std::string("<tr><td colspan=\"4\" class=\"") + cssClass + "\">" + text + "</td></tr>\n";
}

// Chapter cells four to a row; the last row is padded with empty cells.
std::string cellRows(const std::vector<std::string>& cells) {
    std::string rows;
    for (size_t i = 0; i < cells.size(); i += CellsPerRow) {
        rows += "<tr>\n";
        for (size_t j = i; j < i + CellsPerRow; ++j)
            rows += "  <td class=\"ccss\">" + (j < cells.size() ? cells[j] : "&nbsp;") + "</td>\n";
        rows += "</tr>\n";
    }
    return rows;
}

std::string searchForm(const std::string& keyword) {
    return "<form name=\"articlesearch\" method=\"post\" action=\"/modules/article/search.php\">\n"
           "<select name=\"searchtype\"><option value=\"articlename\" selected=\"selected\">书名"
           "</option><option value=\"author\">作者</option></select>\n"
           "<input name=\"searchkey\" type=\"text\" class=\"text\" value=\"" +
           simHtmlEscape(keyword) +
           "\" />\n<input type=\"submit\" class=\"button\" name=\"Submit\" value=\" 搜 索 \" />\n"
           "</form>\n";
}

}  // namespace

SimArticleSite::SimArticleSite(Addresses addresses) : m_addresses(std::move(addresses)) {}

SimArticleSite::IndexLayout SimArticleSite::indexLayout(int bookId) {
    switch (bookId % 3) {
        case 1:
            return IndexLayout::OneVolumeRow;
        case 2:
            return IndexLayout::AcssMarker;
        default:
            return IndexLayout::TwoVolumeRows;
    }
}

std::string SimArticleSite::bookDirectory(const SimBook& book) const {
    return "http://" + m_addresses.mainHost + m_addresses.bookRoot +
           std::to_string(book.id / 1000) + "/" + std::to_string(book.id) + "/";
}

std::string SimArticleSite::bookUrl(const SimBook& book) const {
    return bookDirectory(book) + "index.html";
}

std::string SimArticleSite::chapterUrl(const SimBook& book, int key) const {
    return bookDirectory(book) + std::to_string(key) + ".html";
}

std::string SimArticleSite::bookPageUrl(const SimBook& book) const {
    return "http://" + m_addresses.mainHost + "/book/" + std::to_string(book.id) + ".html";
}

std::vector<std::string> SimArticleSite::otherCells(const SimBook&) const { return {}; }

SimResponse SimArticleSite::noticePage(const SimBook&) const { return errorPage(404); }

SimResponse SimArticleSite::serve(const SimRequest& request, const SimCatalogue& catalogue) const {
    const bool onSearchHost = request.host == m_addresses.searchHost;
    if (onSearchHost && request.path == SearchPath) return searchPage(request, catalogue);
    if (request.host != m_addresses.mainHost) {
        // The bare domain sends every other page to the www host.
        SimResponse moved = errorPage(301);
        moved.location = "http://" + m_addresses.mainHost + request.pathAndQuery();
        return moved;
    }
    std::optional<long> id = numberBetween(request.path, "/book/", ".html");
    std::optional<DirectoryPath> inDirectory;
    if (!id && request.path.compare(0, m_addresses.bookRoot.size(), m_addresses.bookRoot) == 0) {
        inDirectory = parseDirectoryPath(request.path.substr(m_addresses.bookRoot.size()));
        if (inDirectory) id = inDirectory->bookId;
    }
    std::optional<SimBook> book = id ? catalogue.book(static_cast<int>(*id)) : std::nullopt;
    if (!book || !book->carriedBy(name())) return errorPage(404);
    if (!inDirectory) return bookPage(*book);
    if (inDirectory->file == "index.html") return indexPage(*book, catalogue);
    std::optional<long> key = numberBetween(inDirectory->file, "", ".html");
    if (!key) return errorPage(404);
    if (*key == 0) return noticePage(*book);
    std::optional<SimIndexedChapter> chapter =
        catalogue.chapterByKey(book->id, static_cast<int>(*key));
    if (!chapter) return errorPage(404);
    return chapterPage(*book, *chapter);
}

SimResponse SimArticleSite::sitePage(const std::string& title, const std::string& meta,
                                     const std::string& body) const {
    const std::string home = "http://" + m_addresses.mainHost + "/";
    return htmlPage(
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
        "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n"
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\" />\n<title>" +
        title + "</title>\n" + meta + "<link rel=\"stylesheet\" type=\"text/css\" href=\"" + home +
        "themes/style.css\" />\n</head>\n<body>\n<div class=\"header\"><a href=\"" + home + "\">" +
        m_addresses.siteTitle + "</a> | <a href=\"" + home +
        "modules/article/toplist.php\">排行榜</a> | <a href=\"" + home +
        "modules/article/articlelist.php\">书库</a></div>\n" + body +
        "<div class=\"footer\">本站所有小说为转载作品，所有章节均由网友上传。<br />Copyright "
        "&copy; " +
        m_addresses.siteTitle + "</div>\n</body>\n</html>\n");
}

SimResponse SimArticleSite::searchPage(const SimRequest& request,
                                       const SimCatalogue& catalogue) const {
    auto value = [&request](const char* key) {
        return request.multipart ? request.fieldValue(key) : request.queryValue(key);
    };
    const std::string keyword = gbkToUtf8(value("searchkey"));
    const std::string type = value("searchtype");
    std::vector<SimBook> hits;
    if (type == "articlename" || type == "author")
        hits = catalogue.find(
            name(), type == "author" ? SimCatalogue::Field::Author : SimCatalogue::Field::Title,
            keyword);
    if (hits.size() != 1) return resultTable(keyword, hits, catalogue);
    SimResponse moved =
        sitePage("页面跳转", "",
                 "<p>找到一本书，正在转到 " + simHtmlEscape(hits[0].title) + " 的页面……</p>\n");
    moved.status = 302;
    moved.location = bookPageUrl(hits[0]);
    return moved;
}

SimResponse SimArticleSite::resultTable(const std::string& keyword,
                                        const std::vector<SimBook>& hits,
                                        const SimCatalogue& catalogue) const {
    std::string body = searchForm(keyword);
    if (hits.empty()) {
        body += "<div class=\"blocknote\">对不起，没有找到与“" + simHtmlEscape(keyword) +
                "”相关的文章！</div>\n";
        return sitePage("搜索结果 - " + m_addresses.siteTitle, "", body);
    }
    body +=
        "<table class=\"grid\" width=\"100%\" align=\"center\">\n<caption>搜索结果</caption>\n"
        "<tr align=\"center\">\n  <th width=\"20%\">文章名称</th>\n  <th width=\"40%\">最新章节"
        "</th>\n  <th width=\"15%\">作者</th>\n  <th width=\"9%\">字数</th>\n"
        "  <th width=\"10%\">更新</th>\n  <th width=\"6%\">状态</th>\n</tr>\n";
    for (const SimBook& book : hits) {
        const std::optional<SimIndexedChapter> last = catalogue.latestChapter(book.id);
        const std::string latest = last ? last->chapter.title : std::string("暂无章节");
        body += "<tr>\n  <td class=\"odd\"><a href=\"" + bookPageUrl(book) + "\">" +
                simHtmlEscape(book.title) + "</a></td>\n  <td class=\"even\"><a href=\"" +
                bookUrl(book) + "\" target=\"_blank\"> " + simHtmlEscape(latest) +
                "</a></td>\n  <td class=\"odd\">" + simHtmlEscape(book.author) +
                "</td>\n  <td class=\"even\">" + sizeText(book) +
                "</td>\n  <td class=\"odd\" align=\"center\">" + dateOf(book.chapterCount) +
                "</td>\n  <td class=\"even\" align=\"center\">连载中</td>\n</tr>\n";
    }
    body += "</table>\n<div class=\"pages\">共 " + std::to_string(hits.size()) + " 条结果</div>\n";
    return sitePage("搜索结果 - " + m_addresses.siteTitle, "", body);
}

SimResponse SimArticleSite::bookPage(const SimBook& book) const {
    const std::string nbsp5 = "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp; ";
    std::string body =
        "<div class=\"block\">\n<h1>" + simHtmlEscape(book.title) +
        "</h1>\n<table class=\"grid\" width=\"100%\">\n<tr>\n  <td width=\"25%\">类" + nbsp5 +
        "别：玄幻魔法</td>\n  <td width=\"25%\">作" + nbsp5 + "者：" + simHtmlEscape(book.author) +
        "</td>\n  <td width=\"25%\">管 理 员：admin</td>\n" + "  <td width=\"25%\">全文长度：" +
        sizeText(book) + "</td>\n</tr>\n<tr>\n  <td width=\"25%\">最后更新：" +
        dateOf(book.chapterCount) +
        "</td>\n  <td width=\"25%\">文章状态：连载中</td>\n  <td width=\"25%\">授权级别：暂未授权"
        "</td>\n  <td width=\"25%\">总点击数：" +
        std::to_string(book.chapterCount * 317) + "</td>\n</tr>\n</table>\n" +
        "<div class=\"intro\">" + simHtmlEscape(book.title) + "，" + m_addresses.siteTitle +
        "为您提供最新章节。</div>\n<div class=\"btnlinks\"><a href=\"" + bookUrl(book) +
        "\">点击阅读</a></div>\n</div>\n";
    return sitePage(simHtmlEscape(book.title) + " - " + m_addresses.siteTitle, bookPageMeta(book),
                    body);
}

SimResponse SimArticleSite::indexPage(const SimBook& book, const SimCatalogue& catalogue) const {
    const IndexLayout layout = indexLayout(book.id);
    const std::vector<SimIndexedChapter> index = catalogue.index(book.id);
    const int count = static_cast<int>(index.size());
    auto cellOf = [&](int n) {
        const SimIndexedChapter& entry = index[static_cast<size_t>(n - 1)];
        return chapterLink(entry.key, entry.chapter);
    };
    std::string rows;
    if (layout != IndexLayout::OneVolumeRow) {
        rows += headingRow("vcss", simHtmlEscape(book.title) + " 最新章节");
        std::vector<std::string> latest;
        for (int n = count; n >= 1 && n > count - LatestChapters; --n) latest.push_back(cellOf(n));
        rows += cellRows(latest);
    }
    const char* volumeClass = layout == IndexLayout::AcssMarker ? "acss" : "vcss";
    const int perVolume =
        layout == IndexLayout::OneVolumeRow ? std::max(1, count) : ChaptersPerVolume;
    int volume = 0;
    for (int first = 1; first <= std::max(1, count); first += perVolume) {
        ++volume;
        rows += headingRow(volumeClass, layout == IndexLayout::OneVolumeRow
                                            ? std::string("正文")
                                            : "第" + std::to_string(volume) + "卷");
        std::vector<std::string> cells =
            volume == 1 ? otherCells(book) : std::vector<std::string>();
        for (int n = first; n < first + perVolume && n <= count; ++n) cells.push_back(cellOf(n));
        rows += cellRows(cells);
    }
    std::string body =
        "<div class=\"title\"><h1>" + simHtmlEscape(book.title) + "</h1>作者：" +
        simHtmlEscape(book.author) +
        "</div>\n<table cellspacing=\"1\" cellpadding=\"0\" bgcolor=\"#E4E4E4\" id=\"at\">\n" +
        rows + "</table>\n<div class=\"pagelink\"><a href=\"" + bookPageUrl(book) +
        "\"><span class=\"btn\">返回书页</span></a> <a href=\"http://" + m_addresses.mainHost +
        "/\">返回首页</a></div>\n";
    return sitePage(simHtmlEscape(book.title) + "最新章节列表 - " + m_addresses.siteTitle, "",
                    body);
}

SimResponse SimArticleSite::chapterPage(const SimBook& book, const SimIndexedChapter& entry) const {
    const SimChapter& chapter = entry.chapter;
    std::string nav = "<div class=\"pagelink\">";
    if (entry.previousKey)
        nav += "<a href=\"" + std::to_string(entry.previousKey) + ".html\">上一页</a> ";
    nav += "<a href=\"index.html\">返回目录</a>";
    if (entry.nextKey) nav += " <a href=\"" + std::to_string(entry.nextKey) + ".html\">下一页</a>";
    nav += "</div>\n";
    std::string body =
        "<div id=\"title\">" + chapter.title + "</div>\n" + chapterBlock(entry.key, chapter) + nav;
    return sitePage(
        chapter.title + " - " + simHtmlEscape(book.title) + " - " + m_addresses.siteTitle, "",
        body);
}
