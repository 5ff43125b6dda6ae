#pragma once

#include <memory>
#include <string>

#include "sites/cdownengin.h"

class BookSource;
struct HttpResponse;
struct RuleScope;
struct SourceBookInfo;
struct SourcePage;

// Reads a book of a book source's site: its page, its (possibly paged)
// chapter index, and chapters that may run over several pages. Owned by
// the task attempt that made it; keeps the values the rules store for the
// book (@put) while it lives.
class CSourceDownEngin : public CDownEngin {
public:
    explicit CSourceDownEngin(std::shared_ptr<const BookSource> source);

    // Index pages followed (each once) and a chapter's pages joined, at most.
    static constexpr int MaxIndexPages = 500;
    static constexpr int MaxChapterPages = 50;

    ChapterList* getChapterList(CURL* handle, const wxString& bookUrl) override;
    // What the book's page says of the book (its name, author, word count),
    // for adding a book known only by its address. Fails like a chapter.
    SourceBookInfo readBookInfo(CURL* handle, const wxString& bookUrl);
    std::string getChapterText(CURL* handle, const wxString& url) override;
    std::string getChapterText(CURL* handle, const wxString& url,
                               const wxString& nextChapterUrl) override;
    std::string getChapterText(CURL* handle, const wxString& url, const wxString& nextChapterUrl,
                               const ChapterInfo& chapter) override;
    void setBookFields(const std::map<std::string, std::string>& fields) override;
    BookVariables bookVariables() const override { return m_variables; }
    void setBookVariables(const BookVariables& variables) override { m_variables = variables; }
    bool describeBook(CURL* handle, const wxString& bookUrl, BookDescription& description) override;
    // The source's headers go with it, and the address's own options.
    HttpRequest coverRequest(const std::string& address) const override;

    // The stored form of a chapter's text: each line in GBK, followed by
    // CR LF, empty lines left out.
    static std::string storedChapterText(const std::string& utf8Text);

    // Fetches a link of the source ("URL" or "URL,{options}", or an address
    // a script computes) as every page of it is fetched; an HTTP error
    // status fails like a broken connection (the integer 1). `sent`, when
    // given, gets the request.
    static SourcePage fetchPage(CURL* handle, const BookSource& source, const std::string& link,
                                RuleScope& scope, HttpRequest* sent = nullptr);
    // The page a response of the source brings, decoded from `charset` (or
    // what the response says), after the source's loginCheckJs has read it
    // (it may log in anew and ask again, on `handle` or, when null, on a
    // handle of its own); an HTTP error status then fails (the integer 1).
    static SourcePage readResponse(CURL* handle, const BookSource& source,
                                   const HttpRequest& request, const HttpResponse& response,
                                   const std::string& charset, RuleScope& scope);

private:
    SourcePage fetchLink(CURL* handle, const std::string& link, RuleScope& scope) const;
    // A scope for reading this book: the source's scripts, the values kept
    // for the book, what is known of the book.
    RuleScope newScope() const;
    // Keeps what the scope learnt for the book; a script's failure is noted
    // in the log and fails the page (the integer 1).
    template <typename Read>
    auto reading(Read read) -> decltype(read());
    ChapterList* readChapterList(CURL* handle, const wxString& bookUrl);
    std::string readChapterText(CURL* handle, const wxString& url,
                                const wxString& nextChapterUrl, const ChapterInfo& chapter);

    // Keeps what a book page said of the book, for describeBook.
    void noteDescription(const std::string& bookUrl, const SourceBookInfo& info);

    std::shared_ptr<const BookSource> m_source;
    BookVariables m_variables;
    // What scripts see of the book (`book`): the task's fields, then what
    // the book's page said.
    std::map<std::string, std::string> m_book;
    // The book page read last: its address and what it said.
    std::string m_describedUrl;
    BookDescription m_description;
};
