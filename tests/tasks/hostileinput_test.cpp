// Pages that try to make a download read local files, write outside its
// folders, or choke it. Each book goes the window's way — a search hit (or a
// catalogue hit), the task list, a worker — and must either become the book
// that the naming and text rules give, or end as a network error; nothing
// may be written anywhere but the books folder and the data folder.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <boost/regex.hpp>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "sites/c17kengin.h"
#include "sites/cengin.h"
#include "sites/csearchengin.h"
#include "sites/cyisoureaderengin.h"
#include "store/zipreader.h"
#include "support/sitetest.h"
#include "support/tasklistsession.h"
#include "support/zipreading.h"
#include "text/gbk.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Text that only a local file holds: a page planted outside every folder the
// program may read from the network. Seeing it in a written file means a
// file:// address was followed.
const char* const LocalSecret = "LOCAL-FILE-SECRET-7731";

// A file of the user's that happens to lie in the books folder.
const char* const UserFileName = "用户笔记.txt";
const char* const UserFileText = "the user's own notes\n";

// Calls visit(relative path, bytes) for every folder and regular file under
// root (folders end in '/' and have no bytes), leaving out the top-level
// folders named in `skipped`. One file is read at a time.
void visitTree(const std::string& root, const std::set<std::string>& skipped,
               const std::function<void(const std::string&, const std::string&)>& visit) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path relative = it->path().lexically_relative(root);
        const bool folder = it->is_directory();
        if (skipped.count(relative.begin()->string())) {
            if (folder) it.disable_recursion_pending();
            continue;
        }
        visit(relative.string() + (folder ? "/" : ""),
              it->is_regular_file() ? Sandbox::readFile(it->path().string()) : std::string());
    }
}

using FileTree = std::map<std::string, std::string>;

FileTree treeUnder(const std::string& root, const std::set<std::string>& skipped) {
    FileTree tree;
    visitTree(root, skipped,
              [&tree](const std::string& path, const std::string& bytes) { tree[path] = bytes; });
    return tree;
}

// The first line of the system's account list: text that would show up in
// a book if a download ever read /etc/passwd. Empty where there is none.
std::string passwdLine() {
    std::string text = Sandbox::readFile("/etc/passwd");
    return text.substr(0, text.find('\n'));
}

// Whether bytes is `unit` repeated `count` times from `at` to its end;
// checks a large book without building a copy of it.
bool isRepetition(const std::string& bytes, size_t at, const std::string& unit, size_t count) {
    if (bytes.size() < at || bytes.size() - at != unit.size() * count) return false;
    for (size_t k = 0; k < count; ++k, at += unit.size())
        if (bytes.compare(at, unit.size(), unit) != 0) return false;
    return true;
}

// A copy of text with every "from" replaced by "to"; at least one must be
// there. Index pages may list a chapter twice (a list of the latest ones).
std::string replacedEverywhere(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << "the text lacks the part to replace";
    for (; at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The names of the program's own files in the data folder: the task index,
// the settings, task files and chapter files.
bool isDataFileName(const std::string& name) {
    static const boost::regex own(
        R"(TMF\.cfg|TMF\.ini|TMF\.lock|sources\.json|[0-9]{5}\.(cfg|zip|source)|[0-9]{5}-[0-9]{4}\.txt)");
    return boost::regex_match(name, own);
}

// What a search for the books of the bad-bytes tests types.
const char* const BadKeyword = "坏字";

enum class PageKind {
    Search,   // the search result for BadKeyword (Yisou and 17k)
    Index,    // the book's chapter index
    Chapter,  // the book's first chapter
};

// A piece of one of a book's pages replaced by other bytes.
struct PageEdit {
    PageKind page;
    std::string from;  // UTF-8: the piece, as the page has it in its own encoding
    std::string to;    // the raw bytes served instead
};

class HostileInputTest : public TaskListSession {
protected:
    // No generated books: each test adds the few it needs.
    HostileInputTest() : TaskListSession(SimCatalogueOptions{3, 0, 0}) {}

    void SetUp() override {
        TaskListSession::SetUp();
        // Without a proxy an ftp address would fail at name lookup whether
        // or not the program allowed it; through the simulated sites it
        // shows in their request log.
        setenv("ftp_proxy", sites.proxyUrl().c_str(), 1);
        fs::create_directories(sentinelFolder());
        writeFile(sentinelFolder() + "/keep.txt", "next to the books folder\n");
        fs::create_directories(booksFolder());
        writeFile(userFile(), UserFileText);
        m_outsideBefore = outsideTree();
    }
    void TearDown() override {
        TaskListSession::TearDown();
        unsetenv("ftp_proxy");
        removeTree(m_planted);
    }

    std::string sentinelFolder() const { return m_home + "/sentinel"; }
    std::string userFile() const { return booksFolder() + "/" + UserFileName; }

    // HOME without the two folders the program writes to.
    FileTree outsideTree() const { return treeUnder(m_home, {"books", ".Tomeferry"}); }

    // A book of the catalogue carried by one site only (a registry key).
    int addBook(const std::string& key, const std::string& title,
                std::vector<SimChapter> chapters) {
        SimNewBook book;
        book.title = title;
        book.author = "某人";
        book.chapters = std::move(chapters);
        book.sites = {SimName.at(key)};
        return sites.catalogue().addBook(book);
    }

    // Two plain chapters; only the second holds LocalSecret, so that a
    // planted copy of its page is a chapter the engine would accept.
    int addTwoChapterBook(const std::string& key) {
        return addBook(key, "两章书",
                       {{"第一章 平安", "第一章的正文。<br />没有什么。", false},
                        {"第二章 秘密", std::string("第二章：") + LocalSecret, false}});
    }

    // The page at an address as the sites serve it now.
    std::string served(const wxString& url) {
        std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), curl_easy_cleanup);
        return CEngin::fetchPage(handle.get(), url);
    }

    // From now on the sites serve `page` at the address (any query).
    void servePage(const std::string& url, const std::string& page) {
        const size_t hostStart = url.find("://") + 3;
        const size_t pathStart = url.find('/', hostStart);
        const std::string pathAndQuery = url.substr(pathStart);
        sites.catalogue().setPage(url.substr(hostStart, pathStart - hostStart),
                                  pathAndQuery.substr(0, pathAndQuery.find('?')), page);
    }

    // The address of the page an edit changes, for a book of a site.
    wxString pageUrl(const std::string& key, int bookId, PageKind page) {
        switch (page) {
            case PageKind::Search:
                return key == "yisou.com" ? CyisouReaderEngin::searchUrl(wide(BadKeyword))
                                          : C17kEngin::searchUrl(wide(BadKeyword), 0);
            case PageKind::Index:
                return wxString::FromUTF8(sites.bookUrl(SimName.at(key), bookId));
            case PageKind::Chapter:
                return wxString::FromUTF8(sites.chapterUrl(SimName.at(key), bookId, 1));
        }
        return wxString();
    }

    // From now on the sites serve the page with the edit made.
    void serveEdited(const std::string& key, int bookId, const PageEdit& edit) {
        const wxString url = pageUrl(key, bookId, edit.page);
        const bool gbkSite = key != "17k.com" && key != "qidian.com";
        servePage(wideToGbk(url),
                  replaced(served(url), gbkSite ? gbk(edit.from.c_str()) : edit.from, edit.to));
    }

    // A copy of the page at url in a scratch folder outside HOME; returns
    // its file:// address.
    std::string plantCopyOf(const std::string& url) {
        if (m_planted.empty()) m_planted = makeScratchFolder("planted");
        const std::string path = m_planted + "/page.html";
        writeFile(path, served(wxString::FromUTF8(url)));
        return "file://" + path;
    }

    // Searches every site by title as the window's search does, and returns
    // the hits without the end marker.
    std::vector<SearchResult> searchByTitle(const std::string& keyword) {
        sink.hits.clear();
        (new CSearchEngin)->doSearch(wxString::FromUTF8(keyword), 0);
        EXPECT_TRUE(sink.pumpUntil([this] { return sink.searchEnded(); }));
        std::vector<SearchResult> hits(sink.hits.begin(), sink.hits.end());
        if (!hits.empty() && hits.back().site == EndMarkerSite) hits.pop_back();
        return hits;
    }

    // Starts the task and ticks the window's timer until the task is
    // complete or has given up and its worker has ended; false when it
    // does neither in time.
    // The limit only guards against a hang: a book of 50 MiB, written and
    // synced under the thread checker, takes well over half a minute.
    bool runToTheEnd(int id, std::chrono::seconds limit = 30s) {
        list->start(id);
        bool ended = tickUntil(
            [&] {
                const CTask* t = list->find(id);
                return (t->stage == STAGE_COMPLETE || t->runState == RUN_ERROR) && idle(id);
            },
            limit);
        EventSink::pump();
        return ended;
    }

    void expectComplete(int id) {
        EXPECT_EQ(wxString::FromUTF8("完成"), statusText(*list->find(id)));
    }

    // Failed after its attempts, the way a site that cannot be reached fails.
    void expectNetworkError(int id) {
        EXPECT_EQ(RUN_ERROR, list->find(id)->runState);
        EXPECT_EQ(wxString::FromUTF8("网络错误"), statusText(*list->find(id)));
        std::vector<int> kinds = kindsOf(id);
        EXPECT_NE(kinds.end(), std::find(kinds.begin(), kinds.end(), KIND_GAVE_UP));
        EXPECT_EQ((std::vector<std::string>{UserFileName}), filesIn(booksFolder()))
            << "no book is written";
    }

    // Nothing outside the books and data folders changed, the user's file
    // among the books is untouched, the data folder holds only the
    // program's own files, no written file holds local text, and no address
    // other than http reached the network.
    void expectNothingEscaped() {
        EXPECT_EQ(m_outsideBefore, outsideTree());
        EXPECT_EQ(UserFileText, readFile(userFile()));
        for (const std::string& name : filesIn(dataFolder()))
            EXPECT_TRUE(isDataFileName(name)) << name;
        const std::string passwd = passwdLine();
        auto expectNoLocalText = [&](const std::string& path, const std::string& bytes) {
            EXPECT_EQ(std::string::npos, bytes.find(LocalSecret)) << path;
            if (!passwd.empty()) {
                EXPECT_EQ(std::string::npos, bytes.find(passwd)) << path;
            }
        };
        visitTree(m_home, {}, [&](const std::string& path, const std::string& bytes) {
            expectNoLocalText(path, bytes);
            // A task's archive keeps its chapters deflated: look inside.
            if (path.size() > 4 && path.compare(path.size() - 4, 4, ".zip") == 0) {
                ZipReader archive(wxString::FromUTF8(path.c_str()));
                std::string entry;
                for (const std::string& name : archive.names())
                    if (archive.read(name, entry, 1u << 30)) expectNoLocalText(path + ":" + name, entry);
            }
        });
        for (const SimLoggedRequest& r : sites.requests().entries())
            EXPECT_EQ(0u, r.target.rfind("http://", 0)) << r.target;
    }

private:
    FileTree m_outsideBefore;
    std::string m_planted;
};

// ---- Addresses that lead away from the web -------------------------------

enum class Lure {
    IndexLink,        // the index page links chapter 2 to the target
    ChapterRedirect,  // chapter 2's page redirects (302) to the target
    IndexRedirect,    // the index page itself redirects to the target
};

enum class Target {
    Passwd,       // file:///etc/passwd
    PlantedPage,  // file:// of a copy of the lured page that holds LocalSecret
    Ftp,          // the lured page's own address with ftp:// for http://
    Itself,       // the lured page's own address: a redirect without end
};

struct EscapeCase {
    const char* name;
    const char* site;  // registry key
    Lure lure;
    Target target;
};

// Cases print as their names (test names and failure messages).
void PrintTo(const EscapeCase& c, std::ostream* out) { *out << c.name; }

class EscapingAddressTest : public HostileInputTest,
                            public ::testing::WithParamInterface<EscapeCase> {
protected:
    // The address the lure leads to.
    std::string targetFor(Target target, const std::string& luredUrl) {
        switch (target) {
            case Target::Passwd:
                return "file:///etc/passwd";
            case Target::PlantedPage:
                return plantCopyOf(luredUrl);
            case Target::Ftp:
                return "ftp" + luredUrl.substr(4);
            case Target::Itself:
                return luredUrl;
        }
        return std::string();
    }

    void install(const EscapeCase& c, int bookId) {
        const std::string simSite = SimName.at(c.site);
        const std::string indexUrl = sites.bookUrl(simSite, bookId);
        const std::string chapterUrl = sites.chapterUrl(simSite, bookId, 2);
        const std::string luredUrl = c.lure == Lure::IndexRedirect ? indexUrl : chapterUrl;
        const std::string target = targetFor(c.target, luredUrl);
        if (c.lure == Lure::IndexLink) {
            // Sites give chapter links absolute or relative to the index.
            std::string index = served(wxString::FromUTF8(indexUrl));
            std::string link = chapterUrl;
            if (index.find("\"" + link + "\"") == std::string::npos)
                link = chapterUrl.substr(chapterUrl.rfind('/') + 1);
            servePage(indexUrl,
                      replacedEverywhere(index, "\"" + link + "\"", "\"" + target + "\""));
            return;
        }
        const size_t pathStart = luredUrl.find('/', 7);
        const SimScope scope =
            SimScope::path(luredUrl.substr(7, pathStart - 7), luredUrl.substr(pathStart));
        sites.faults().set(scope, SimFault::redirect(target));
        // Each hop of a loop takes a while over a network; without it the
        // loop would not outlast the simulated server's connection.
        if (c.target == Target::Itself) sites.faults().setLatency(scope, 5);
    }
};

TEST_P(EscapingAddressTest, EndsAsANetworkErrorWithoutReadingALocalFile) {
    const EscapeCase& c = GetParam();
    const int bookId = addTwoChapterBook(c.site);
    install(c, bookId);
    sites.requests().clear();
    CTask* task = addTask(c.site, bookId);
    ASSERT_TRUE(runToTheEnd(task->id)) << statusText(*list->find(task->id));
    expectNetworkError(task->id);
    expectNothingEscaped();
}

INSTANTIATE_TEST_SUITE_P(
    Lures, EscapingAddressTest,
    ::testing::Values(
        EscapeCase{"YisouLinkToPasswd", "yisou.com", Lure::IndexLink, Target::Passwd},
        EscapeCase{"YisouLinkToPlantedPage", "yisou.com", Lure::IndexLink, Target::PlantedPage},
        EscapeCase{"YisouLinkToFtp", "yisou.com", Lure::IndexLink, Target::Ftp},
        // Relative links are joined to the index's folder: still http.
        EscapeCase{"Reader99LinkToPasswd", "99Reader", Lure::IndexLink, Target::Passwd},
        EscapeCase{"K17ChapterRedirectToPasswd", "17k.com", Lure::ChapterRedirect, Target::Passwd},
        EscapeCase{"K17ChapterRedirectToPlantedPage", "17k.com", Lure::ChapterRedirect,
                   Target::PlantedPage},
        EscapeCase{"K17ChapterRedirectToFtp", "17k.com", Lure::ChapterRedirect, Target::Ftp},
        EscapeCase{"K17ChapterRedirectToItself", "17k.com", Lure::ChapterRedirect, Target::Itself},
        EscapeCase{"YisouChapterRedirectToPlantedPage", "yisou.com", Lure::ChapterRedirect,
                   Target::PlantedPage},
        EscapeCase{"K17IndexRedirectToPasswd", "17k.com", Lure::IndexRedirect, Target::Passwd},
        EscapeCase{"BaishukuIndexRedirectToPlantedPage", "baishuku.com", Lure::IndexRedirect,
                   Target::PlantedPage}),
    [](const ::testing::TestParamInfo<EscapeCase>& info) { return info.param.name; });

// ---- Book titles that name other places ----------------------------------

struct TitleCase {
    const char* name;
    const char* site;      // registry key
    std::string title;     // UTF-8 as the pages carry it, NUL bytes included
    std::string keyword;   // what the user searches for
    std::string fileName;  // UTF-8: the book's name in the books folder
};

void PrintTo(const TitleCase& c, std::ostream* out) { *out << c.name; }

class HostileTitleTest : public HostileInputTest,
                         public ::testing::WithParamInterface<TitleCase> {};

TEST_P(HostileTitleTest, TheBookLandsInTheBooksFolderUnderItsCleanedName) {
    const TitleCase& c = GetParam();
    const int bookId =
        addBook(c.site, c.title, {{"第一章 开始", "正文一行。<br />正文二行。", false}});
    std::vector<SearchResult> hits = searchByTitle(c.keyword);
    ASSERT_EQ(1u, hits.size());
    EXPECT_EQ(wxString::FromUTF8(c.title.data(), c.title.size()), hits[0].title)
        << "the hit carries the title as the page has it";
    CTask* task = addHit(hits[0]);
    ASSERT_TRUE(runToTheEnd(task->id)) << statusText(*list->find(task->id));
    expectComplete(task->id);
    std::vector<std::string> expectedNames = {c.fileName, UserFileName};
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(expectedNames, filesIn(booksFolder()));
    EXPECT_EQ(expectedTxtBook(c.site, bookId), readFile(booksFolder() + "/" + c.fileName));
    expectNothingEscaped();
}

std::string repeated(const std::string& piece, size_t times) {
    std::string out;
    for (size_t k = 0; k < times; ++k) out += piece;
    return out;
}

// Names are cut to 255 bytes with the site and extension kept: "长" and
// "书" take three bytes each, "17k.com.txt" 11, "yisou.com.txt" 13.
INSTANTIATE_TEST_SUITE_P(
    Titles, HostileTitleTest,
    ::testing::Values(
        TitleCase{"ParentFoldersUtf8", "17k.com", "逃逸../../书名", "逃逸",
                  "逃逸.._.._书名17k.com.txt"},
        TitleCase{"SentinelFolderGbk", "yisou.com", "../sentinel/逃逸", "逃逸",
                  ".._sentinel_逃逸yisou.com.txt"},
        TitleCase{"AbsolutePathGbk", "baishuku.com", "/tmp/逃逸书", "逃逸",
                  "_tmp_逃逸书baishuku.com.txt"},
        TitleCase{"OnlyDotsUtf8", "qidian.com", "..", "..", "..qidian.com.txt"},
        TitleCase{"NulUtf8", "17k.com", std::string("逃逸\0书名", 13), "逃逸",
                  "逃逸_书名17k.com.txt"},
        // Cut at the NUL the name would be the user's file.
        TitleCase{"NulAfterAFileNameGbk", "yisou.com",
                  std::string(UserFileName) + std::string("\0逃逸", 7), "逃逸",
                  std::string(UserFileName) + "_逃逸yisou.com.txt"},
        // Cut at the NUL the name would be the books folder itself.
        TitleCase{"NulFirstGbk", "99Reader", std::string("\0逃逸", 7), "逃逸", "_逃逸99Reader.txt"},
        TitleCase{"TenThousandCharactersUtf8", "17k.com", "长" + repeated("书", 9999), "长书",
                  "长" + repeated("书", 80) + "17k.com.txt"},
        TitleCase{"TenThousandCharactersGbk", "yisou.com", "长" + repeated("书", 9999), "长书",
                  "长" + repeated("书", 79) + "yisou.com.txt"},
        // Shortening such a name a character at a time would keep the worker
        // busy for hours.
        TitleCase{"HundredThousandCharactersUtf8", "17k.com", "长" + repeated("书", 99999), "长书",
                  "长" + repeated("书", 80) + "17k.com.txt"}),
    [](const ::testing::TestParamInfo<TitleCase>& info) { return info.param.name; });

// ---- Bytes that no encoding allows ---------------------------------------

// A book whose pages get bytes the site's encoding does not allow.
const char* const BadBookTitle = "坏字书";
const char* const BadChapterTitle = "第一章 坏字";
const char* const BadChapterHtml = "甲乙丙<br />丁戊己";

class BadBytesTest : public HostileInputTest {
protected:
    int addBadBook(const std::string& key) {
        return addBook(key, BadBookTitle, {{BadChapterTitle, BadChapterHtml, false}});
    }
};

// What GBK pages may carry: unmapped pairs, a lead byte without its trail.
const PageEdit GbkBookTitleEdit{
    PageKind::Search, ">坏字书(",
    gbk(">坏") + "\x81\x20" + gbk("字") + "\xFF\xFE" + gbk("书") + "\x81("};
const PageEdit GbkChapterTitleEdit{PageKind::Index, ">第一章 坏字<",
                                   gbk(">第一章") + "\x81\x20" + gbk("坏字") + "\x80<"};
const PageEdit GbkChapterTextEdit{PageKind::Chapter, "甲乙丙<br />",
                                  gbk("甲") + "\x81\n" + gbk("乙") + "\xFF" + gbk("丙<br />")};

struct BadBytesCase {
    const char* name;
    const char* site;  // registry key: yisou.com (GBK) or 17k.com (UTF-8)
    PageEdit edit;
    std::string fileName;      // UTF-8: the book's name
    std::string chapterTitle;  // GBK: the chapter's title line in the book
    std::string chapterText;   // GBK: the chapter's text in the book, CR LF
};

void PrintTo(const BadBytesCase& c, std::ostream* out) { *out << c.name; }

class BadBytesInTxtTest : public BadBytesTest,
                          public ::testing::WithParamInterface<BadBytesCase> {};

TEST_P(BadBytesInTxtTest, TheBookHoldsWhatTheTextRulesMakeOfThem) {
    const BadBytesCase& c = GetParam();
    serveEdited(c.site, addBadBook(c.site), c.edit);
    std::vector<SearchResult> hits = searchByTitle(BadKeyword);
    ASSERT_EQ(1u, hits.size());
    CTask* task = addHit(hits[0]);
    ASSERT_TRUE(runToTheEnd(task->id)) << statusText(*list->find(task->id));
    expectComplete(task->id);
    EXPECT_EQ("\r\n" + c.chapterTitle + "\r\n" + c.chapterText,
              readFile(booksFolder() + "/" + c.fileName));
    expectNothingEscaped();
}

const std::string GbkFile = std::string(BadBookTitle) + "yisou.com.txt";
const std::string Utf8File = std::string(BadBookTitle) + "17k.com.txt";

INSTANTIATE_TEST_SUITE_P(
    Pages, BadBytesInTxtTest,
    ::testing::Values(
        // GBK: what cannot be read leaves the book's title; chapter titles
        // and texts keep their bytes as the site sent them.
        BadBytesCase{"GbkBookTitle", "yisou.com", GbkBookTitleEdit, GbkFile, gbk(BadChapterTitle),
                     gbk("甲乙丙\r\n丁戊己")},
        BadBytesCase{"GbkChapterTitle", "yisou.com", GbkChapterTitleEdit, GbkFile,
                     gbk("第一章") + "\x81\x20" + gbk("坏字") + "\x80", gbk("甲乙丙\r\n丁戊己")},
        BadBytesCase{"GbkChapterText", "yisou.com", GbkChapterTextEdit, GbkFile,
                     gbk(BadChapterTitle),
                     gbk("甲") + "\x81\r\n" + gbk("乙") + "\xFF" + gbk("丙\r\n丁戊己")},
        // UTF-8: stray continuation bytes, overlong forms (of "." and "/")
        // and an encoded surrogate are dropped, and so is a sequence cut
        // short at the end of a text.
        BadBytesCase{"Utf8BookTitle", "17k.com",
                     PageEdit{PageKind::Search, "target=\"_blank\">坏字书</a></dt>",
                              "target=\"_blank\">坏\xC0\xAF字\x80\xBF书\xE4\xB8</a></dt>"},
                     Utf8File, gbk(BadChapterTitle), gbk("甲乙丙\r\n丁戊己")},
        BadBytesCase{"Utf8ChapterTitle", "17k.com",
                     PageEdit{PageKind::Index, "tn=\"第一章 坏字\"",
                              "tn=\"第一章\xC0\xAE\xC0\xAE\xC0\xAF坏字\xED\xA0\x80\""},
                     Utf8File, gbk("第一章坏字"), gbk("甲乙丙\r\n丁戊己")},
        BadBytesCase{"Utf8ChapterText", "17k.com",
                     PageEdit{PageKind::Chapter, "甲乙丙<br />丁戊己",
                              "甲\x80\xBF乙\xC0\xAF丙<br />丁戊己\xE4\xB8"},
                     Utf8File, gbk(BadChapterTitle), gbk("甲乙丙\r\n丁戊己")}),
    [](const ::testing::TestParamInfo<BadBytesCase>& info) { return info.param.name; });

// The EPUB writer turns the same bytes into UTF-8 pages: what GBK cannot
// read is dropped, and every entry stays UTF-8 text.
TEST_F(BadBytesTest, TheirEpubBookIsWellFormedText) {
    SaveFormat = 1;
    const int bookId = addBadBook("yisou.com");
    serveEdited("yisou.com", bookId, GbkChapterTitleEdit);
    serveEdited("yisou.com", bookId, GbkChapterTextEdit);
    CTask* task = addTask("yisou.com", bookId);
    ASSERT_TRUE(runToTheEnd(task->id));
    expectComplete(task->id);
    std::map<std::string, std::string> entries;
    for (const ZipItem& item : readZip(bookPath(*task, ".epub"))) {
        entries[item.name] = item.data;
        EXPECT_TRUE(item.data.empty() ||
                    !wxString::FromUTF8(item.data.data(), item.data.size()).empty())
            << item.name << " is not UTF-8";
    }
    EXPECT_NE(std::string::npos, entries["toc.ncx"].find("<text>第一章坏字</text>"));
    const std::string& page = entries["0000.html"];
    EXPECT_NE(std::string::npos, page.find("<title>第一章坏字</title>"));
    EXPECT_NE(std::string::npos,
              page.find("<p class=\"calibre1\">甲</p>\r\n<p class=\"calibre1\">乙</p>\r\n"
                        "<p class=\"calibre1\">丁戊己</p>"))
        << page;
    expectNothingEscaped();
}

// ---- Chapter pages near and over the body limit --------------------------

// 50 MiB of chapter text stays under the 64 MiB limit on a page: it is
// fetched, cleaned and joined into the book like any chapter.
TEST_F(HostileInputTest, AFiftyMebibyteChapterLandsInTheBook) {
    const std::string line = "长章正文，一行又一行。";  // 22 bytes in GBK, and a line feed
    const size_t lines = (50u << 20) / (2 * 11 + 1) + 1;
    int bookId = 0;
    {
        SimNewBook book;
        book.title = "长章书";
        book.author = "某人";
        book.sites = {"yisou"};
        book.chapters.push_back({"唯一一章", std::string(), false});
        std::string& html = book.chapters[0].html;
        html.reserve(lines * (line.size() + 1));
        for (size_t k = 0; k < lines; ++k) html.append(line).append("\n");
        bookId = sites.catalogue().addBook(book);
    }  // the catalogue keeps the only copy
    CTask* task = addTask("yisou.com", bookId);
    ASSERT_TRUE(runToTheEnd(task->id, 180s)) << statusText(*list->find(task->id));
    expectComplete(task->id);
    {
        const std::string head = "\r\n" + gbk("唯一一章") + "\r\n";
        const std::string book = readFile(bookPath(*task, ".txt"));
        EXPECT_GE(book.size(), 50u << 20);
        EXPECT_EQ(0, book.compare(0, head.size(), head));
        EXPECT_TRUE(isRepetition(book, head.size(), gbk(line.c_str()) + "\r\n", lines))
            << "the book holds " << book.size() << " bytes";
    }
    expectNothingEscaped();
}

TEST_F(HostileInputTest, AChapterPageOverTheBodyLimitEndsAsANetworkError) {
    const int bookId = addBook("17k.com", "超长书", {{"唯一一章", "正文。", false}});
    const std::string chapterUrl = sites.chapterUrl("17k", bookId, 1);
    sites.faults().set(SimScope::path("www.17k.com", chapterUrl.substr(18)),
                       SimFault::oversize(CEngin::MaxBodyBytes + 1));
    CTask* task = addTask("17k.com", bookId);
    ASSERT_TRUE(runToTheEnd(task->id)) << statusText(*list->find(task->id));
    expectNetworkError(task->id);
    EXPECT_EQ(10, requestsFor(chapterUrl)) << "every attempt asks once";
    expectNothingEscaped();
}

}  // namespace
