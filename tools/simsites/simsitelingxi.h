#pragma once

#include <memory>

#include "simsites/simlogins.h"
#include "simsites/simsite.h"

// 灵犀书院, a JSON API whose chapters only a logged-in reader gets, reached
// through a book source that logs in by script
// (tests/data/booksources/lingxi.json: loginUrl, loginUi, loginCheckJs).
// Logging in gives a token that chapter requests bring in the header
// "Authorization: Bearer TOKEN". A token is good for TokenLifetime chapters;
// then, or at once after SimSites::expireLogins(), the site refuses it as
// expired until the reader logs in again. Answers are JSON (UTF-8)
// {"code":0,"msg":...,"data":...}, status 200 unless said otherwise. Its
// addresses, all on ApiHost:
//   POST /api/user/login       the login: the fields username and password
//       as an application/x-www-form-urlencoded body, or as a JSON object
//       when the Content-Type says application/json. data {token,
//       tokenType:"Bearer", nickname} for UserName and Password; else
//       {"code":1001,"msg":"用户名或密码错误","data":null}, or code 1000
//       (请输入账号和密码) when a field is missing; another method gets 405
//   /api/search?keyword=KW&page=P
//       books whose title or author contains KW (percent-escaped UTF-8),
//       SearchPageSize a page from page 1: data {total, page, list[] of
//       {bookId, bookName, author, cover, category, wordCount, intro,
//       lastChapter}}; past the last page the list is empty
//   /api/book/detail?bookId=ID        the book (a hit's book URL): data
//       {bookId, bookName, author, cover, category, status, wordCount,
//       intro, lastChapter, chapterCount}
//   /api/book/catalog?bookId=ID       the whole index: data {bookId, total,
//       list[] of {chapterId, bookId, title}} (chapterId see chapterIdOf)
//   /api/chapter/content?bookId=ID&chapterId=C   the chapter: data
//       {chapterId, title, content}, content the paragraphs' plain text with
//       "\n" between them. Without a token, or with one the site never gave:
//       {"code":401,"msg":"请先登录","data":null}; with an expired one:
//       {"code":401,"msg":"登录已过期，请重新登录","data":null}. An unknown
//       chapter answers 404 before the login is looked at.
//   /cover/<id>.<ext>                 the book's cover (simcovers.h)
// The search, the book and the index need no login. Paid chapters are
// served like the others.
class SimSiteLingxi : public SimSite {
public:
    static constexpr const char* ApiHost = "api.lingxi.test";
    static constexpr const char* UserName = "reader";
    static constexpr const char* Password = "secret-pass";
    static constexpr int TokenLifetime = 20;
    static constexpr int SearchPageSize = 10;

    // The chapterId the API gives the chapter with this key.
    static long chapterIdOf(int key);

    SimSiteLingxi();

    std::string name() const override { return "lingxi"; }
    std::vector<std::string> hosts() const override { return {ApiHost}; }
    SimEncoding encoding() const override { return SimEncoding::Utf8; }
    std::string bookUrl(const SimBook& book) const override;
    std::string chapterUrl(const SimBook& book, int key) const override;
    SimResponse serve(const SimRequest& request, const SimCatalogue& catalogue) const override;
    void expireLogins() override;
    // JSON, as every answer of the API.
    SimResponse wrongLayoutPage() const override;
    SimResponse errorPage(int status) const override;
    SimResponse throttlePage() const override;

private:
    SimResponse login(const SimRequest& request) const;
    SimResponse search(const SimRequest& request, const SimCatalogue& catalogue) const;
    SimResponse detail(const SimBook& book, const SimCatalogue& catalogue) const;
    SimResponse catalog(const SimBook& book, const SimCatalogue& catalogue) const;
    SimResponse content(const SimRequest& request, const SimBook& book,
                        const SimCatalogue& catalogue) const;

    // The tokens given out; the one state of the site, guarded by itself.
    mutable SimLogins m_logins;
};

std::unique_ptr<SimSite> makeSimSiteLingxi();
