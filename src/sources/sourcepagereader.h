#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rules/pagetext.h"
#include "rules/sourcerule.h"

class BookSource;
struct BookListRules;

// A page of a book source's site: its text in UTF-8 and the address it came
// from (after redirects), which relative links resolve against.
struct SourcePage {
    std::string text;
    std::string url;
};

// One search hit, UTF-8.
struct SourceHit {
    std::string name, author, bookUrl, wordCount, kind, lastChapter, coverUrl, intro;
};

// What a book's page says of it, UTF-8. tocUrl is the book page itself when
// the source gives no other.
struct SourceBookInfo {
    std::string name, author, tocUrl, wordCount, coverUrl, intro, kind;
};

struct SourceChapter {
    std::string title;  // UTF-8
    std::string link;   // absolute, with its options ("URL,{…}") when it has any
};

struct SourceTocPage {
    std::vector<SourceChapter> chapters;
    std::vector<std::string> nextLinks;  // further index pages, in order
};

struct SourceContentPage {
    std::string text;                    // plain text, lines joined by "\n"
    std::vector<std::string> nextLinks;  // the chapter's further pages
};

// How a book source's rules read its pages: page in, records out; no
// network. Each call takes the scope that @put and @get share for one
// search or one book. A rule's failure to find anything gives empty fields.
class SourcePageReader {
public:
    explicit SourcePageReader(std::shared_ptr<const BookSource> source);

    // Told what each rule gave (the field's name, its value), for a source's
    // test: every field of a page, of a list's first item.
    using Trace = std::function<void(const std::string& field, const std::string& value)>;
    void traceWith(Trace trace) { m_trace = std::move(trace); }

    // The hits of a search page. A page that is one of the source's book
    // pages (bookUrlPattern), or a page with no list when the source names
    // no such pattern, is read as the one book it shows.
    std::vector<SourceHit> readSearchPage(const SourcePage& page, RuleScope& scope) const;
    // The books of a discovery page (ruleExplore, else ruleSearch).
    std::vector<SourceHit> readExplorePage(const SourcePage& page, RuleScope& scope) const;
    SourceBookInfo readBookInfo(const SourcePage& page, RuleScope& scope) const;
    // The chapters of one index page; volume rows and rows without a name
    // or link are left out.
    SourceTocPage readTocPage(const SourcePage& page, RuleScope& scope) const;
    SourceContentPage readContentPage(const SourcePage& page, RuleScope& scope) const;

private:
    std::vector<SourceHit> readList(const SourcePage& page, RuleScope& scope,
                                    const BookListRules& rules) const;
    std::string link(const SourceRule& rule, const RuleValue& content, const SourcePage& page,
                     RuleScope& scope) const;

    std::string traced(const char* field, std::string value, bool first = true) const;

    std::shared_ptr<const BookSource> m_source;
    Trace m_trace;
};
