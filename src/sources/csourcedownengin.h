#pragma once

#include <memory>
#include <string>

#include "sites/cdownengin.h"

class BookSource;
struct HttpResponse;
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
    BookVariables bookVariables() const override { return m_variables; }
    void setBookVariables(const BookVariables& variables) override { m_variables = variables; }
    bool describeBook(CURL* handle, const wxString& bookUrl, BookDescription& description) override;
    // The source's headers go with it, and the address's own options.
    HttpRequest coverRequest(const std::string& address) const override;

    // The stored form of a chapter's text: each line in GBK, followed by
    // CR LF, empty lines left out.
    static std::string storedChapterText(const std::string& utf8Text);

private:
    // Fetches a link ("URL" or "URL,{options}"); an HTTP error status fails
    // like a broken connection (the integer 1).
    SourcePage fetchLink(CURL* handle, const std::string& link) const;

    // Keeps what a book page said of the book, for describeBook.
    void noteDescription(const std::string& bookUrl, const SourceBookInfo& info);

    std::shared_ptr<const BookSource> m_source;
    BookVariables m_variables;
    // The book page read last: its address and what it said.
    std::string m_describedUrl;
    BookDescription m_description;
};
