#include "sources/sourcepagereader.h"

#include <cctype>
#include <strings.h>

#include "rules/htmldocument.h"
#include "rules/sourceurl.h"
#include "sources/booksource.h"
#include "text/gbk.h"

namespace {

// The first 4 KiB hold a page's <meta> charset if it has one.
constexpr size_t MetaWindow = 4096;

std::string asciiLower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The value after "charset=" in a header or a meta tag.
std::string charsetIn(const std::string& text) {
    std::string lower = asciiLower(text);
    size_t at = lower.find("charset=");
    if (at == std::string::npos) return std::string();
    size_t start = at + 8;
    while (start < lower.size() && (lower[start] == '"' || lower[start] == '\'' || lower[start] == ' '))
        ++start;
    size_t end = start;
    while (end < lower.size() && (std::isalnum(static_cast<unsigned char>(lower[end])) ||
                                  lower[end] == '-' || lower[end] == '_'))
        ++end;
    return lower.substr(start, end - start);
}

bool isGbkName(const std::string& charset) {
    std::string c = asciiLower(charset);
    return c == "gbk" || c == "gb2312" || c == "gb18030" || c == "x-gbk" || c == "cp936";
}

// Blanks and line ends inside a name or an author become one space.
std::string oneLine(const std::string& text) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

bool isTrue(const std::string& text) {
    std::string t = asciiLower(oneLine(text));
    return !t.empty() && t != "false" && t != "0" && t != "null";
}

}  // namespace

std::string decodeSourcePage(const std::string& bytes, const std::string& charsetOption,
                             const std::string& contentType) {
    std::string charset = charsetOption;
    if (charset.empty()) charset = charsetIn(contentType);
    if (charset.empty()) {
        std::string head = bytes.substr(0, MetaWindow);
        size_t meta = asciiLower(head).find("<meta");
        while (meta != std::string::npos && charset.empty()) {
            size_t end = head.find('>', meta);
            charset = charsetIn(head.substr(meta, end == std::string::npos ? std::string::npos
                                                                           : end - meta));
            meta = asciiLower(head).find("<meta", meta + 5);
        }
    }
    if (isGbkName(charset)) return gbkToUtf8(bytes);
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return bytes.substr(3);
    return bytes;
}

SourcePageReader::SourcePageReader(std::shared_ptr<const BookSource> source)
    : m_source(std::move(source)) {}

std::string SourcePageReader::link(const SourceRule& rule, const RuleValue& content,
                                   const SourcePage& page, RuleScope& scope) const {
    std::string text = oneLine(rule.string(content, scope));
    if (text.empty()) return std::string();
    try {
        return SourceUrl(text).absolute(page.url);
    } catch (const RuleError&) {
        return std::string();
    }
}

std::vector<SourceHit> SourcePageReader::readSearchPage(const SourcePage& page,
                                                        RuleScope& scope) const {
    scope.baseUrl = page.url;
    bool bookPage = m_source->isBookUrl(page.url);
    std::vector<SourceHit> hits;
    if (!bookPage) hits = readList(page, scope);
    if (bookPage || (hits.empty() && !m_source->hasBookUrlPattern())) {
        SourceBookInfo info = readBookInfo(page, scope);
        if (!info.name.empty()) {
            SourceHit hit;
            hit.name = info.name;
            hit.author = info.author;
            hit.bookUrl = page.url;
            hit.wordCount = info.wordCount;
            hit.kind = info.kind;
            hit.coverUrl = info.coverUrl;
            hit.intro = info.intro;
            hits.push_back(hit);
        }
    }
    return hits;
}

std::vector<SourceHit> SourcePageReader::readList(const SourcePage& page, RuleScope& scope) const {
    const SourceRules& r = m_source->rules();
    std::vector<SourceHit> hits;
    if (r.bookList.empty()) return hits;
    for (const RuleValue& item : r.bookList.list(RuleValue::text(page.text), scope)) {
        SourceHit hit;
        hit.name = oneLine(r.name.string(item, scope));
        hit.bookUrl = link(r.bookUrl, item, page, scope);
        if (hit.name.empty() || hit.bookUrl.empty()) continue;
        hit.author = oneLine(r.author.string(item, scope));
        hit.wordCount = oneLine(r.wordCount.string(item, scope));
        hit.kind = oneLine(r.kind.string(item, scope));
        hit.lastChapter = oneLine(r.lastChapter.string(item, scope));
        hit.coverUrl = link(r.coverUrl, item, page, scope);
        hit.intro = r.intro.string(item, scope);
        hits.push_back(hit);
    }
    return hits;
}

SourceBookInfo SourcePageReader::readBookInfo(const SourcePage& page, RuleScope& scope) const {
    const SourceRules& r = m_source->rules();
    scope.baseUrl = page.url;
    RuleValue content = RuleValue::text(page.text);
    if (!r.infoInit.empty()) {
        // The first thing init selects is what the other rules read.
        std::vector<RuleValue> init = r.infoInit.list(content, scope);
        if (!init.empty()) content = init.front();
    }
    SourceBookInfo info;
    info.name = oneLine(r.infoName.string(content, scope));
    info.author = oneLine(r.infoAuthor.string(content, scope));
    info.tocUrl = link(r.infoTocUrl, content, page, scope);
    if (info.tocUrl.empty()) info.tocUrl = page.url;
    info.wordCount = oneLine(r.infoWordCount.string(content, scope));
    info.coverUrl = link(r.infoCoverUrl, content, page, scope);
    info.intro = r.infoIntro.string(content, scope);
    info.kind = oneLine(r.infoKind.string(content, scope));
    return info;
}

SourceTocPage SourcePageReader::readTocPage(const SourcePage& page, RuleScope& scope) const {
    const SourceRules& r = m_source->rules();
    scope.baseUrl = page.url;
    RuleValue content = RuleValue::text(page.text);
    SourceTocPage toc;
    for (const RuleValue& item : r.chapterList.list(content, scope)) {
        if (!r.isVolume.empty() && isTrue(r.isVolume.string(item, scope))) continue;
        SourceChapter chapter;
        chapter.title = oneLine(r.chapterName.string(item, scope));
        chapter.link = link(r.chapterUrl, item, page, scope);
        if (chapter.title.empty() || chapter.link.empty()) continue;
        toc.chapters.push_back(chapter);
    }
    for (const std::string& next : r.nextTocUrl.strings(content, scope)) {
        try {
            std::string absolute = SourceUrl(oneLine(next)).absolute(page.url);
            if (!absolute.empty()) toc.nextLinks.push_back(absolute);
        } catch (const RuleError&) {
        }
    }
    return toc;
}

SourceContentPage SourcePageReader::readContentPage(const SourcePage& page,
                                                    RuleScope& scope) const {
    const SourceRules& r = m_source->rules();
    scope.baseUrl = page.url;
    RuleValue content = RuleValue::text(page.text);
    SourceContentPage result;
    result.text = r.replaceRegex.replaceIn(htmlToText(r.content.string(content, scope)));
    for (const std::string& next : r.nextContentUrl.strings(content, scope)) {
        try {
            std::string absolute = SourceUrl(oneLine(next)).absolute(page.url);
            if (!absolute.empty()) result.nextLinks.push_back(absolute);
        } catch (const RuleError&) {
        }
    }
    return result;
}
