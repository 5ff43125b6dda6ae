// The proxy of the settings: every request of every kind goes through it,
// with its user and password, and its failures say what went wrong without
// the password. The simulated sites stand behind a simulated proxy; their
// hosts exist nowhere else, and the environment's proxy points at a closed
// port, so a request that reaches a site went through the proxy of the
// settings.
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "simsites/simproxy.h"
#include "sites/csearchengin.h"
#include "sources/booksourcestore.h"
#include "sources/csourceengin.h"
#include "store/textfile.h"
#include "support/tasklistsession.h"

namespace {

// The book sources of the rule sites, by the name each shows.
const char* const SourceNames[] = {"书海阁", "青云文学", "星河书城", "🎋竹林小说"};
const char* const SourceFiles[] = {"shuhaige", "qingyun", "xinghe", "zhulin"};

// A loopback port nothing listens on.
int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

std::string portText(int port) { return std::to_string(port); }

class ProxyTest : public TaskListSession {
protected:
    void SetUp() override {
        TaskListSession::SetUp();
        for (const char* file : SourceFiles)
            ASSERT_EQ(1, list->sources()
                             .importText(readFile(std::string(TOMEFERRY_TEST_DATA) +
                                                  "/booksources/" + file + ".json"))
                             .usable);
        list->sourcesChanged();
        proxy = std::make_unique<SimProxy>(sites.port());
        proxy->start();
        // The environment's proxy leads nowhere, and its no_proxy would
        // exempt the source sites' hosts (all under .test).
        setenv("http_proxy", ("http://127.0.0.1:" + portText(closedPort())).c_str(), 1);
        setenv("no_proxy", "test", 1);
        Proxy = wxString::FromUTF8(proxy->url());
        handle = curl_easy_init();
    }
    void TearDown() override {
        curl_easy_cleanup(handle);
        unsetenv("no_proxy");
        Proxy.clear();
        TaskListSession::TearDown();
        proxy->stop();
    }

    // Sends requests of one kind; true when they got their answer.
    using Kind = std::function<bool()>;

    bool searchSite(const std::string& key) {
        sink.hits.clear();
        CEngin::findEngin(wxString::FromUTF8(key))->search(handle, title(), 0);
        EventSink::pump();
        return !sink.hits.empty();
    }

    wxString title() {
        return wxString::FromUTF8(sites.catalogue().book(SimCatalogue::FirstBookId)->title);
    }

    std::string sourceUrl(const std::string& name) {
        for (const auto& source : list->sources().sources())
            if (source->name() == name) return source->url();
        return std::string();
    }

    // Registered while the test's sources are: the registry keeps it.
    CSourceEngin* sourceEngin(const std::string& name) {
        for (const auto& engin : CEngin::snapshot())
            if (engin->name == wxString::FromUTF8(name))
                return dynamic_cast<CSourceEngin*>(engin.get());
        return nullptr;
    }

    // The index of a book and its first chapter, as a download reads them.
    bool readBook(CDownEngin* down, const std::string& bookUrl, bool chapter) {
        std::unique_ptr<CDownEngin> owned(down);
        std::unique_ptr<ChapterList> chapters(
            owned->getChapterList(handle, wxString::FromUTF8(bookUrl)));
        if (!chapters || chapters->empty()) return false;
        if (!chapter) return true;
        const wxString next = chapters->size() > 1 ? wxString::FromUTF8((*chapters)[1].url) : "";
        return !owned->getChapterText(handle, wxString::FromUTF8((*chapters)[0].url), next).empty();
    }

    // Every kind of request the program sends, by name.
    std::vector<std::pair<std::string, Kind>> everyKind() {
        std::vector<std::pair<std::string, Kind>> kinds;
        const int book = SimCatalogue::FirstBookId;
        for (const auto& [key, sim] : SimName) {
            kinds.emplace_back(key + " search", [this, key = key] { return searchSite(key); });
            kinds.emplace_back(key + " index", [this, key = key, sim = sim, book] {
                return readBook(CEngin::createDownEngin(wxString::FromUTF8(key)),
                                sites.bookUrl(sim, book), false);
            });
            kinds.emplace_back(key + " chapter", [this, key = key, sim = sim, book] {
                std::unique_ptr<CDownEngin> down(CEngin::createDownEngin(wxString::FromUTF8(key)));
                return !down->getChapterText(handle, wxString::FromUTF8(sites.chapterUrl(sim, book, 1)))
                            .empty();
            });
        }
        // A source's search on the searching thread's handle: a POST form
        // for 书海阁, a GET with the source's headers for 星河书城.
        for (const char* name : {"书海阁", "星河书城"})
            kinds.emplace_back(std::string(name) + " search", [this, name] {
                sink.hits.clear();
                sourceEngin(name)->search(handle, title(), 0);
                EventSink::pump();
                return !sink.hits.empty();
            });
        for (size_t i = 0; i < std::size(SourceNames); ++i)
            kinds.emplace_back(std::string(SourceNames[i]) + " index and chapter",
                               [this, i, book] {
                                   const std::string url = sourceUrl(SourceNames[i]);
                                   return readBook(CSourceEngin::createSourceDownEngin(url),
                                                   sites.bookUrl(SourceFiles[i], book), true);
                               });
        // The search of every source at once, each on a handle of its own.
        kinds.emplace_back("sources at once", [this] {
            std::vector<HttpRequest> requests;
            for (const char* name : SourceNames)
                requests.push_back(*sourceEngin(name)->searchRequest(title()));
            size_t answered = 0;
            CEngin::fetchEach(requests, 4, [&](size_t, const HttpResponse* response) {
                if (response != nullptr && response->status == 200) ++answered;
            });
            return answered == requests.size();
        });
        // A source file imported from an address.
        kinds.emplace_back("source file", [] {
            return !downloadSourceFile("http://sites.tomeferry.test/").empty();
        });
        // A redirect is followed through the proxy too.
        kinds.emplace_back("redirect", [this, book] {
            const std::string chapter = sites.chapterUrl("17k", book, 2);
            sites.faults().set(SimScope::path("www.17k.com", "/moved.html"),
                               SimFault::redirect(chapter));
            return !CEngin::fetchPage(handle, "http://www.17k.com/moved.html").empty() &&
                   requestsFor(chapter) == 1;
        });
        return kinds;
    }

    // The whole download of one book of each kind of site (index, chapters
    // on several connections, the book written).
    void downloadEveryKindOfBook() {
        std::vector<int> ids = {addTask("17k.com", SimCatalogue::FirstBookId)->id,
                                addTask("99Reader", SimCatalogue::FirstBookId)->id};
        SimBook book = *sites.catalogue().book(SimCatalogue::FirstBookId);
        CTask* source = new CTask(wxString::FromUTF8("书海阁"), wxString::FromUTF8(book.title),
                                  wxString::FromUTF8(sites.bookUrl("shuhaige", book.id)),
                                  wxString::FromUTF8(book.author), wxString(),
                                  sourceUrl("书海阁"));
        list->append(source);
        ids.push_back(source->id);
        for (int id : ids) list->start(id);
        for (int id : ids)
            ASSERT_TRUE(tickUntil([&] {
                return list->find(id)->stage == STAGE_COMPLETE && idle(id);
            })) << statusText(*list->find(id));
    }

    std::unique_ptr<SimProxy> proxy;
    CURL* handle = nullptr;
};

// How a fetch ended: "" with a page, the ProxyFailure's text, or "failed".
std::string fetchFailure(CURL* handle, const std::string& url) {
    try {
        CEngin::fetchPage(handle, wxString::FromUTF8(url));
        return std::string();
    } catch (const ProxyFailure& failure) {
        return failure.what();
    } catch (...) {
        return "failed";
    }
}

}  // namespace

TEST_F(ProxyTest, EveryKindOfRequestGoesThroughTheProxyOfTheSettings) {
    for (auto& [name, send] : everyKind()) {
        proxy->resetCounts();
        sites.requests().clear();
        EXPECT_TRUE(send()) << name;
        EXPECT_LT(0u, sites.requests().size()) << name;
        EXPECT_EQ(sites.requests().size(), proxy->carried()) << name;
    }
}

TEST_F(ProxyTest, SearchesAndDownloadsOnWorkerThreadsCarryTheUserAndPassword) {
    // Percent escapes in the address stand for what the proxy is told.
    proxy->requireCredentials("reader", "p@ss:w\xC3\xB6rd%");
    Proxy = wxString::FromUTF8("http://reader:p%40ss%3Aw%C3%B6rd%25@127.0.0.1:" +
                               portText(proxy->port()));
    sink.hits.clear();
    (new CSearchEngin)->doSearch(title(), 0);
    ASSERT_TRUE(sink.pumpUntil([this] { return sink.searchEnded(); }));
    EventSink::pump();
    std::set<wxString> sitesWithHits;
    for (const SearchResult& hit : sink.hits) sitesWithHits.insert(hit.site);
    EXPECT_EQ(SimName.size() + std::size(SourceNames) + 1, sitesWithHits.size())
        << "every site and source, and the end marker";
    downloadEveryKindOfBook();
    EXPECT_EQ(0u, proxy->refused());
    EXPECT_EQ(sites.requests().size(), proxy->carried());
}

TEST_F(ProxyTest, AFailureAtTheProxySaysSoWithoutThePassword) {
    proxy->requireCredentials("reader", "right");
    const std::string port = portText(proxy->port());
    const struct {
        std::string proxy;
        const char* says;
    } table[] = {
        {"http://reader:wrong-secret@127.0.0.1:" + port,
         " refused the user name and password (407)"},
        {"http://127.0.0.1:" + port, " asks for a user name and password (407)"},
        {"http://reader:wrong-secret@127.0.0.1:" + portText(closedPort()), " cannot be reached"},
    };
    const std::string chapter = sites.chapterUrl("17k", SimCatalogue::FirstBookId, 1);
    for (const auto& row : table) {
        Proxy = wxString::FromUTF8(row.proxy);
        const std::string shown = std::string(proxyForDisplay(Proxy).utf8_str());
        EXPECT_EQ("the proxy " + shown + row.says, fetchFailure(handle, chapter)) << row.proxy;
        // The proxy's own answer is no page: not a response of a source
        // either, alone or among others.
        HttpRequest request;
        request.url = chapter;
        EXPECT_THROW(CEngin::fetch(handle, request), ProxyFailure) << row.proxy;
        CEngin::fetchEach({request, request}, 2, [&](size_t, const HttpResponse* response) {
            EXPECT_EQ(nullptr, response) << row.proxy;
        });
        // What the command line and the sources dialog show.
        try {
            downloadSourceFile(chapter);
            ADD_FAILURE() << row.proxy;
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(row.says)) << e.what();
            EXPECT_EQ(std::string::npos, std::string(e.what()).find("secret")) << e.what();
        }
    }
    EXPECT_EQ(0u, sites.requests().size());
    EXPECT_EQ(0u, proxy->carried());
    EXPECT_LT(0u, proxy->refused());
}

TEST_F(ProxyTest, WithoutTheSettingTheEnvironmentsProxyIsUsedAsBefore) {
    const std::string chapter = sites.chapterUrl("17k", SimCatalogue::FirstBookId, 1);
    // The environment's proxy leads nowhere: nothing else reaches the sites.
    Proxy.clear();
    EXPECT_EQ("failed", fetchFailure(handle, chapter));
    // The environment's proxy is the sites' server, as in every other test.
    setenv("http_proxy", sites.proxyUrl().c_str(), 1);
    EXPECT_EQ("", fetchFailure(handle, chapter));
    EXPECT_EQ(1u, sites.requests().size());
    EXPECT_EQ(0u, proxy->carried());
    // A change reaches the next request on the same handle, both ways.
    Proxy = wxString::FromUTF8(proxy->url());
    EXPECT_EQ("", fetchFailure(handle, chapter));
    EXPECT_EQ(1u, proxy->carried());
    Proxy.clear();
    EXPECT_EQ("", fetchFailure(handle, chapter));
    EXPECT_EQ(1u, proxy->carried());
    EXPECT_EQ(3u, sites.requests().size());
}
