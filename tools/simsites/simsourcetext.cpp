#include "simsites/simsourcetext.h"

#include <cctype>
#include <cstdint>
#include <iterator>

#include "text/utf8text.h"

namespace {

const std::string NoBreakSpace = "\xC2\xA0";
const std::string IdeographicSpace = "\xE3\x80\x80";

bool isBreakTag(const std::string& html, size_t open, size_t close) {
    size_t i = open + 1;
    if (i < close && html[i] == '/') ++i;
    std::string name;
    while (i < close && std::isalpha(static_cast<unsigned char>(html[i])))
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(html[i++])));
    return name == "br" || name == "p";
}

// The text an entity name ("nbsp", "#39", "#x1F600") stands for; empty when
// it is none of those this module decodes.
std::string entityText(const std::string& name) {
    if (name == "nbsp") return " ";
    if (name == "quot") return "\"";
    if (name == "amp") return "&";
    if (name == "lt") return "<";
    if (name == "gt") return ">";
    if (name == "apos") return "'";
    if (name.size() < 2 || name[0] != '#') return std::string();
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string digits = name.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 7) return std::string();
    uint32_t code = 0;
    for (char c : digits) {
        if (!(hex ? std::isxdigit(static_cast<unsigned char>(c))
                  : std::isdigit(static_cast<unsigned char>(c))))
            return std::string();
        code = code * (hex ? 16 : 10) +
               static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                         ? c - '0'
                                         : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::string();
    std::string out;
    appendUtf8(out, code == 0xA0 ? ' ' : code);
    return out;
}

bool startsWith(const std::string& text, size_t at, const std::string& prefix) {
    return text.compare(at, prefix.size(), prefix) == 0;
}

std::string trimmed(const std::string& text) {
    size_t begin = 0, end = text.size();
    for (;;) {
        if (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
            ++begin;
        else if (startsWith(text, begin, IdeographicSpace) &&
                 begin + IdeographicSpace.size() <= end)
            begin += IdeographicSpace.size();
        else
            break;
    }
    for (;;) {
        if (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
            --end;
        else if (end >= begin + IdeographicSpace.size() &&
                 startsWith(text, end - IdeographicSpace.size(), IdeographicSpace))
            end -= IdeographicSpace.size();
        else
            break;
    }
    return text.substr(begin, end - begin);
}

}  // namespace

std::vector<std::string> simParagraphs(const std::string& chapterHtml) {
    std::vector<std::string> paragraphs;
    std::string current;
    auto cut = [&] {
        if (!simParagraphText(current).empty()) paragraphs.push_back(current);
        current.clear();
    };
    for (size_t i = 0; i < chapterHtml.size(); ++i) {
        const char c = chapterHtml[i];
        if (c == '\n' || c == '\r') {
            cut();
            continue;
        }
        if (c == '<') {
            size_t close = chapterHtml.find('>', i);
            if (close != std::string::npos && isBreakTag(chapterHtml, i, close)) {
                cut();
                i = close;
                continue;
            }
        }
        current += c;
    }
    cut();
    return paragraphs;
}

std::string simParagraphText(const std::string& fragment) {
    std::string text;
    for (size_t i = 0; i < fragment.size(); ++i) {
        const char c = fragment[i];
        if (c == '<') {
            size_t close = fragment.find('>', i);
            if (close != std::string::npos) {
                i = close;
                continue;
            }
        }
        if (c == '&') {
            size_t semicolon = fragment.find(';', i);
            if (semicolon != std::string::npos && semicolon - i <= 10) {
                std::string decoded = entityText(fragment.substr(i + 1, semicolon - i - 1));
                if (!decoded.empty()) {
                    text += decoded;
                    i = semicolon;
                    continue;
                }
            }
        }
        if (startsWith(fragment, i, NoBreakSpace)) {
            text += ' ';
            ++i;
            continue;
        }
        text += c;
    }
    return trimmed(text);
}

std::vector<SimBook> simFindTitleOrAuthor(const SimCatalogue& catalogue, const std::string& site,
                                          const std::string& keyword) {
    std::vector<SimBook> hits;
    if (keyword.empty()) return hits;
    for (const SimBook& book : catalogue.books())
        if (book.carriedBy(site) && (book.title.find(keyword) != std::string::npos ||
                                     book.author.find(keyword) != std::string::npos))
            hits.push_back(book);
    return hits;
}

std::string simWordCount(const SimBook& book) {
    return (book.size.empty() ? "0" : book.size) + "字";
}

std::string simBookCategory(const SimBook& book) {
    static const char* const Categories[] = {"玄幻奇幻", "武侠仙侠", "都市言情", "历史军事",
                                             "科幻灵异"};
    return Categories[static_cast<unsigned>(book.id) % std::size(Categories)];
}

std::string simLatestChapterTitle(const SimBook& book, const SimCatalogue& catalogue) {
    const std::optional<SimIndexedChapter> last = catalogue.latestChapter(book.id);
    return last ? last->chapter.title : std::string("暂无章节");
}
