#include "sources/sourcepagereader.h"

#include <cctype>
#include <strings.h>

#include "rules/htmldocument.h"
#include "rules/pagetext.h"
#include "rules/sourceurl.h"
#include "sources/booksource.h"
#include "text/gbk.h"
#include "text/utf8text.h"

namespace {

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

// Kinds as the readers' app shows them: each value the rule gives, joined
// by commas ("武侠仙侠,连载").
std::string kindsOf(const SourceRule& rule, const RuleValue& content, RuleScope& scope) {
    std::string out;
    for (const std::string& value : rule.strings(content, scope)) {
        const std::string kind = oneLine(value);
        if (!kind.empty()) out += (out.empty() ? "" : ",") + kind;
    }
    return out;
}

}  // namespace

SourcePageReader::SourcePageReader(std::shared_ptr<const BookSource> source)
    : m_source(std::move(source)) {}

std::string SourcePageReader::traced(const char* field, std::string value, bool first) const {
    if (m_trace && first) m_trace(field, value);
    return value;
}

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
    if (!bookPage) hits = readList(page, scope, m_source->rules().searchList());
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

std::vector<SourceHit> SourcePageReader::readExplorePage(const SourcePage& page,
                                                         RuleScope& scope) const {
    scope.baseUrl = page.url;
    return readList(page, scope, m_source->rules().exploreList());
}

std::vector<SourceHit> SourcePageReader::readList(const SourcePage& page, RuleScope& scope,
                                                  const BookListRules& r) const {
    std::vector<SourceHit> hits;
    if (r.bookList->empty()) return hits;
    const std::vector<RuleValue> items = r.bookList->list(RuleValue::text(page.text), scope);
    traced("bookList", std::to_string(items.size()));
    for (const RuleValue& item : items) {
        const bool first = &item == &items.front();
        SourceHit hit;
        hit.name = traced("name", oneLine(r.name->string(item, scope)), first);
        hit.bookUrl = traced("bookUrl", link(*r.bookUrl, item, page, scope), first);
        if (hit.name.empty() || hit.bookUrl.empty()) continue;
        hit.author = traced("author", oneLine(r.author->string(item, scope)), first);
        hit.wordCount = traced("wordCount", oneLine(r.wordCount->string(item, scope)), first);
        hit.kind = traced("kind", kindsOf(*r.kind, item, scope), first);
        hit.lastChapter = traced("lastChapter", oneLine(r.lastChapter->string(item, scope)), first);
        hit.coverUrl = traced("coverUrl", link(*r.coverUrl, item, page, scope), first);
        hit.intro = traced("intro", r.intro->string(item, scope), first);
        hits.push_back(hit);
    }
    return hits;
}

SourceBookInfo SourcePageReader::readBookInfo(const SourcePage& page, RuleScope& scope) const {
    const SourceRules& r = m_source->rules();
    scope.baseUrl = page.url;
    RuleValue content = RuleValue::text(page.text);
    if (!r.infoInit.empty()) {
        // The first thing init selects (or what its script gives) is what
        // the other rules read.
        if (std::optional<RuleValue> init = r.infoInit.element(content, scope)) content = *init;
    }
    SourceBookInfo info;
    info.name = traced("name", oneLine(r.infoName.string(content, scope)));
    info.author = traced("author", oneLine(r.infoAuthor.string(content, scope)));
    info.tocUrl = link(r.infoTocUrl, content, page, scope);
    if (info.tocUrl.empty()) info.tocUrl = page.url;
    traced("tocUrl", info.tocUrl);
    info.wordCount = traced("wordCount", oneLine(r.infoWordCount.string(content, scope)));
    info.coverUrl = traced("coverUrl", link(r.infoCoverUrl, content, page, scope));
    info.intro = traced("intro", r.infoIntro.string(content, scope));
    info.kind = traced("kind", kindsOf(r.infoKind, content, scope));
    return info;
}

SourceTocPage SourcePageReader::readTocPage(const SourcePage& page, RuleScope& scope) const {
    const SourceRules& r = m_source->rules();
    scope.baseUrl = page.url;
    RuleValue content = RuleValue::text(page.text);
    SourceTocPage toc;
    const std::vector<RuleValue> items = r.chapterList.list(content, scope);
    traced("chapterList", std::to_string(items.size()));
    for (const RuleValue& item : items) {
        const bool first = &item == &items.front();
        if (!r.isVolume.empty() && isTrue(r.isVolume.string(item, scope))) continue;
        SourceChapter chapter;
        chapter.title = traced("chapterName", oneLine(r.chapterName.string(item, scope)), first);
        chapter.link = traced("chapterUrl", link(r.chapterUrl, item, page, scope), first);
        if (chapter.title.empty() || chapter.link.empty()) continue;
        toc.chapters.push_back(chapter);
    }
    for (const std::string& next : r.nextTocUrl.strings(content, scope)) {
        traced("nextTocUrl", next);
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
    result.text = traced(
        "content", r.replaceRegex.replaceIn(htmlToText(r.content.string(content, scope)), scope));
    for (const std::string& next : r.nextContentUrl.strings(content, scope)) {
        traced("nextContentUrl", next);
        try {
            std::string absolute = SourceUrl(oneLine(next)).absolute(page.url);
            if (!absolute.empty()) result.nextLinks.push_back(absolute);
        } catch (const RuleError&) {
        }
    }
    return result;
}
