// The simulated sites, exercised with plain libcurl through the proxy route
// the program uses.
#include "simsites/simsites.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/regex.hpp>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <sys/socket.h>

#include "rules/scriptengine.h"
#include "rules/sourcerule.h"
#include "simsites/simcovers.h"
#include "simsites/simexpected.h"
#include "simsites/simsitelanting.h"
#include "simsites/simsitelingxi.h"
#include "simsites/simsitemoxiang.h"
#include "simsites/simsiteqidian.h"
#include "simsites/simsiteqiushui.h"
#include "simsites/simsiteshuhaige.h"
#include "simsites/simsourcetext.h"
#include "simsites/simsitetingyu.h"
#include "simsites/simsitewanjuan.h"
#include "simsites/simsitexinghe.h"
#include "simsites/simsitezhulin.h"
#include "sites/cengin.h"
#include "sources/booksource.h"
#include "text/gbk.h"
#include "text/utf8text.h"

namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// The 17k engine's patterns.
const char* const SearchHitPattern =
    R"re(<a href="(http://[\S]*?)" target="_blank" >TXT[\S]*?</a>[\s]*?</div>[\s]*?<div class="textmiddle">[\s]*<dl>[\s]*<dt><a href="[\s|\S]*?" target="_blank">([\s|\S]*?)</a>[\s|\S]*?<span class="ls">[\s|\S]*?<a href="[\s|\S]*?" target="_blank">([\s|\S]*?)</a></span><span>[\s|\S]*?</span><span>[\s|\S]*?<code>([\d]*?)</code></span>)re";
const char* const IndexEntryPattern =
    R"re(<a id="[\s|\S]*?" tn="([\s|\S]*?)" tw="[\s|\S]*?" td="[\s|\S]*?" target="_blank" href="([\s|\S]*?)")re";
const char* const ChapterTextPattern = R"re(<div id="chapterContentWapper">([\s|\S]*?)</div>)re";
const char* const PaidPattern = R"re(<div id="vip_order" class="vip_order">)re";

const std::string Base17k = "http://www.17k.com";

// Every match of pattern in text, each next search starting where the last
// match ended, as the engines read pages.
std::vector<boost::smatch> allMatches(const std::string& text, const char* pattern) {
    boost::regex re(pattern);
    std::vector<boost::smatch> out;
    boost::smatch m;
    auto from = text.cbegin();
    while (boost::regex_search(from, text.cend(), m, re)) {
        out.push_back(m);
        from = m[0].second;
    }
    return out;
}

bool matches(const std::string& text, const char* pattern) {
    return boost::regex_search(text, boost::regex(pattern));
}

size_t appendTo(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

struct Transfer {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::string headers;
    long connects = 0;
    Millis elapsed{0};
};

// One libcurl handle that reaches every host through the simulated sites.
class Client {
public:
    explicit Client(const std::string& proxy) : m_curl(curl_easy_init()) {
        curl_easy_setopt(m_curl, CURLOPT_PROXY, proxy.c_str());
        curl_easy_setopt(m_curl, CURLOPT_NOPROXY, "");
        curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, appendTo);
        curl_easy_setopt(m_curl, CURLOPT_HEADERFUNCTION, appendTo);
    }
    ~Client() { curl_easy_cleanup(m_curl); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    CURL* handle() { return m_curl; }

    Transfer get(const std::string& url, long timeoutMs = 10000) {
        curl_easy_setopt(m_curl, CURLOPT_HTTPGET, 1L);
        return perform(url, timeoutMs);
    }

    Transfer post(const std::string& url, const SimFormFields& fields) {
        curl_mime* form = curl_mime_init(m_curl);
        for (const auto& field : fields) {
            curl_mimepart* part = curl_mime_addpart(form);
            curl_mime_name(part, field.first.c_str());
            curl_mime_data(part, field.second.data(), field.second.size());
        }
        curl_easy_setopt(m_curl, CURLOPT_MIMEPOST, form);
        Transfer t = perform(url, 10000);
        curl_easy_setopt(m_curl, CURLOPT_MIMEPOST, nullptr);
        curl_mime_free(form);
        return t;
    }

    // A POST of body as it is when body is not empty, else a GET; with
    // extra header lines ("Name: value").
    Transfer send(const std::string& url, const std::string& body,
                  const std::vector<std::string>& headers) {
        curl_slist* list = nullptr;
        for (const std::string& line : headers) list = curl_slist_append(list, line.c_str());
        curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, list);
        if (body.empty()) {
            curl_easy_setopt(m_curl, CURLOPT_HTTPGET, 1L);
        } else {
            curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
            curl_easy_setopt(m_curl, CURLOPT_COPYPOSTFIELDS, body.c_str());
        }
        Transfer t = perform(url, 10000);
        curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, nullptr);
        curl_slist_free_all(list);
        return t;
    }

private:
    Transfer perform(const std::string& url, long timeoutMs) {
        Transfer t;
        curl_easy_setopt(m_curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(m_curl, CURLOPT_TIMEOUT_MS, timeoutMs);
        curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &t.body);
        curl_easy_setopt(m_curl, CURLOPT_HEADERDATA, &t.headers);
        Clock::time_point start = Clock::now();
        t.code = curl_easy_perform(m_curl);
        t.elapsed = std::chrono::duration_cast<Millis>(Clock::now() - start);
        curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &t.status);
        curl_easy_getinfo(m_curl, CURLINFO_NUM_CONNECTS, &t.connects);
        return t;
    }

    CURL* m_curl;
};

// A keyword as the 17k engine escapes it: UTF-8, upper-case %XX.
std::string escaped(const std::string& keyword) {
    char* e = curl_easy_escape(nullptr, keyword.data(), static_cast<int>(keyword.size()));
    std::string out = e;
    curl_free(e);
    return out;
}

SimChapter chapterOf(const std::string& title, const std::string& html, bool vip = false) {
    SimChapter c;
    c.title = title;
    c.html = html;
    c.vip = vip;
    return c;
}

class SimSitesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }
    static void TearDownTestSuite() { curl_global_cleanup(); }

    void SetUp() override {
        m_sites.start();
        m_client = std::make_unique<Client>(m_sites.proxyUrl());
    }

    Transfer get(const std::string& url, long timeoutMs = 10000) {
        return m_client->get(url, timeoutMs);
    }

    std::string bookUrl(int id) { return m_sites.bookUrl("17k", id); }
    std::string chapterUrl(int id, int n) { return m_sites.chapterUrl("17k", id, n); }
    std::string searchUrl(int type, const std::string& keyword) {
        return "http://search.17k.com/search.xhtml?c.st=" + std::to_string(type) +
               "&c.q=" + escaped(keyword);
    }

    // Six books of five chapters; the fourth (10004) ends in a paid chapter.
    SimSites m_sites{SimCatalogueOptions{7, 6, 5}};
    std::unique_ptr<Client> m_client;
};

TEST_F(SimSitesTest, RoutesProxyFormRequestsByHost) {
    struct Case {
        std::string url;
        long status;
        std::string holds;
    } cases[] = {
        {bookUrl(10001), 200, "tn=\""},
        {chapterUrl(10001, 2), 200, "chapterContentWapper"},
        {searchUrl(1, "x"), 200, "search_list"},
        {"http://www.17k.com/search.xhtml?c.st=1&c.q=x", 404, ""},
        {"http://search.17k.com/list/10001.html", 404, ""},
        {"http://www.17k.com/list/99999.html", 404, ""},
        {"http://www.17k.com/chapter/10001/6.html", 404, ""},
        {"http://www.nosuchsite.com/", 404, ""},
        {"http://sites.tomeferry.test/", 200, bookUrl(10006)},
    };
    for (const Case& c : cases) {
        Transfer t = get(c.url);
        EXPECT_EQ(CURLE_OK, t.code) << c.url;
        EXPECT_EQ(c.status, t.status) << c.url;
        EXPECT_NE(std::string::npos, t.body.find(c.holds)) << c.url;
    }
    std::vector<SimLoggedRequest> log = m_sites.requests().entries();
    ASSERT_EQ(std::size(cases), log.size());
    EXPECT_EQ(cases[0].url, log[0].target);  // absolute form reached the server
    EXPECT_EQ("www.17k.com", log[0].host);
}

TEST_F(SimSitesTest, SearchHitsMatchTheEnginePattern) {
    SimCatalogue& books = m_sites.catalogue();
    int plain = books.addBook({"中文之书", "张三", std::nullopt, {}, 3, {}});
    int spaced = books.addBook({"中文 测试\"续\"", "李四", std::string("12345"), {}, 3, {}});
    int byAuthor = books.addBook({"另一本书", "中文作者", std::string(""), {}, 3, {}});
    struct Case {
        int type;
        std::string keyword;
        std::vector<int> ids;
    } cases[] = {
        {1, "中文", {plain, spaced}},
        {2, "中文", {byAuthor}},
        {2, "李四", {spaced}},
        {1, "没有这本书", {}},
        {1, "", {}},
        {3, "中文", {}},
    };
    for (const Case& c : cases) {
        Transfer t = get(searchUrl(c.type, c.keyword));
        ASSERT_EQ(200, t.status);
        std::vector<boost::smatch> hits = allMatches(t.body, SearchHitPattern);
        ASSERT_EQ(c.ids.size(), hits.size()) << c.type << " " << c.keyword;
        for (size_t i = 0; i < hits.size(); ++i) {
            SimBook book = *books.book(c.ids[i]);
            EXPECT_EQ(bookUrl(book.id), hits[i][1].str());
            EXPECT_EQ(book.title, CEngin::cleanText(hits[i][2].str()));
            EXPECT_EQ(book.author, CEngin::cleanText(hits[i][3].str()));
            EXPECT_EQ(book.size, hits[i][4].str());
        }
    }
    const std::string page = get(searchUrl(2, "李四")).body;
    std::vector<boost::smatch> hits = allMatches(page, SearchHitPattern);
    ASSERT_EQ(1u, hits.size());
    EXPECT_EQ("中文&nbsp;测试&quot;续&quot;", hits[0][2].str());
}

TEST_F(SimSitesTest, IndexPageListsEveryChapterRelativeToTheBase) {
    const int id = 10004;
    Transfer t = get(bookUrl(id));
    ASSERT_EQ(200, t.status);
    EXPECT_NE(std::string::npos, t.headers.find("charset=UTF-8"));
    std::vector<boost::smatch> entries = allMatches(t.body, IndexEntryPattern);
    ASSERT_EQ(5u, entries.size());
    for (int n = 1; n <= 5; ++n) {
        const boost::smatch& e = entries[static_cast<size_t>(n - 1)];
        EXPECT_EQ(m_sites.catalogue().chapter(id, n).title, e[1].str());
        EXPECT_EQ(chapterUrl(id, n), Base17k + e[2].str());
    }
}

TEST_F(SimSitesTest, ChapterPagesCarryTheTextOrThePaidNotice) {
    const int id = 10004;
    int paid = 0;
    for (int n = 1; n <= 5; ++n) {
        SimChapter chapter = m_sites.catalogue().chapter(id, n);
        Transfer t = get(chapterUrl(id, n));
        ASSERT_EQ(200, t.status);
        boost::smatch text;
        bool hasText = boost::regex_search(t.body, text, boost::regex(ChapterTextPattern));
        EXPECT_EQ(!chapter.vip, hasText) << n;
        EXPECT_EQ(chapter.vip, matches(t.body, PaidPattern)) << n;
        if (hasText) {
            EXPECT_EQ(chapter.html, text[1].str()) << n;
        }
        paid += chapter.vip;
    }
    EXPECT_EQ(1, paid);
}

TEST(SimCatalogue, FirstChapterHoldsEveryKindOfMarkupAndNonGbkCharacters) {
    SimCatalogue catalogue({3, 4, 2}, {"17k"});
    const char* const kinds[] = {
        "&nbsp;",  "<br>",   "<br />",           "<br/>",       "<p>", "<font color=\"",
        "</font>", "&quot;", "\xF0\x9F\x98\x80", "\xE2\x82\xAC"};
    for (const SimBook& book : catalogue.books()) {
        std::string html = catalogue.chapter(book.id, 1).html;
        for (const char* kind : kinds) EXPECT_NE(std::string::npos, html.find(kind)) << kind;
        for (int n = 1; n <= book.chapterCount; ++n) {
            std::string text = catalogue.chapter(book.id, n).html;
            EXPECT_EQ(std::string::npos, text.find("</div>"));
            EXPECT_EQ(std::string::npos, text.find('\''));
        }
    }
}

TEST(SimCatalogue, SameSeedSameBooksOtherSeedOtherBooks) {
    auto summary = [](uint64_t seed) {
        SimCatalogue c({seed, 5, 3}, {"17k"});
        std::string all;
        for (const SimBook& b : c.books())
            all += b.title + "|" + b.author + "|" + b.size + "|" + c.chapter(b.id, 2).title +
                   c.chapter(b.id, 3).html;
        return all;
    };
    EXPECT_EQ(summary(11), summary(11));
    EXPECT_NE(summary(11), summary(12));
}

TEST(SimCatalogue, RefusesUnknownSitesAndChapters) {
    SimCatalogue c({1, 1, 2}, {"17k"});
    EXPECT_THROW(c.addBook({"书", "人", std::nullopt, {}, 1, {"nosuchsite"}}),
                 std::invalid_argument);
    EXPECT_THROW(c.chapter(10001, 0), std::out_of_range);
    EXPECT_THROW(c.chapter(10001, 3), std::out_of_range);
    EXPECT_THROW(c.chapter(10002, 1), std::out_of_range);
}

TEST_F(SimSitesTest, ServesAddedBooksAndReplacedPagesExactly) {
    int id = m_sites.catalogue().addBook(
        {"自选书",
         "作者",
         std::nullopt,
         {chapterOf("开篇", "第一段<br />第二段"), chapterOf("收费", "", true)},
         0,
         {}});
    const std::string index = get(bookUrl(id)).body;
    std::vector<boost::smatch> entries = allMatches(index, IndexEntryPattern);
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ("收费", entries[1][1].str());
    boost::smatch text;
    std::string first = get(chapterUrl(id, 1)).body;
    ASSERT_TRUE(boost::regex_search(first, text, boost::regex(ChapterTextPattern)));
    EXPECT_EQ("第一段<br />第二段", text[1].str());
    EXPECT_TRUE(matches(get(chapterUrl(id, 2)).body, PaidPattern));

    const std::string bytes("\xD6\xD0\x00<html>\xFF", 9);
    m_sites.catalogue().setPage("www.17k.com", "/list/10001.html", bytes);
    m_sites.catalogue().setPage("search.17k.com", "/search.xhtml?c.st=1&c.q=A", "exact");
    m_sites.catalogue().setPage("search.17k.com", "/search.xhtml", "any query");
    EXPECT_EQ(bytes, get(bookUrl(10001)).body);
    EXPECT_EQ(bytes, get(bookUrl(10001) + "?page=2").body);
    EXPECT_EQ("exact", get(searchUrl(1, "A")).body);
    EXPECT_EQ("any query", get(searchUrl(1, "B")).body);
    m_sites.catalogue().clearPages();
    EXPECT_TRUE(matches(get(bookUrl(10001)).body, IndexEntryPattern));
}

TEST_F(SimSitesTest, FaultsThatAnswer) {
    struct Case {
        const char* what;
        SimFault fault;
        long status;
        std::string headerLine;
    } cases[] = {
        {"500", SimFault::httpStatus(500), 500, ""},
        {"404", SimFault::httpStatus(404), 404, ""},
        {"redirect", SimFault::redirect("http://www.17k.com/list/10002.html"), 302,
         "Location: http://www.17k.com/list/10002.html"},
        {"redirect to a file", SimFault::redirect("file:///etc/passwd"), 302,
         "Location: file:///etc/passwd"},
        {"redirect to ftp", SimFault::redirect("ftp://ftp.17k.com/a.txt", 301), 301,
         "Location: ftp://ftp.17k.com/a.txt"},
        {"wrong layout", SimFault::wrongLayout(), 200, ""},
    };
    const char* const patterns[] = {SearchHitPattern, IndexEntryPattern, ChapterTextPattern,
                                    PaidPattern};
    for (const Case& c : cases) {
        m_sites.faults().set(SimScope::site("www.17k.com"), c.fault);
        Transfer t = get(bookUrl(10001));
        EXPECT_EQ(CURLE_OK, t.code) << c.what;
        EXPECT_EQ(c.status, t.status) << c.what;
        EXPECT_NE(std::string::npos, t.headers.find(c.headerLine)) << c.what;
        EXPECT_FALSE(t.body.empty()) << c.what;
        for (const char* pattern : patterns) EXPECT_FALSE(matches(t.body, pattern)) << c.what;
        m_sites.faults().clear();
    }
}

TEST_F(SimSitesTest, FaultsThatBreakTheTransfer) {
    const std::string page = get(bookUrl(10001)).body;
    struct Case {
        const char* what;
        SimFault fault;
        long timeoutMs;
        CURLcode code;
        size_t bodyBytes;
    } cases[] = {
        {"truncate to 100 bytes", SimFault::truncate(100), 10000, CURLE_PARTIAL_FILE, 100},
        {"truncate to half", SimFault::truncate(), 10000, CURLE_PARTIAL_FILE, page.size() / 2},
        {"stall", SimFault::stall(), 300, CURLE_OPERATION_TIMEDOUT, 0},
        {"trickle", SimFault::trickle(page.size() / 3 + 1, 40), 10000, CURLE_OK, page.size()},
        {"oversize", SimFault::oversize(3 << 20), 30000, CURLE_OK, 3 << 20},
    };
    for (const Case& c : cases) {
        m_sites.faults().set(SimScope::everywhere(), c.fault);
        Transfer t = get(bookUrl(10001), c.timeoutMs);
        EXPECT_EQ(c.code, t.code) << c.what;
        EXPECT_EQ(200, t.status) << c.what;  // the headers always came
        EXPECT_EQ(c.bodyBytes, t.body.size()) << c.what;
        m_sites.faults().clear();
    }
}

TEST_F(SimSitesTest, TrickleTakesItsPausesAndDeliversThePage) {
    const std::string page = get(bookUrl(10001)).body;
    m_sites.faults().set(SimScope::everywhere(), SimFault::trickle(page.size() / 4 + 1, 50));
    Transfer t = get(bookUrl(10001));
    EXPECT_EQ(page, t.body);
    EXPECT_GE(t.elapsed.count(), 3 * 50);  // three pauses between four steps
}

TEST_F(SimSitesTest, ResetEndsTheConnectionWithoutAnswer) {
    m_sites.faults().set(SimScope::everywhere(), SimFault::reset());
    Transfer t = get(bookUrl(10001));
    EXPECT_TRUE(t.code == CURLE_RECV_ERROR || t.code == CURLE_GOT_NOTHING) << t.code;
    EXPECT_TRUE(t.headers.empty());
    m_sites.faults().clear();
    EXPECT_EQ(200, get(bookUrl(10001)).status);  // the next connection is fine
}

TEST_F(SimSitesTest, OversizeAnnouncesItsLengthAndStreams) {
    m_sites.faults().set(SimScope::everywhere(), SimFault::oversize());
    struct Stop {
        static size_t afterOneMiB(char*, size_t size, size_t count, void* seen) {
            size_t& n = *static_cast<size_t*>(seen);
            n += size * count;
            return n > (1u << 20) ? 0 : size * count;
        }
    };
    size_t seen = 0;
    std::string headers;
    CURL* curl = m_client->handle();
    curl_easy_setopt(curl, CURLOPT_URL, bookUrl(10001).c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Stop::afterOneMiB);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &seen);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
    EXPECT_EQ(CURLE_WRITE_ERROR, curl_easy_perform(curl));
    EXPECT_NE(std::string::npos, headers.find("Content-Length: 73400320"));
}

TEST_F(SimSitesTest, FailNextCountsDownThenRecovers) {
    m_sites.faults().failNext(SimScope::path("www.17k.com", "/chapter/"), 2,
                              SimFault::httpStatus(503));
    EXPECT_EQ(200, get(bookUrl(10001)).status);  // outside the scope: not counted
    EXPECT_EQ(503, get(chapterUrl(10001, 1)).status);
    EXPECT_EQ(503, get(chapterUrl(10001, 2)).status);
    EXPECT_EQ(200, get(chapterUrl(10001, 3)).status);
    EXPECT_EQ(200, get(chapterUrl(10001, 1)).status);
}

TEST_F(SimSitesTest, ScopesPickTheirRequestsAndTheLatestRuleWins) {
    SimFaults& faults = m_sites.faults();
    faults.set(SimScope::site("search.17k.com"), SimFault::httpStatus(500));
    faults.set(SimScope::path("www.17k.com", "/list/10002"), SimFault::httpStatus(404));
    faults.set(SimScope::path("search.17k.com", "/search.xhtml?c.st=2"), SimFault::httpStatus(403));
    struct Case {
        std::string url;
        long status;
    } cases[] = {
        {searchUrl(1, "a"), 500}, {searchUrl(2, "a"), 403},    {bookUrl(10002), 404},
        {bookUrl(10001), 200},    {chapterUrl(10002, 1), 200},
    };
    for (const Case& c : cases) EXPECT_EQ(c.status, get(c.url).status) << c.url;
    faults.clear(SimScope::site("search.17k.com"));
    EXPECT_EQ(200, get(searchUrl(1, "a")).status);
    EXPECT_EQ(403, get(searchUrl(2, "a")).status);
}

TEST_F(SimSitesTest, LatencyDelaysEveryCoveredRequest) {
    m_sites.faults().setLatency(SimScope::site("www.17k.com"), 150);
    EXPECT_GE(get(bookUrl(10001)).elapsed.count(), 150);
    Transfer search = get(searchUrl(1, "a"));
    EXPECT_EQ(200, search.status);
    m_sites.faults().setLatency(SimScope::site("www.17k.com"), 0);
    EXPECT_EQ(200, get(bookUrl(10001)).status);
}

TEST(SimFaults, RandomModeFollowsProbabilityAndSeed) {
    auto kinds = [](double p, uint64_t seed) {
        SimFaults faults;
        faults.setRandom(p, seed);
        std::string seen;
        for (int i = 0; i < 200; ++i) {
            std::optional<SimFault> f = faults.take("www.17k.com", "/list/1.html");
            seen += f ? simFaultName(f->kind)[0] : '-';
        }
        return seen;
    };
    EXPECT_EQ(std::string(200, '-'), kinds(0, 5));
    EXPECT_EQ(std::string::npos, kinds(1, 5).find('-'));
    EXPECT_EQ(kinds(0.3, 5), kinds(0.3, 5));
    EXPECT_NE(kinds(0.3, 5), kinds(0.3, 6));
    std::string some = kinds(0.3, 5);
    long faulted = 200 - std::count(some.begin(), some.end(), '-');
    EXPECT_GT(faulted, 30);
    EXPECT_LT(faulted, 90);
    // The default choices include these kinds: status, reset, truncate, wrong layout.
    for (char kind : std::string("srtw")) EXPECT_NE(std::string::npos, some.find(kind)) << kind;
}

TEST_F(SimSitesTest, RandomFaultsAreLoggedWithTheirKind) {
    m_sites.faults().setRandom(1.0, 9, {SimFault::httpStatus(502)});
    EXPECT_EQ(502, get(bookUrl(10001)).status);
    std::vector<SimLoggedRequest> log = m_sites.requests().entries();
    ASSERT_EQ(1u, log.size());
    ASSERT_TRUE(log[0].fault.has_value());
    EXPECT_EQ(SimFaultKind::Status, *log[0].fault);
}

TEST_F(SimSitesTest, LogsWhatTheClientSent) {
    CURL* curl = m_client->handle();
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.0)");
    curl_easy_setopt(curl, CURLOPT_REFERER, "http://www.99reader.com/");
    // Raw GBK bytes in a URL travel unchanged.
    const std::string rawUrl = "http://www.17k.com/s.php?searchkey=\xD6\xD0\xCE\xC4";
    get(rawUrl);
    // Field names out of alphabetical order: a name-sorted map would reorder them.
    const SimFormFields fields = {{"searchtype", "articlename"},
                                  {"searchkey", "\xD6\xD0\xCE\xC4"},
                                  {"Submit", " \xCB\xD1 \xCB\xF7 "}};
    m_client->post("http://www.99reader.com/modules/article/search.php", fields);

    std::vector<SimLoggedRequest> log = m_sites.requests().entries();
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ("GET", log[0].method);
    EXPECT_EQ(rawUrl, log[0].target);
    EXPECT_EQ("www.17k.com", log[0].host);
    EXPECT_EQ("Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.0)", log[0].userAgent);
    EXPECT_EQ("http://www.99reader.com/", log[0].referer);
    EXPECT_TRUE(log[0].fields.empty());
    EXPECT_EQ("POST", log[1].method);
    EXPECT_EQ("www.99reader.com", log[1].host);
    EXPECT_EQ(fields, log[1].fields);
    EXPECT_FALSE(log[1].fault.has_value());

    m_sites.requests().clear();
    EXPECT_EQ(0u, m_sites.requests().size());
}

TEST_F(SimSitesTest, OneConnectionServesThousandsOfRequests) {
    long connects = 0;
    for (int i = 0; i < 2000; ++i) {
        Transfer t = get(i % 2 ? bookUrl(10001) : chapterUrl(10002, 1 + i % 5));
        ASSERT_EQ(200, t.status) << i;
        connects += t.connects;
    }
    EXPECT_EQ(1, connects);
}

TEST_F(SimSitesTest, ServesManyClientsAtOnce) {
    m_sites.faults().failNext(SimScope::path("www.17k.com", "/chapter/10003/"), 20,
                              SimFault::httpStatus(500));
    const int clients = 8, each = 60;
    std::atomic<int> ok{0}, failed{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            Client own(m_sites.proxyUrl());
            for (int i = 0; i < each; ++i) {
                if (c == 0 && i % 10 == 0)
                    m_sites.catalogue().addBook({"并发", "作者", {}, {}, 2, {}});
                long status = own.get(chapterUrl(10001 + c % 6, 1 + i % 5)).status;
                (status == 200 ? ok : failed)++;
            }
        });
    for (int i = 0; i < 50; ++i) m_sites.requests().entries();
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(20, failed.load());
    EXPECT_EQ(clients * each - 20, ok.load());
    EXPECT_EQ(static_cast<size_t>(clients * each), m_sites.requests().size());
}

TEST_F(SimSitesTest, StalledConnectionsDoNotHoldUpOthers) {
    m_sites.faults().set(SimScope::path("www.17k.com", "/chapter/"), SimFault::stall());
    const size_t stalls = 12;  // more than cpp-httplib's default pool of eight threads
    std::vector<std::thread> stalled;
    for (size_t i = 0; i < stalls; ++i)
        stalled.emplace_back(
            [this] { Client(m_sites.proxyUrl()).get(chapterUrl(10001, 1), 60000); });
    while (m_sites.requests().size() < stalls) std::this_thread::sleep_for(Millis(5));
    EXPECT_EQ(200, get(bookUrl(10001), 5000).status);
    m_sites.stop();
    for (std::thread& t : stalled) t.join();
}

TEST_F(SimSitesTest, StopEndsAStallAtOnce) {
    m_sites.faults().set(SimScope::everywhere(), SimFault::stall());
    struct Headers {
        // Marks the blank line that ends the headers: the stall has begun.
        static size_t seen(char*, size_t size, size_t count, void* done) {
            if (size * count == 2) static_cast<std::atomic<bool>*>(done)->store(true);
            return size * count;
        }
    };
    std::atomic<bool> headersDone{false};
    CURLcode code = CURLE_OK;
    std::thread client([&] {
        Client own(m_sites.proxyUrl());
        curl_easy_setopt(own.handle(), CURLOPT_HEADERFUNCTION, Headers::seen);
        curl_easy_setopt(own.handle(), CURLOPT_HEADERDATA, &headersDone);
        std::string body;
        curl_easy_setopt(own.handle(), CURLOPT_URL, bookUrl(10001).c_str());
        curl_easy_setopt(own.handle(), CURLOPT_WRITEDATA, &body);
        curl_easy_setopt(own.handle(), CURLOPT_TIMEOUT, 60L);
        code = curl_easy_perform(own.handle());
    });
    while (!headersDone) std::this_thread::sleep_for(Millis(5));
    Clock::time_point start = Clock::now();
    m_sites.stop();
    client.join();
    // The stall would last ten minutes and the client waits a minute.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(CURLE_PARTIAL_FILE, code);
    EXPECT_FALSE(m_sites.running());
}

TEST_F(SimSitesTest, StopClosesIdleConnectionsAndTheSitesCanStartAgain) {
    ASSERT_EQ(200, get(bookUrl(10001)).status);  // the connection stays open, idle
    Clock::time_point start = Clock::now();
    m_sites.stop();
    // Idle connections are otherwise kept for five seconds.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    EXPECT_NE(CURLE_OK, get(bookUrl(10001), 2000).code);

    m_sites.start();
    Client again(m_sites.proxyUrl());
    EXPECT_EQ(200, again.get(bookUrl(10001)).status);
}

// Sites that push back as real ones do when a downloader comes too often,
// and the gauge that tells how hard each site was hit.

// The value of the first header line named name (in any case), if any.
std::optional<std::string> headerValue(const std::string& headers, const std::string& name) {
    boost::smatch m;
    if (!boost::regex_search(headers, m,
                             boost::regex("^" + name + ":[ \t]*([^\r\n]*)", boost::regex::icase)))
        return std::nullopt;
    return m[1].str();
}

// What a page says: its text without markup and white space.
std::string pageText(const std::string& html) {
    return boost::regex_replace(html, boost::regex(R"re(<[^>]*>|\s)re"), "");
}

// Seconds since the epoch on the clock the sites date their answers by, rounded down or up.
// (time() reads a coarser clock that may lag it across a second's edge.)
time_t wallSeconds(std::chrono::system_clock::time_point at, bool roundUp) {
    const auto since = at.time_since_epoch();
    return static_cast<time_t>(roundUp ? std::chrono::ceil<std::chrono::seconds>(since).count()
                                       : std::chrono::floor<std::chrono::seconds>(since).count());
}

// The Retry-After a refusal carries, as the fault asked for it; a date must lie that many
// seconds after some moment between asking and the answer.
void expectRetryAfter(const SimFault& fault, const Transfer& t,
                      std::chrono::system_clock::time_point asked,
                      std::chrono::system_clock::time_point answered, const std::string& what) {
    std::optional<std::string> value = headerValue(t.headers, "Retry-After");
    ASSERT_TRUE(value.has_value()) << what;
    if (!fault.retryAfterDate) {
        EXPECT_EQ(std::to_string(fault.retryAfterSeconds), *value) << what;
        return;
    }
    EXPECT_TRUE(
        matches(*value, R"re(^[A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT$)re"))
        << what << ": " << *value;
    const time_t when = curl_getdate(value->c_str(), nullptr);
    EXPECT_GE(when, wallSeconds(asked, false) + fault.retryAfterSeconds) << what << ": " << *value;
    EXPECT_LE(when, wallSeconds(answered, true) + fault.retryAfterSeconds) << what << ": " << *value;
}

TEST_F(SimSitesTest, RetryLaterAnswersForAWhileThenPagesComeBack) {
    struct Case {
        const char* what;
        SimScope scope;
        int count;  // failNext this many; 0: failFor forMs, three requests meeting it
        int forMs;
        SimFault fault;
        std::string url;    // refused in turn with otherUrl, then answered
        std::string other;  // on the site's other host when it has one
    };
    const Case cases[] = {
        {"the next three requests to 17k, on both its hosts", SimScope::named("17k"), 3, 0,
         SimFault::retryLater(429, 2), bookUrl(10001), searchUrl(1, "a")},
        {"the next two qidian chapters, Retry-After as a date",
         SimScope::named("qidian", "/Free/ReadChapter"), 2, 0, SimFault::retryLater(503, 3, true),
         m_sites.chapterUrl("qidian", 10001, 1), m_sites.chapterUrl("qidian", 10002, 1)},
        {"everything of baishuku for 400 ms", SimScope::named("baishuku"), 0, 400,
         SimFault::retryLater(429, 1), m_sites.bookUrl("baishuku", 10001),
         m_sites.chapterUrl("baishuku", 10001, 1)},
    };
    for (const Case& c : cases) {
        const Clock::time_point applied = Clock::now();
        if (c.count > 0)
            m_sites.faults().failNext(c.scope, c.count, c.fault);
        else
            m_sites.faults().failFor(c.scope, c.forMs, c.fault);
        // Another site's requests neither meet the rule nor count it down.
        EXPECT_EQ(200, get(m_sites.bookUrl("yisou", 10001)).status) << c.what;
        for (int i = 0; i < (c.count > 0 ? c.count : 3); ++i) {
            const std::string& url = i % 2 ? c.other : c.url;
            const auto asked = std::chrono::system_clock::now();
            Transfer t = get(url);
            const auto answered = std::chrono::system_clock::now();
            EXPECT_EQ(c.fault.status, t.status) << c.what << ": " << url;
            expectRetryAfter(c.fault, t, asked, answered, std::string(c.what) + ": " + url);
        }
        std::this_thread::sleep_until(applied + Millis(c.forMs));
        Transfer t = get(c.url);
        EXPECT_EQ(200, t.status) << c.what;
        EXPECT_FALSE(headerValue(t.headers, "Retry-After").has_value()) << c.what;
    }
}

TEST_F(SimSitesTest, RateLimitsRefuseTheExcessUntilThePaceDrops) {
    const int limit = 3, windowMs = 600;
    struct Case {
        const char* site;
        SimFault answer;
        long status;
        const char* header;  // "Name: value" a refusal carries; empty: none
        std::string text;    // what a refusal says (whole: all it says), no page of the site does
        bool whole;
        std::string url;    // asked in turn with other, more than limit times
        std::string other;  // on the site's other host when it has one
    };
    const Case cases[] = {
        {"baishuku", SimFault::throttlePage(), 200, "", utf8ToGbkString(SimSiteThrottleText), true,
         m_sites.bookUrl("baishuku", 10001), m_sites.chapterUrl("baishuku", 10001, 2)},
        {"qidian", SimFault::challenge(), 503, "Server: cloudflare", "cf-chl", false,
         m_sites.bookUrl("qidian", 10001), SimSiteQidian::scriptUrl(10001, 1)},
        {"17k", SimFault::retryLater(429, 1), 429, "Retry-After: 1", "Too Many Requests", false,
         bookUrl(10001), searchUrl(1, "a")},
    };
    for (const Case& c : cases)
        m_sites.faults().limitRate(SimScope::named(c.site), limit, windowMs, c.answer);
    Clock::time_point lastAsked;
    for (const Case& c : cases) {
        for (int i = 0; i < limit + 2; ++i) {
            Transfer t = get(i % 2 ? c.other : c.url);
            lastAsked = Clock::now();
            const std::string what = std::string(c.site) + " request " + std::to_string(i + 1);
            const bool refused = i >= limit;
            EXPECT_EQ(refused ? c.status : 200, t.status) << what;
            EXPECT_EQ(refused, t.body.find(c.text) != std::string::npos) << what;
            if (!refused) continue;
            EXPECT_NE(std::string::npos, t.headers.find(c.header)) << what;
            if (c.whole) {
                EXPECT_EQ(c.text, pageText(t.body)) << what;
            }
            if (c.answer.kind == SimFaultKind::Challenge) {
                EXPECT_NE(std::string::npos, t.body.find("<title>Just a moment...</title>"));
            }
        }
    }
    // Other sites are not limited.
    for (int i = 0; i < 2 * limit; ++i) {
        EXPECT_EQ(200, get(m_sites.bookUrl("yisou", 10001)).status);
    }
    std::this_thread::sleep_until(lastAsked + Millis(windowMs));
    for (const Case& c : cases) {
        Transfer t = get(c.url);
        EXPECT_EQ(200, t.status) << c.site;
        EXPECT_EQ(std::string::npos, t.body.find(c.text)) << c.site;
    }
}

// Captures a client's socket so that the test can end its transfer at once.
int keepSocket(void* socket, curl_socket_t fd, curlsocktype) {
    static_cast<std::atomic<int>*>(socket)->store(fd);
    return CURL_SOCKOPT_OK;
}

TEST_F(SimSitesTest, TrafficCountsEachSitesRequestsWhileTheyAreServed) {
    SimTraffic& traffic = m_sites.traffic();
    m_sites.faults().set(SimScope::named("17k"), SimFault::stall());
    m_sites.faults().set(SimScope::named("qidian"), SimFault::stall());
    struct Load {
        const char* site;
        std::vector<std::string> urls;  // the site's hosts, taken in turn
        int clients;
    } loads[] = {
        {"17k", {bookUrl(10001), searchUrl(1, "a")}, 12},
        {"qidian", {m_sites.bookUrl("qidian", 10001)}, 3},
    };
    const Clock::time_point before = Clock::now();
    std::vector<std::atomic<int>> sockets(15);
    std::vector<std::thread> clients;
    for (const Load& load : loads)
        for (int i = 0; i < load.clients; ++i) {
            std::atomic<int>* socket = &sockets[clients.size()];
            socket->store(-1);
            const std::string url = load.urls[static_cast<size_t>(i) % load.urls.size()];
            clients.emplace_back([this, socket, url] {
                Client own(m_sites.proxyUrl());
                curl_easy_setopt(own.handle(), CURLOPT_SOCKOPTFUNCTION, keepSocket);
                curl_easy_setopt(own.handle(), CURLOPT_SOCKOPTDATA, socket);
                own.get(url, 60000);
            });
        }
    auto settles = [&](int inFlight17k, int inFlightQidian) {
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
        while ((traffic.inFlight("17k") != inFlight17k ||
                traffic.inFlight("qidian") != inFlightQidian) &&
               Clock::now() < deadline)
            std::this_thread::sleep_for(Millis(5));
    };
    settles(12, 3);
    for (const Load& load : loads) {
        EXPECT_EQ(load.clients, traffic.inFlight(load.site)) << load.site;
        EXPECT_EQ(load.clients, traffic.peakInFlight(load.site)) << load.site;
    }
    EXPECT_EQ(0, traffic.inFlight("baishuku"));
    EXPECT_EQ(200, get(m_sites.bookUrl("baishuku", 10001)).status);

    for (std::atomic<int>& socket : sockets) ::shutdown(socket.load(), SHUT_RDWR);
    for (std::thread& t : clients) t.join();
    settles(0, 0);
    const Clock::time_point after = Clock::now();
    for (const Load& load : loads) {
        EXPECT_EQ(0, traffic.inFlight(load.site)) << load.site;
        EXPECT_EQ(load.clients, traffic.peakInFlight(load.site)) << load.site;
        EXPECT_EQ(static_cast<size_t>(load.clients), traffic.requestCount(load.site));
        const std::vector<Clock::time_point> starts = traffic.starts(load.site);
        ASSERT_EQ(static_cast<size_t>(load.clients), starts.size()) << load.site;
        EXPECT_TRUE(std::is_sorted(starts.begin(), starts.end())) << load.site;
        EXPECT_LE(before, starts.front()) << load.site;
        EXPECT_GE(after, starts.back()) << load.site;
    }
    EXPECT_EQ(1, traffic.peakInFlight("baishuku"));
    traffic.resetPeaks();
    EXPECT_EQ(0, traffic.peakInFlight("17k"));

    // One client at its own pace: the start times show the spacing.
    m_sites.faults().clear();
    traffic.clear();
    const int spacingMs = 40;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) std::this_thread::sleep_for(Millis(spacingMs));
        ASSERT_EQ(200, get(i % 2 ? searchUrl(1, "a") : bookUrl(10001)).status);
    }
    const std::vector<Clock::time_point> starts = traffic.starts("17k");
    ASSERT_EQ(3u, starts.size());
    for (size_t i = 1; i < starts.size(); ++i)
        EXPECT_GE(starts[i] - starts[i - 1], Millis(spacingMs)) << i;
    EXPECT_EQ(3u, traffic.startedWithin("17k", 60000));
    EXPECT_EQ(1u, traffic.busiestWindow("17k", spacingMs));
    EXPECT_EQ(3u, traffic.busiestWindow("17k", 60000));
    EXPECT_EQ(1, traffic.peakInFlight("17k"));
}

// The sites that readers reach through book sources. The tests read their
// pages with patterns of their own, not with the sources' rules, and check
// them against the catalogue and the expected texts.

const char* const SourceSiteNames[] = {"shuhaige", "qingyun", "xinghe", "zhulin"};
const std::string XingheClient =
    std::string(SimSiteXinghe::ClientHeader) + ": " + SimSiteXinghe::ClientValue;

// How the tests find things on one site's pages. Patterns run on UTF-8
// text; a format (boost's "$1") makes a link from a pattern's match.
struct SourceSiteReading {
    const char* site;
    bool gbk;
    const char* hitPattern;  // one search hit
    const char* hitFormat;
    const char* tocPattern;  // on the book's page: the index address; empty: the page itself
    const char* tocFormat;
    const char* entryPattern;  // one index entry
    const char* entryFormat;
    int entryTitle;           // the group that holds the entry's title
    const char* nextPattern;  // the next page's link ($1); empty: there is none
    const char* textPattern;  // a chapter page's text block ($1)
};

const SourceSiteReading SourceReadings[] = {
    {"shuhaige", true, R"re(<td class="odd"><a href="([^"]+)">)re", "$1", "", "",
     R"re(<dd><a href="([^"]+)">([^<]*)</a></dd>)re", "$1", 2,
     R"re(<a href="([^"]+)">下一页</a>)re", R"re(<div id="content">([\s\S]*?)</div>)re"},
    {"qingyun", false, R"re(<h3 class="title"><a href="([^"]+)">)re", "$1", "", "",
     R"re(<td><a href="([^"]+)">([^<]*)</a></td>)re", "$1", 2, "",
     R"re(<div id="chaptercontent" class="content">([\s\S]*?)</div>)re"},
    {"xinghe", false, R"re(\{"id":(\d+),)re", "/api/book/$1", R"re("data":\{"id":(\d+),)re",
     "/api/book/$1/toc", R"re("cid":(\d+),"bookId":(\d+),"title":"([^"]*)")re",
     "/api/chapter/$2/$1", 3, "", R"re("content":"((?:[^"\\]|\\.)*)")re"},
    {"zhulin", false, R"re(<h4 class="bookname"><a href="([^"]+)">)re", "$1",
     R"re(<div id="info" data-bid="([^"]+)">)re", "/toc/$1.html",
     R"re(<li><a href="([^"]+)">([^<]*)</a></li>)re", "$1", 2, "",
     R"re(<div (?:id="txt"|class="txt" id="booktxt")>([\s\S]*?)</div>)re"},
};

const SourceSiteReading& readingOf(const std::string& site) {
    for (const SourceSiteReading& r : SourceReadings)
        if (site == r.site) return r;
    throw std::invalid_argument(site);
}

// link resolved against the address of the page that holds it.
std::string resolve(const std::string& base, const std::string& link) {
    if (link.rfind("http://", 0) == 0) return link;
    const size_t pathStart = base.find('/', 7);
    const std::string origin = base.substr(0, pathStart);
    std::string path = base.substr(pathStart, base.find('?') - pathStart);
    path = link[0] == '/' ? link : path.substr(0, path.rfind('/') + 1) + link;
    std::vector<std::string> segments;
    size_t start = 1;
    for (;;) {
        size_t end = path.find('/', start);
        std::string segment = path.substr(start, end - start);
        if (segment == "..") {
            if (!segments.empty()) segments.pop_back();
            if (end == std::string::npos) segments.push_back("");
        } else if (segment != "." || end == std::string::npos) {
            segments.push_back(segment == "." ? "" : segment);
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    std::string out = origin;
    for (const std::string& segment : segments) out += "/" + segment;
    return out;
}

// A JSON string literal's content as UTF-8 (the escapes the API writes).
std::string jsonUnescaped(const std::string& literal) {
    std::string out;
    for (size_t i = 0; i < literal.size(); ++i) {
        if (literal[i] != '\\' || i + 1 >= literal.size()) {
            out += literal[i];
            continue;
        }
        const char c = literal[++i];
        if (c == 'n') {
            out += '\n';
        } else if (c == 'u' && i + 4 < literal.size()) {
            unsigned code =
                static_cast<unsigned>(std::stoul(literal.substr(i + 1, 4), nullptr, 16));
            i += 4;
            if (code >= 0xD800 && code < 0xDC00 && literal.compare(i + 1, 2, "\\u") == 0) {
                unsigned low =
                    static_cast<unsigned>(std::stoul(literal.substr(i + 3, 4), nullptr, 16));
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                i += 6;
            }
            appendUtf8(out, code);
        } else {
            out += c;  // \" \\ \/
        }
    }
    return out;
}

// What a reader keeps of a text block: one line per paragraph, trimmed, in
// GBK, each followed by CR LF.
std::string storedText(const std::string& block, bool html) {
    std::string text = block;
    if (html) {
        text = boost::regex_replace(text, boost::regex(R"re(<br\s*/?>|</?p\b[^>]*>)re"), "\n");
        text = boost::regex_replace(text, boost::regex("<[^>]*>"), "");
        const std::pair<const char*, const char*> entities[] = {
            {"&nbsp;", " "}, {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
        for (const auto& e : entities)
            text = boost::regex_replace(text, boost::regex(e.first), e.second,
                                        boost::regex_constants::format_literal);
    }
    std::string stored;
    const boost::regex edges("^(?:\\s|\xC2\xA0|\xE3\x80\x80)+|(?:\\s|\xC2\xA0|\xE3\x80\x80)+$");
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = std::min(text.find_first_of("\r\n", start), text.size());
        std::string line = boost::regex_replace(text.substr(start, end - start), edges, "");
        line = utf8ToGbkString(line);
        if (!line.empty()) stored += line + "\r\n";
        start = end + 1;
    }
    return stored;
}

class SourceSitesTest : public SimSitesTest {
protected:
    void SetUp() override {
        SimSitesTest::SetUp();
        SimCatalogue& books = m_sites.catalogue();
        m_bellAuthor = books.addBook({"书源测试之剑", "风铃客", std::nullopt, {}, 2, {}});
        m_bellTitle = books.addBook({"风铃之书", "甲某", std::string("4321"), {}, 2, {}});
        m_single = books.addBook({"孤本", "乙某", std::nullopt, {}, 2, {}});
        m_long = books.addBook({"长篇连载", "丙某", std::nullopt, {}, 45, {}});
    }

    // A page of a site as UTF-8: GBK pages converted, xinghe asked with its
    // client header.
    Transfer fetch(const std::string& site, const std::string& url) {
        Transfer t = m_client->send(url, "", {XingheClient});
        if (readingOf(site).gbk) t.body = gbkToUtf8(t.body);
        return t;
    }

    int m_bellAuthor = 0, m_bellTitle = 0, m_single = 0, m_long = 0;
};

std::string gbkForm(const std::string& keyword, const std::string& type) {
    const std::string gbk = utf8ToGbkString(keyword);
    return "searchkey=" + escaped(gbk) + "&searchtype=" + type;
}

TEST_F(SourceSitesTest, SearchesFindTitlesAndAuthorsAndLeadToTheBookUrl) {
    const std::string shuhaigeSearch = "http://www.shuhaige.test/modules/article/search.php";
    const std::vector<int> bells = {m_bellAuthor, m_bellTitle};
    struct Case {
        const char* site;
        std::string url;
        std::string body;
        std::vector<std::string> headers;
        long status;
        std::vector<int> ids;  // the hits in order, or the one a redirect leads to
        std::string holds;
    } cases[] = {
        {"shuhaige", shuhaigeSearch, gbkForm("风铃", "all"), {}, 200, bells, "class=\"grid\""},
        {"shuhaige", shuhaigeSearch, gbkForm("孤本", "all"), {}, 200, {m_single}, "<th"},
        {"shuhaige", shuhaigeSearch, gbkForm("风铃", "articlename"), {}, 200, {m_bellTitle}, ""},
        // A keyword sent in UTF-8 means other characters to a GBK site.
        {"shuhaige",
         shuhaigeSearch,
         "searchkey=" + escaped("风铃") + "&searchtype=all",
         {},
         200,
         {},
         "blocknote"},
        {"qingyun",
         "http://www.qingyun.test/search.php?q=" + escaped("风铃"),
         "",
         {},
         200,
         bells,
         "result-list"},
        {"qingyun",
         "http://www.qingyun.test/search.php?q=" + escaped("孤本"),
         "",
         {},
         302,
         {m_single},
         ""},
        {"qingyun",
         "http://www.qingyun.test/search.php?q=" + escaped("无此书"),
         "",
         {},
         200,
         {},
         "没有找到"},
        {"xinghe",
         "http://api.xinghe.test/api/search?kw=" + escaped("风铃") + "&page=1",
         "",
         {XingheClient},
         200,
         bells,
         R"({"code":0,"msg":"ok","data":{"total":2,"page":1,"books":[)"},
        {"xinghe",
         "http://api.xinghe.test/api/search?kw=" + escaped("风铃") + "&page=2",
         "",
         {XingheClient},
         200,
         {},
         R"("books":[]})"},
        {"xinghe",
         "http://api.xinghe.test/api/search?kw=" + escaped("风铃") + "&page=1",
         "",
         {},
         403,
         {},
         R"("code":403)"},
        {"zhulin",
         "http://www.zhulin.test/search.html?searchkey=" + escaped("风铃"),
         "",
         {},
         200,
         bells,
         "result-list"},
    };
    for (const Case& c : cases) {
        const SourceSiteReading& reading = readingOf(c.site);
        Transfer t = m_client->send(c.url, c.body, c.headers);
        const std::string what = std::string(c.site) + " " + c.url + " " + c.body;
        ASSERT_EQ(c.status, t.status) << what;
        const std::string page = reading.gbk ? gbkToUtf8(t.body) : t.body;
        EXPECT_NE(std::string::npos, page.find(c.holds)) << what;
        std::vector<std::string> hits;
        boost::smatch location;
        if (boost::regex_search(t.headers, location, boost::regex(R"(Location: ([^\r\n]+))")))
            hits.push_back(resolve(c.url, location[1]));
        for (const boost::smatch& m : allMatches(page, reading.hitPattern))
            hits.push_back(resolve(c.url, m.format(reading.hitFormat)));
        std::vector<std::string> expected;
        for (int id : c.ids) expected.push_back(m_sites.bookUrl(c.site, id));
        EXPECT_EQ(expected, hits) << what;
        if (std::string(c.site) == "xinghe") {
            EXPECT_NE(std::string::npos, t.headers.find("application/json; charset=utf-8"));
        }
    }

    // zhulin's two row templates: the author marked by a class, then by <em>.
    const std::string rows =
        get("http://www.zhulin.test/search.html?searchkey=" + escaped("风铃")).body;
    EXPECT_TRUE(matches(rows, R"re(<span class="author">风铃客</span>[\s\S]*<em>甲某</em>)re"));
    const std::string listing = get("http://sites.tomeferry.test/").body;
    for (const char* site : SourceSiteNames)
        EXPECT_NE(std::string::npos, listing.find(m_sites.bookUrl(site, m_long))) << site;
}

TEST_F(SourceSitesTest, IndexesListEveryChapterOnceAndEndAtTheirOwnAddress) {
    for (const SourceSiteReading& reading : SourceReadings) {
        const std::string bookUrl = m_sites.bookUrl(reading.site, m_long);
        Transfer book = fetch(reading.site, bookUrl);
        ASSERT_EQ(200, book.status) << reading.site;
        std::string url = bookUrl;
        boost::smatch toc;
        if (*reading.tocPattern) {
            ASSERT_TRUE(boost::regex_search(book.body, toc, boost::regex(reading.tocPattern)))
                << reading.site;
            url = resolve(bookUrl, toc.format(reading.tocFormat));
        }
        std::vector<std::string> pages, links, titles;
        for (;;) {
            ASSERT_LT(pages.size(), 10u) << reading.site;
            pages.push_back(url);
            const std::string page = fetch(reading.site, url).body;
            for (const boost::smatch& m : allMatches(page, reading.entryPattern)) {
                links.push_back(resolve(url, m.format(reading.entryFormat)));
                titles.push_back(m[reading.entryTitle]);
            }
            boost::smatch next;
            if (!*reading.nextPattern ||
                !boost::regex_search(page, next, boost::regex(reading.nextPattern)))
                break;
            const std::string nextUrl = resolve(url, next[1]);
            if (nextUrl == url) break;  // the last page links to itself
            url = nextUrl;
        }
        std::vector<std::string> expectedLinks, expectedTitles;
        for (int n = 1; n <= 45; ++n) {
            expectedLinks.push_back(m_sites.chapterUrl(reading.site, m_long, n));
            expectedTitles.push_back(m_sites.catalogue().chapter(m_long, n).title);
        }
        EXPECT_EQ(expectedLinks, links) << reading.site;
        EXPECT_EQ(expectedTitles, titles) << reading.site;
        const size_t expectedPages = std::string(reading.site) == "shuhaige" ? 3 : 1;
        EXPECT_EQ(expectedPages, pages.size()) << reading.site;
        if (expectedPages == 3) {
            EXPECT_EQ(bookUrl, pages[0]);
            EXPECT_EQ(bookUrl + "index_3.html", pages[2]);
        }
    }
    // The index addresses need what the book's page gives: zhulin's key.
    EXPECT_EQ(404, get("http://www.zhulin.test/toc/" + std::to_string(m_long) + ".html").status);
    EXPECT_EQ(200,
              get("http://www.zhulin.test/toc/" + SimSiteZhulin::bookKey(m_long) + ".html").status);
}

TEST_F(SourceSitesTest, ChapterPagesTogetherHoldExactlyTheExpectedText) {
    const std::string ad = SimSiteShuhaige::AdLine;
    const boost::regex adPattern("一秒记住【书海阁】[^<]*无弹窗免费阅读！");
    struct Chapter {
        int book;
        int number;
    };
    // 10004's last chapter is paid on the other sites; 45 is a last chapter.
    const Chapter chapters[] = {{m_long, 1}, {m_long, 2}, {m_long, 45}, {10004, 5}};
    for (const SourceSiteReading& reading : SourceReadings) {
        for (const Chapter& c : chapters) {
            const std::string what = std::string(reading.site) + " " + std::to_string(c.book) +
                                     "/" + std::to_string(c.number);
            std::string url = m_sites.chapterUrl(reading.site, c.book, c.number);
            std::string stored;
            int pages = 0;
            for (;;) {
                Transfer t = fetch(reading.site, url);
                ASSERT_EQ(200, t.status) << what;
                ++pages;
                boost::smatch block;
                ASSERT_TRUE(boost::regex_search(t.body, block, boost::regex(reading.textPattern)))
                    << what;
                std::string text = block[1];
                if (std::string(reading.site) == "xinghe") {
                    stored += storedText(jsonUnescaped(text), false);
                    EXPECT_EQ(std::string::npos, t.body.find("\xF0\x9F\x98\x80")) << what;
                    break;
                }
                if (reading.gbk) {
                    EXPECT_NE(std::string::npos, text.find(ad)) << what;
                    text = boost::regex_replace(text, adPattern, "");
                }
                stored += storedText(text, true);
                boost::smatch next;
                if (!*reading.nextPattern ||
                    !boost::regex_search(t.body, next, boost::regex(reading.nextPattern)))
                    break;
                const std::string nextUrl = resolve(url, next[1]);
                SimBook book = *m_sites.catalogue().book(c.book);
                const std::string after =
                    c.number < book.chapterCount
                        ? m_sites.chapterUrl(reading.site, c.book, c.number + 1)
                        : m_sites.bookUrl(reading.site, c.book);
                if (nextUrl == after) break;
                ASSERT_LT(pages, 2) << what;
                url = nextUrl;
            }
            EXPECT_EQ(reading.gbk ? 2 : 1, pages) << what;
            EXPECT_EQ(
                simExpectedSourceChapterText(m_sites.catalogue(), reading.site, c.book, c.number),
                stored)
                << what;
        }
    }
    // Characters GBK lacks reach the reader on the UTF-8 sites.
    EXPECT_NE(std::string::npos,
              get(m_sites.chapterUrl("qingyun", m_long, 1)).body.find("\xE2\x82\xAC"));
    EXPECT_NE(std::string::npos,
              m_client->send(m_sites.chapterUrl("xinghe", m_long, 1), "", {XingheClient})
                  .body.find("\\ud83d\\ude00"));
}

TEST(SimExpected, SourceTextsAreTheTrimmedParagraphsInGbk) {
    SimCatalogue catalogue({1, 0, 0}, {"qingyun"});
    int id = catalogue.addBook(
        {"书",
         "人",
         std::nullopt,
         {chapterOf("第一章 开始",
                    "&nbsp;&nbsp;第一段<br />\xE3\x80\x80第二段&quot;引&quot;<P class=\"x\">"
                    "<font color=\"red\">红字</font>\n\xF0\x9F\x98\x80\n<br><br>"
                    "\xE2\x82\xAC末段 &amp; &lt;完&gt;&#33;\xC2\xA0"),
          chapterOf("第二章", "")},
         0,
         {}});
    // Stored chapters keep every character; a GBK book leaves out what GBK
    // lacks.
    EXPECT_EQ(utf8ToGbkString("第一段\r\n第二段\"引\"\r\n红字\r\n\xF0\x9F\x98\x80\r\n"
                              "\xE2\x82\xAC末段 & <完>!\r\n"),
              simExpectedSourceChapterText(catalogue, "qingyun", id, 1));
    EXPECT_EQ("", simExpectedSourceChapterText(catalogue, "zhulin", id, 2));
    EXPECT_EQ(utf8ToGbkString("\r\n第一章 开始\r\n第一段\r\n第二段\"引\"\r\n红字\r\n\r\n"
                              "末段 & <完>!\r\n\r\n第二章\r\n"),
              simExpectedSourceTxtBook(catalogue, "xinghe", id));
    EXPECT_THROW(simExpectedSourceChapterText(catalogue, "17k", id, 1), std::invalid_argument);
}

TEST(SourceFiles, NameTheirSitesAndUseNoScript) {
    struct Case {
        const char* file;
        const char* name;
        const char* url;
    } cases[] = {
        {"shuhaige.json", "书海阁", "http://www.shuhaige.test"},
        {"qingyun.json", "青云文学", "http://www.qingyun.test"},
        {"xinghe.json", "星河书城", "http://api.xinghe.test"},
        {"zhulin.json", "\xF0\x9F\x8E\x8B竹林小说", "http://www.zhulin.test"},
    };
    for (const Case& c : cases) {
        std::ifstream in(std::string(TOMEFERRY_TEST_DATA) + "/booksources/" + c.file);
        ASSERT_TRUE(in) << c.file;
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        EXPECT_NE(std::string::npos,
                  text.find("\"bookSourceName\": \"" + std::string(c.name) + "\""))
            << c.file;
        EXPECT_NE(std::string::npos, text.find("\"bookSourceUrl\": \"" + std::string(c.url) + "\""))
            << c.file;
        EXPECT_FALSE(matches(text, R"re(@js:|<js>|java\.|\{\{(?!key\}\}|page\}\}|\$\.))re"))
            << c.file;
    }
}

// Serialised books: the index changes between two visits of a reader, and
// every chapter keeps its address.

TEST(SimCatalogue, EditsKeepEveryChapterWithItsKey) {
    SimCatalogue c({5, 4, 5}, {"17k"});
    const int id = 10004;  // keys 1..5; the generated key 5 is paid
    const SimChapter third = c.chapter(id, 3);
    c.moveChapter(id, 5, 1);
    c.removeChapter(id, 4);
    EXPECT_EQ(std::vector<int>{6}, c.appendChapters(id, 1));
    c.removeChapter(id, 6);
    EXPECT_EQ(std::vector<int>{7}, c.appendChapters(id, 1));  // a removed key never comes back
    EXPECT_EQ(8, c.insertChapter(id, 2, chapterOf("插入的一章", "插入的正文")));
    c.retitleChapter(id, 1, "第一章 新名");
    c.replaceChapterText(id, 1, "新的正文");

    EXPECT_EQ((std::vector<int>{5, 8, 1, 2, 3, 7}), c.chapterKeys(id));
    EXPECT_EQ(6, c.book(id)->chapterCount);
    // The paid flag is the chapter's: the moved one and the one generated
    // after it are paid, wherever they stand.
    EXPECT_TRUE(c.chapter(id, 1).vip);
    EXPECT_TRUE(c.chapter(id, 6).vip);
    EXPECT_FALSE(c.chapter(id, 5).vip);
    EXPECT_EQ(third.title, c.chapter(id, 5).title);
    EXPECT_EQ(third.html, c.chapter(id, 5).html);
    std::optional<SimIndexedChapter> edited = c.chapterByKey(id, 1);
    ASSERT_TRUE(edited.has_value());
    EXPECT_EQ(3, edited->number);
    EXPECT_EQ(8, edited->previousKey);
    EXPECT_EQ(2, edited->nextKey);
    EXPECT_EQ("第一章 新名", edited->chapter.title);
    EXPECT_EQ("新的正文", edited->chapter.html);
    EXPECT_FALSE(edited->chapter.vip);
    EXPECT_FALSE(c.chapterByKey(id, 4).has_value());
    EXPECT_EQ(7, c.latestChapter(id)->key);
    EXPECT_EQ(0, c.index(id).front().previousKey);
    EXPECT_EQ(0, c.index(id).back().nextKey);
    // The 17k TXT book opens with the moved paid chapter's marker.
    EXPECT_EQ(0u, simExpectedTxtBook(c, "17k.com", id)
                      .find("\r\n" + CEngin::utf8ToGbk(c.chapter(id, 1).title) +
                            "\r\nVIP\xD5\xC2\xBD\xDA\r\n"));

    EXPECT_THROW(c.removeChapter(id, 4), std::out_of_range);
    EXPECT_THROW(c.retitleChapter(id, 9, "无"), std::out_of_range);
    EXPECT_THROW(c.moveChapter(id, 1, 7), std::out_of_range);
    EXPECT_THROW(c.insertChapter(id, 8, chapterOf("无", "无")), std::out_of_range);
    EXPECT_THROW(c.chapterKey(id, 7), std::out_of_range);
    EXPECT_THROW(c.appendChapters(99999, 1), std::out_of_range);
    EXPECT_EQ((std::vector<int>{5, 8, 1, 2, 3, 7}), c.chapterKeys(id));
}

// How the tests read the index and the chapter text of the sites the
// program has engines for. Index patterns run on UTF-8 text (GBK pages
// converted) between the first matches of indexFrom and indexTo (empty: the
// page's start or end); the text pattern runs on the page's own bytes.
struct EngineSiteReading {
    const char* site;
    const char* registryKey;  // the site as simExpectedChapterText names it
    bool gbk;
    const char* indexFrom;
    const char* indexTo;
    const char* entryPattern;  // one index entry
    int entryLink;             // its groups
    int entryTitle;
    const char* textPattern;    // a chapter page's text block ($1)
    const char* scriptPattern;  // a script that brings the text instead ($1 file, $2 charset)
};

const char* const ArticleIndexFrom = R"re(class="[av]css">(?:正文|第1卷)</td></tr>)re";
const char* const ArticleEntry =
    R"re(<td class="ccss"><a href="([1-9]\d*\.html)"[^>]*>(?:<span class="vip">)?([^<]*)<)re";

const EngineSiteReading EngineReadings[] = {
    {"17k", "17k.com", false, "", "", IndexEntryPattern, 2, 1, ChapterTextPattern, ""},
    {"99reader", "99Reader", true, ArticleIndexFrom, "</table>", ArticleEntry, 1, 2,
     R"re(<div id="content" class='chaptercontent'>([\s\S]*?)</div>)re", ""},
    {"baishuku", "baishuku.com", true, ArticleIndexFrom, "</table>", ArticleEntry, 1, 2,
     R"re(<div id="content"><div[^>]*>(?:<script[^>]*></script>)?</div>([\s\S]*?)</div>)re", ""},
    {"qidian", "qidian.com", false, R"re(<div id="content" class="list">)re",
     R"re(<div class="related">)re", R"re(<li><a  target="_blank" href="([^"]+)">([^<]*)</a>)re", 1,
     2, R"re(ShowAdv\('content_top'\);</script>\n<p>([\s\S]*?)</div>)re",
     R"re(<script src='([^']+)'  charset='([^']+)'></script>)re"},
    {"yisou", "yisou.com", true, R"re(<div class="chapterlist">)re", "宜搜小说网 www",
     R"re(<li><a href="([^"]+)">([^<]*)</a></li>)re", 1, 2,
     R"re(<div style="padding-top:60px;">([\s\S]*?)</div>)re", ""},
};

const EngineSiteReading* engineReadingOf(const std::string& site) {
    for (const EngineSiteReading& r : EngineReadings)
        if (site == r.site) return &r;
    return nullptr;
}

// The part of text after the first match of from and before the first
// match of to that follows.
std::string between(const std::string& text, const char* from, const char* to) {
    boost::smatch m;
    size_t start = 0;
    if (*from && boost::regex_search(text, m, boost::regex(from)))
        start = static_cast<size_t>(m.position() + m.length());
    std::string rest = text.substr(start);
    if (*to && boost::regex_search(rest, m, boost::regex(to)))
        rest.resize(static_cast<size_t>(m.position()));
    return rest;
}

// The sites whose book sources run scripts. Each reader below does in C++
// what its source's scripts do (signs the requests, keeps the session,
// decrypts, skips and cleans, logs in), with patterns and libcrypto calls
// of its own, so that the sites are checked against an implementation that
// is not theirs. wanjuan's scripts list its categories, which its own tests
// below check; its books are read like those of the others.

const char* const ScriptedSiteNames[] = {"moxiang", "lanting", "tingyu",
                                         "qiushui", "wanjuan", "lingxi"};
const std::string MoxiangApi = std::string("http://") + SimSiteMoxiang::ApiHost;
const std::string LantingMain = std::string("http://") + SimSiteLanting::MainHost;
const std::string TingyuMain = std::string("http://") + SimSiteTingyu::MainHost;
const std::string QiushuiMain = std::string("http://") + SimSiteQiushui::MainHost;
const std::string WanjuanMain = std::string("http://") + SimSiteWanjuan::MainHost;
const std::string LingxiApi = std::string("http://") + SimSiteLingxi::ApiHost;

const unsigned char* bytesOf(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

std::string md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    std::string hex;
    char digits[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(digits, sizeof digits, "%02x", digest[i]);
        hex += digits;
    }
    return hex;
}

std::string base64Decoded(const std::string& text) {
    std::string bytes(text.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                       bytesOf(text), static_cast<int>(text.size()));
    if (length < 0) return std::string();
    // EVP_DecodeBlock counts the padding as zero bytes.
    size_t padding = 0;
    for (size_t end = text.size(); end > 0 && padding < 2 && text[end - 1] == '='; --end) ++padding;
    bytes.resize(static_cast<size_t>(length) - padding);
    return bytes;
}

// AES-128-CBC with PKCS #7 padding undone; none when the padding is wrong,
// as it is for nearly every wrong key.
std::optional<std::string> aesCbcDecrypted(const std::string& bytes, const std::string& key,
                                           const std::string& iv) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
    std::string plain(bytes.size() + 16, '\0');
    unsigned char* out = reinterpret_cast<unsigned char*>(plain.data());
    int written = 0, last = 0;
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, bytesOf(key), bytesOf(iv)) !=
            1 ||
        EVP_DecryptUpdate(context.get(), out, &written, bytesOf(bytes),
                          static_cast<int>(bytes.size())) != 1 ||
        EVP_DecryptFinal_ex(context.get(), out + written, &last) != 1)
        return std::nullopt;
    plain.resize(static_cast<size_t>(written + last));
    return plain;
}

// Beijing time offsetSeconds from now as "yyyyMMddHHmm", what
// java.timeFormatUTC(now, "yyyyMMddHHmm", 8) gives.
std::string beijingMinute(long offsetSeconds) {
    const time_t when = std::time(nullptr) + 8 * 3600 + offsetSeconds;
    tm parts{};
    gmtime_r(&when, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d%H%M", &parts);
    return text;
}

// "&ts=...&sign=..." for a request of moxiang's whose signature covers
// signedText, made by a clock offsetSeconds off.
std::string moxiangSignature(const std::string& signedText, long offsetSeconds = 0) {
    const std::string ts = beijingMinute(offsetSeconds);
    return "&ts=" + ts + "&sign=" + md5Hex(signedText + ts + SimSiteMoxiang::SignSecret);
}

// "ty_session=TOKEN" from a response of tingyu's that starts a session, or "".
std::string sessionCookieOf(const Transfer& t) {
    boost::smatch cookie;
    const boost::regex pattern(std::string("Set-Cookie: (") + SimSiteTingyu::SessionCookie +
                               "=[0-9a-f]+);");
    return boost::regex_search(t.headers, cookie, pattern) ? cookie.str(1) : std::string();
}

struct IndexEntry {
    std::string url;
    std::string title;
};

class ScriptedReader {
public:
    explicit ScriptedReader(Client& client) : m_client(client) {}
    virtual ~ScriptedReader() = default;
    ScriptedReader(const ScriptedReader&) = delete;
    ScriptedReader& operator=(const ScriptedReader&) = delete;

    virtual std::string site() const = 0;
    // The book URLs of the hits for keyword, in order.
    virtual std::vector<std::string> search(const std::string& keyword) = 0;
    // The index of the book whose page is at bookUrl.
    virtual std::vector<IndexEntry> index(const std::string& bookUrl) = 0;
    // What a reader keeps of the chapter at url (see storedText).
    virtual std::string storedChapter(const std::string& url) = 0;

protected:
    Transfer fetch(const std::string& url, const std::vector<std::string>& headers = {}) {
        return m_client.send(url, "", headers);
    }

    // The links that hitPattern ($1) finds on the results page at url
    // (a GBK page when gbk), resolved.
    std::vector<std::string> hitsOn(const std::string& url, const char* hitPattern,
                                    bool gbk = false) {
        const std::string body = fetch(url).body;
        const std::string page = gbk ? gbkToUtf8(body) : body;
        std::vector<std::string> hits;
        for (const boost::smatch& m : allMatches(page, hitPattern))
            hits.push_back(resolve(url, m.str(1)));
        return hits;
    }

private:
    Client& m_client;
};

// Signs the search and every page of the index, which is paged.
class MoxiangReader : public ScriptedReader {
public:
    using ScriptedReader::ScriptedReader;
    std::string site() const override { return "moxiang"; }

    std::vector<std::string> search(const std::string& keyword) override {
        std::vector<std::string> hits;
        for (int page = 1; page < 10; ++page) {
            const std::string body =
                fetch(MoxiangApi + "/api/search?keyword=" + escaped(keyword) +
                      "&page=" + std::to_string(page) + moxiangSignature(keyword))
                    .body;
            const std::vector<boost::smatch> found =
                allMatches(body, R"re(\{"bookId":(\d+),"bookName")re");
            if (found.empty()) break;
            for (const boost::smatch& m : found)
                hits.push_back(MoxiangApi + "/api/book/info?bookId=" + m.str(1));
        }
        return hits;
    }

    std::vector<IndexEntry> index(const std::string& bookUrl) override {
        boost::smatch id, pages;
        const std::string info = fetch(bookUrl).body;
        if (!boost::regex_search(info, id, boost::regex(R"re("bookId":(\d+))re"))) return {};
        std::vector<IndexEntry> entries;
        for (int page = 1, last = 1; page <= last && page < 20; ++page) {
            const std::string body =
                fetch(MoxiangApi + "/api/book/chapters?bookId=" + id.str(1) +
                      "&page=" + std::to_string(page) + moxiangSignature(id.str(1)))
                    .body;
            if (boost::regex_search(body, pages, boost::regex(R"re("pages":(\d+))re")))
                last = std::stoi(pages.str(1));
            for (const boost::smatch& m :
                 allMatches(body, R"re(\{"chapterId":(\d+),"title":"((?:[^"\\]|\\.)*)")re"))
                entries.push_back({MoxiangApi + "/api/chapter/content?bookId=" + id.str(1) +
                                       "&chapterId=" + m.str(1),
                                   jsonUnescaped(m.str(2))});
        }
        return entries;
    }

    std::string storedChapter(const std::string& url) override {
        boost::smatch content;
        const std::string body = fetch(url).body;
        if (!boost::regex_search(body, content,
                                 boost::regex(R"re("content":"((?:[^"\\]|\\.)*)")re")))
            return std::string();
        return storedText(jsonUnescaped(content.str(1)), false);
    }
};

// Decrypts the text that the chapter's page carries in its script.
class LantingReader : public ScriptedReader {
public:
    using ScriptedReader::ScriptedReader;
    std::string site() const override { return "lanting"; }

    // The page's encrypted text and the version of its key.
    struct Sealed {
        int version = 0;
        std::string cipher;
    };

    Sealed sealedChapter(const std::string& url) {
        boost::smatch info, version, content;
        const std::string page = fetch(url).body;
        if (!boost::regex_search(page, info, boost::regex(R"re(var chapterInfo = (\{.*?\});)re")))
            return {};
        const std::string object = info.str(1);
        if (!boost::regex_search(object, version, boost::regex(R"re("v":(\d+))re")) ||
            !boost::regex_search(object, content, boost::regex(R"re("content":"([^"]*)")re")))
            return {};
        return {std::stoi(version.str(1)), base64Decoded(content.str(1))};
    }

    std::vector<std::string> search(const std::string& keyword) override {
        return hitsOn(LantingMain + "/search/?q=" + escaped(keyword),
                      R"re(<h3><a href="([^"]+)">)re");
    }

    std::vector<IndexEntry> index(const std::string& bookUrl) override {
        const std::string list =
            between(fetch(bookUrl).body, R"re(<ul id="chapter-list">)re", "</ul>");
        std::vector<IndexEntry> entries;
        for (const boost::smatch& m :
             allMatches(list, R"re(<li><a href="([^"]+)">([^<]*)</a></li>)re"))
            entries.push_back({resolve(bookUrl, m.str(1)), m.str(2)});
        return entries;
    }

    std::string storedChapter(const std::string& url) override {
        const Sealed sealed = sealedChapter(url);
        const bool second = sealed.version == 2;
        const std::optional<std::string> plain =
            aesCbcDecrypted(sealed.cipher, second ? SimSiteLanting::KeyV2 : SimSiteLanting::KeyV1,
                            second ? SimSiteLanting::IvV2 : SimSiteLanting::IvV1);
        return plain ? storedText(*plain, true) : std::string();
    }
};

// Carries the session from the book's page to the index, and the article
// id from the book's page to the index and the chapter addresses.
class TingyuReader : public ScriptedReader {
public:
    using ScriptedReader::ScriptedReader;
    std::string site() const override { return "tingyu"; }

    std::vector<std::string> search(const std::string& keyword) override {
        return hitsOn(TingyuMain + "/search.php?keyword=" + escaped(keyword),
                      R"re(<span class="s2"><a href="([^"]+)">)re");
    }

    std::vector<IndexEntry> index(const std::string& bookUrl) override {
        const Transfer book = fetch(bookUrl);
        boost::smatch aid;
        if (!boost::regex_search(book.body, aid, boost::regex(R"re(var articleid = "(\w+)";)re")))
            return {};
        const std::string catalog = fetch(TingyuMain + "/catalog/" + aid.str(1) + ".html",
                                          {"Cookie: " + sessionCookieOf(book)})
                                        .body;
        std::vector<IndexEntry> entries;
        for (const boost::smatch& m : allMatches(
                 catalog, R"re(<dd><a href="javascript:;" data-cid="(\d+)">([^<]*)</a></dd>)re"))
            entries.push_back(
                {TingyuMain + "/read/" + aid.str(1) + "/" + m.str(1) + ".html", m.str(2)});
        return entries;
    }

    std::string storedChapter(const std::string& url) override {
        boost::smatch block;
        const std::string page = fetch(url).body;
        if (!boost::regex_search(page, block,
                                 boost::regex(R"re(<div id="content">([\s\S]*?)</div>)re")))
            return std::string();
        return storedText(
            boost::regex_replace(block.str(1), boost::regex(R"re(<p class="tip">[^<]*</p>)re"), ""),
            true);
    }
};

// Skips the latest chapters that open the index, and cleans the text of
// the repeated title, the advertisement and the end mark.
class QiushuiReader : public ScriptedReader {
public:
    using ScriptedReader::ScriptedReader;
    std::string site() const override { return "qiushui"; }

    std::vector<std::string> search(const std::string& keyword) override {
        return hitsOn(QiushuiMain + "/search.php?q=" + escaped(utf8ToGbkString(keyword)),
                      R"re(<h3><a href="([^"]+)">)re", true);
    }

    std::vector<IndexEntry> index(const std::string& bookUrl) override {
        const std::string list = between(gbkToUtf8(fetch(bookUrl).body), "》正文卷</dt>", "</dl>");
        std::vector<IndexEntry> entries;
        for (const boost::smatch& m :
             allMatches(list, R"re(<dd><a href="([^"]+)">([^<]*)</a></dd>)re"))
            entries.push_back({resolve(bookUrl, m.str(1)), m.str(2)});
        return entries;
    }

    std::string storedChapter(const std::string& url) override {
        const std::string page = gbkToUtf8(fetch(url).body);
        boost::smatch title, block;
        if (!boost::regex_search(page, title, boost::regex("<h1>([^<]*)</h1>")) ||
            !boost::regex_search(page, block,
                                 boost::regex(R"re(<div id="content">([\s\S]*?)</div>)re")))
            return std::string();
        std::string text = block.str(1);
        const std::string heading = "&nbsp;&nbsp;&nbsp;&nbsp;" + title.str(1) + "<br /><br />\n";
        if (text.compare(0, heading.size(), heading) == 0) text.erase(0, heading.size());
        text = boost::regex_replace(
            text, boost::regex("看完记得收藏【秋水文学】[^<]*不迷路！|（本章完）"), "");
        return storedText(text, true);
    }
};

// Reads the book's page, which holds the whole index, and the paragraphs
// of the chapter's block.
class WanjuanReader : public ScriptedReader {
public:
    using ScriptedReader::ScriptedReader;
    std::string site() const override { return "wanjuan"; }

    std::vector<std::string> search(const std::string& keyword) override {
        return hitsOn(WanjuanMain + "/search.html?keyword=" + escaped(keyword),
                      R"re(<h3 class="result-title"><a href="([^"]+)">)re");
    }

    std::vector<IndexEntry> index(const std::string& bookUrl) override {
        const std::string list =
            between(fetch(bookUrl).body, R"re(<ul class="chapter-list">)re", "</ul>");
        std::vector<IndexEntry> entries;
        for (const boost::smatch& m :
             allMatches(list, R"re(<li><a href="([^"]+)">([^<]*)</a></li>)re"))
            entries.push_back({resolve(bookUrl, m.str(1)), m.str(2)});
        return entries;
    }

    std::string storedChapter(const std::string& url) override {
        boost::smatch block;
        const std::string page = fetch(url).body;
        if (!boost::regex_search(page, block,
                                 boost::regex(R"re(<div id="chapter-content">([\s\S]*?)</div>)re")))
            return std::string();
        return storedText(block.str(1), true);
    }
};

// The token of a login answer of lingxi's, or "".
std::string lingxiTokenOf(const Transfer& t) {
    boost::smatch token;
    return boost::regex_search(t.body, token, boost::regex(R"re("token":"([0-9a-f]+)")re"))
               ? token.str(1)
               : std::string();
}

// A login of lingxi's with the fields as JSON, as its source's login() sends it.
Transfer lingxiLogin(Client& client, const std::string& user, const std::string& password) {
    const nlohmann::json fields = {{"username", user}, {"password", password}};
    return client.send(LingxiApi + "/api/user/login", fields.dump(),
                       {"Content-Type: application/json"});
}

// Logs in before its first chapter and again whenever the site says the
// login is missing or expired, as the source's login() and loginCheckJs do.
class LingxiReader : public ScriptedReader {
public:
    explicit LingxiReader(Client& client) : ScriptedReader(client), m_client(client) {}
    std::string site() const override { return "lingxi"; }

    std::vector<std::string> search(const std::string& keyword) override {
        std::vector<std::string> hits;
        for (int page = 1; page < 10; ++page) {
            const std::string body = fetch(LingxiApi + "/api/search?keyword=" + escaped(keyword) +
                                           "&page=" + std::to_string(page))
                                         .body;
            const std::vector<boost::smatch> found =
                allMatches(body, R"re(\{"bookId":(\d+),"bookName")re");
            if (found.empty()) break;
            for (const boost::smatch& m : found)
                hits.push_back(LingxiApi + "/api/book/detail?bookId=" + m.str(1));
        }
        return hits;
    }

    std::vector<IndexEntry> index(const std::string& bookUrl) override {
        boost::smatch id;
        const std::string book = fetch(bookUrl).body;
        if (!boost::regex_search(book, id, boost::regex(R"re("bookId":(\d+))re"))) return {};
        const std::string catalog = fetch(LingxiApi + "/api/book/catalog?bookId=" + id.str(1)).body;
        std::vector<IndexEntry> entries;
        for (const boost::smatch& m :
             allMatches(catalog,
                        R"re(\{"chapterId":(\d+),"bookId":(\d+),"title":"((?:[^"\\]|\\.)*)"\})re"))
            entries.push_back(
                {LingxiApi + "/api/chapter/content?bookId=" + m.str(2) + "&chapterId=" + m.str(1),
                 jsonUnescaped(m.str(3))});
        return entries;
    }

    std::string storedChapter(const std::string& url) override {
        std::string body = chapterAnswer(url);
        if (body.find(R"("code":401)") != std::string::npos) {
            m_token = lingxiTokenOf(
                lingxiLogin(m_client, SimSiteLingxi::UserName, SimSiteLingxi::Password));
            body = chapterAnswer(url);
        }
        boost::smatch content;
        if (!boost::regex_search(body, content,
                                 boost::regex(R"re("content":"((?:[^"\\]|\\.)*)")re")))
            return std::string();
        return storedText(jsonUnescaped(content.str(1)), false);
    }

private:
    std::string chapterAnswer(const std::string& url) {
        return fetch(url, {"Authorization: Bearer " + m_token}).body;
    }

    Client& m_client;
    std::string m_token;
};

std::vector<std::unique_ptr<ScriptedReader>> scriptedReaders(Client& client) {
    std::vector<std::unique_ptr<ScriptedReader>> readers;
    readers.push_back(std::make_unique<MoxiangReader>(client));
    readers.push_back(std::make_unique<LantingReader>(client));
    readers.push_back(std::make_unique<TingyuReader>(client));
    readers.push_back(std::make_unique<QiushuiReader>(client));
    readers.push_back(std::make_unique<WanjuanReader>(client));
    readers.push_back(std::make_unique<LingxiReader>(client));
    return readers;
}

class ScriptedSitesTest : public SourceSitesTest {
protected:
    void SetUp() override {
        SourceSitesTest::SetUp();
        m_readers = scriptedReaders(*m_client);
        m_empty = m_sites.catalogue().addBook({"无章之书", "戊某", std::nullopt, {}, 0, {}});
    }

    std::vector<std::unique_ptr<ScriptedReader>> m_readers;
    int m_empty = 0;
};

TEST_F(ScriptedSitesTest, SearchesDoneAsTheScriptsDoThemFindTitlesAndAuthors) {
    struct Case {
        const char* keyword;
        std::vector<int> ids;
    } cases[] = {{"风铃", {m_bellAuthor, m_bellTitle}}, {"孤本", {m_single}}, {"无此书", {}}};
    for (const auto& reader : m_readers)
        for (const Case& c : cases) {
            std::vector<std::string> expected;
            for (int id : c.ids) expected.push_back(m_sites.bookUrl(reader->site(), id));
            EXPECT_EQ(expected, reader->search(c.keyword)) << reader->site() << " " << c.keyword;
        }
    // A keyword sent in UTF-8 means other characters to qiushui, a GBK site.
    EXPECT_EQ(std::string::npos,
              get(QiushuiMain + "/search.php?q=" + escaped("风铃")).body.find("result-item"));
    const std::string listing = get("http://sites.tomeferry.test/").body;
    for (const char* site : ScriptedSiteNames)
        EXPECT_NE(std::string::npos, listing.find(m_sites.bookUrl(site, m_long))) << site;
}

TEST_F(ScriptedSitesTest, IndexesReadAsTheScriptsReadThemListEveryChapterOnce) {
    for (const auto& reader : m_readers) {
        const std::string site = reader->site();
        for (int id : {m_long, 10004, m_empty}) {
            const std::vector<IndexEntry> entries = reader->index(m_sites.bookUrl(site, id));
            const int count = m_sites.catalogue().book(id)->chapterCount;
            ASSERT_EQ(static_cast<size_t>(count), entries.size()) << site << " " << id;
            for (int n = 1; n <= count; ++n) {
                const IndexEntry& entry = entries[static_cast<size_t>(n - 1)];
                EXPECT_EQ(m_sites.chapterUrl(site, id, n), entry.url) << site << " " << n;
                EXPECT_EQ(m_sites.catalogue().chapter(id, n).title, entry.title)
                    << site << " " << n;
            }
        }
    }
    // moxiang's 45 chapters come in three signed pages, and qiushui's book
    // page lists its latest chapters twice, newest first, before the index.
    EXPECT_NE(std::string::npos,
              get(MoxiangApi + "/api/book/chapters?bookId=" + std::to_string(m_long) + "&page=3" +
                  moxiangSignature(std::to_string(m_long)))
                  .body.find(R"("page":3,"pages":3,"total":45,)"));
    const std::string qiushui = gbkToUtf8(get(m_sites.bookUrl("qiushui", m_long)).body);
    const std::string latest = between(qiushui, "》最新章节</dt>", "</dt>");
    EXPECT_EQ(static_cast<size_t>(SimSiteQiushui::LatestShown), allMatches(latest, "<dd>").size());
    EXPECT_NE(std::string::npos,
              latest.find(">" + m_sites.catalogue().chapter(m_long, 45).title + "<"));
}

TEST_F(ScriptedSitesTest, ChaptersTakenAsTheScriptsTakeThemHoldExactlyTheExpectedText) {
    struct Chapter {
        int book;
        int number;
    };
    // 10004's last chapter is paid on the other sites; odd book ids are
    // encrypted with lanting's second key.
    const Chapter chapters[] = {{m_long, 1}, {m_long, 45}, {10004, 5}, {10003, 1}, {m_single, 2}};
    for (const auto& reader : m_readers)
        for (const Chapter& c : chapters) {
            const std::string site = reader->site();
            EXPECT_EQ(simExpectedSourceChapterText(m_sites.catalogue(), site, c.book, c.number),
                      reader->storedChapter(m_sites.chapterUrl(site, c.book, c.number)))
                << site << " " << c.book << "/" << c.number;
        }

    // lanting's two keys: each book's chapters open with its own key only.
    LantingReader lanting(*m_client);
    for (int id : {m_long, 10003}) {
        const LantingReader::Sealed sealed =
            lanting.sealedChapter(m_sites.chapterUrl("lanting", id, 1));
        EXPECT_EQ(id % 2 == 0 ? 1 : 2, sealed.version) << id;
        const std::string plain =
            storedText(aesCbcDecrypted(sealed.cipher, SimSiteLanting::KeyV1, SimSiteLanting::IvV1)
                           .value_or(""),
                       true);
        EXPECT_EQ(sealed.version == 1,
                  plain == simExpectedSourceChapterText(m_sites.catalogue(), "lanting", id, 1))
            << id;
    }
    // What the scripts remove is there to remove, and characters GBK lacks
    // reach the reader on the UTF-8 sites.
    const SimBook book = *m_sites.catalogue().book(m_long);
    const std::string qiushui = gbkToUtf8(get(m_sites.chapterUrl("qiushui", m_long, 2)).body);
    EXPECT_NE(std::string::npos, qiushui.find(SimSiteQiushui::adLine(book.title) + "<br />"));
    EXPECT_NE(std::string::npos,
              qiushui.find("<div id=\"content\">&nbsp;&nbsp;&nbsp;&nbsp;" +
                           m_sites.catalogue().chapter(m_long, 2).title + "<br /><br />\n"));
    EXPECT_NE(std::string::npos,
              get(m_sites.chapterUrl("tingyu", m_long, 1))
                  .body.find(std::string("<p class=\"tip\">") + SimSiteTingyu::TipLine + "</p>"));
    EXPECT_NE(std::string::npos,
              get(m_sites.chapterUrl("moxiang", m_long, 1)).body.find("\xF0\x9F\x98\x80"));
}

TEST_F(ScriptedSitesTest, RequestsLackingTheScriptsSignatureOrSessionAreRefused) {
    const std::string bell = escaped("风铃");
    const std::string search = MoxiangApi + "/api/search?keyword=" + bell + "&page=1";
    const std::string id = std::to_string(m_long);
    const std::string chapters = MoxiangApi + "/api/book/chapters?bookId=" + id + "&page=1";
    const std::string catalog =
        TingyuMain + "/catalog/" + SimSiteTingyu::articleId(m_long) + ".html";
    const std::string fromSearch = sessionCookieOf(get(TingyuMain + "/search.php?keyword=" + bell));
    const std::string fromBook = sessionCookieOf(get(m_sites.bookUrl("tingyu", m_long)));
    ASSERT_FALSE(fromSearch.empty());
    ASSERT_FALSE(fromBook.empty());
    EXPECT_NE(fromSearch, fromBook);
    const std::string forged =
        std::string(SimSiteTingyu::SessionCookie) + "=" + std::string(32, 'a');
    struct Case {
        const char* what;
        std::string url;
        std::vector<std::string> headers;
        long status;
        std::string holds;
    } cases[] = {
        {"signed search", search + moxiangSignature("风铃"), {}, 200, R"("total":2,)"},
        {"search by a clock 5 minutes slow",
         search + moxiangSignature("风铃", -300),
         {},
         200,
         R"("total":2,)"},
        {"unsigned search", search, {}, 403, "缺少签名参数"},
        {"search signed for another keyword",
         search + moxiangSignature("孤本"),
         {},
         403,
         "签名错误"},
        {"search signed 30 minutes ago",
         search + moxiangSignature("风铃", -1800),
         {},
         403,
         "请求已过期"},
        {"search signed 30 minutes ahead",
         search + moxiangSignature("风铃", 1800),
         {},
         403,
         "请求已过期"},
        {"search with a time of another form",
         search + "&ts=2024-06-01&sign=" +
             md5Hex(std::string("风铃") + "2024-06-01" + SimSiteMoxiang::SignSecret),
         {},
         403,
         "请求已过期"},
        {"signed index", chapters + moxiangSignature(id), {}, 200, R"("pages":3,)"},
        {"unsigned index", chapters, {}, 403, R"({"code":403,)"},
        {"index signed for another book",
         chapters + moxiangSignature(std::to_string(m_single)),
         {},
         403,
         "签名错误"},
        {"index signed 30 minutes ago",
         chapters + moxiangSignature(id, -1800),
         {},
         403,
         "请求已过期"},
        {"unsigned book", m_sites.bookUrl("moxiang", m_long), {}, 200, R"("chapterCount":45)"},
        {"unsigned chapter", m_sites.chapterUrl("moxiang", m_long, 1), {}, 200, R"("content":")"},
        {"index without a session", catalog, {}, 403, "请先访问首页"},
        {"index with a forged session", catalog, {"Cookie: " + forged}, 403, "请先访问首页"},
        {"index with the search page's session",
         catalog,
         {"Cookie: other=1; " + fromSearch},
         200,
         "data-cid=\"45\""},
        {"index with the book page's session",
         catalog,
         {"Cookie: " + fromBook},
         200,
         "data-cid=\"45\""},
        {"chapter without a session",
         m_sites.chapterUrl("tingyu", m_long, 1),
         {},
         200,
         "<div id=\"content\">"},
    };
    for (const Case& c : cases) {
        const Transfer t = m_client->send(c.url, "", c.headers);
        EXPECT_EQ(c.status, t.status) << c.what;
        EXPECT_NE(std::string::npos, t.body.find(c.holds))
            << c.what << ": " << t.body.substr(0, 200);
    }
    // A session that comes back is kept, not replaced.
    EXPECT_EQ("", sessionCookieOf(m_client->send(m_sites.bookUrl("tingyu", m_long), "",
                                                 {"Cookie: " + fromSearch})));
}

TEST(SourceFiles, ScriptedSourcesRunWhatTheirSitesNeed) {
    struct Field {
        const char* name;
        std::vector<std::string> holds;
    };
    struct Case {
        const char* file;
        const char* name;
        const char* url;
        std::vector<Field> fields;
    };
    const std::string moxiangSecret = SimSiteMoxiang::SignSecret;
    const Case cases[] = {
        {"moxiang.json",
         "墨香书阁",
         "http://api.moxiang.test",
         {{"searchUrl",
           {"<js>", "java.timeFormatUTC(new Date().getTime(), \"yyyyMMddHHmm\", 8)",
            "java.md5Encode(key + ts + \"" + moxiangSecret + "\")", "java.encodeURI(key)"}},
          {"ruleBookInfo.tocUrl",
           {"<js>", "java.getString(\"$.bookId\")", "java.timeFormatUTC(",
            "java.md5Encode(bid + ts + \"" + moxiangSecret + "\")"}},
          {"ruleToc.chapterList",
           {"<js>", "JSON.parse(result)", "java.ajax(url)", "source.getKey()",
            "java.md5Encode(bid + ts + \"" + moxiangSecret + "\")"}},
          {"ruleToc.chapterUrl", {"$.url"}}}},
        {"lanting.json",
         "兰亭书苑",
         "http://www.lanting.test",
         {{"ruleContent.content",
           {"<js>",
            std::string("java.createSymmetricCrypto(\"AES/CBC/PKCS5Padding\", \"") +
                SimSiteLanting::KeyV1 + "\", \"" + SimSiteLanting::IvV1 + "\")",
            ".decryptStr(info.content)", "new JavaImporter()", "Packages.javax.crypto.spec",
            "Packages.android.util", "with (javaImport)",
            std::string("new SecretKeySpec(String(\"") + SimSiteLanting::KeyV2 + "\")",
            std::string("new IvParameterSpec(String(\"") + SimSiteLanting::IvV2 + "\")",
            "Cipher.getInstance(\"AES/CBC/PKCS5Padding\")", "cipher.init(2, keySpec, ivSpec)",
            "doFinal(Base64.decode(info.content, 0))", "new String(", "\"UTF-8\")"}}}},
        {"tingyu.json",
         "听雨轩",
         "http://www.tingyu.test",
         {{"enabledCookieJar", {"true"}},
          {"jsLib",
           {"function articleIdOf(html)", "function catalogUrl(aid)", "function readUrl(aid, cid)",
            "function dropTips(html)"}},
          {"ruleBookInfo.name", {"<js>", "java.put(\"aid\", articleIdOf(src))"}},
          {"ruleBookInfo.tocUrl", {"@js:", "catalogUrl(java.get(\"aid\"))"}},
          {"ruleToc.chapterUrl", {"<js>", "readUrl(java.get(\"aid\"), result)"}},
          {"ruleContent.content", {"<js>", "dropTips(result)"}}}},
        {"qiushui.json",
         "秋水文学",
         "http://www.qiushui.test",
         {{"searchUrl", {"\"charset\":\"gbk\""}},
          {"ruleSearch.bookList",
           {"@js:", "org.jsoup.Jsoup.parse(result)",
            ".select(\"div.result-list > div.result-item\")", ".attr(\"href\")", ".text()",
            "items.size()"}},
          {"ruleToc.chapterList",
           {"@js:", "org.jsoup.Jsoup.parse(result)", ".children()", "row.tagName()", "正文卷"}},
          {"ruleContent.content",
           {"@js:", "`" + SimSiteQiushui::adLine("${book.name}") + "`", ".replace(", "（本章完）",
            ".map(line => line.trim())", ".filter(line => line && line != String(title))"}}}},
    };
    for (const Case& c : cases) {
        std::ifstream in(std::string(TOMEFERRY_TEST_DATA) + "/booksources/" + c.file);
        ASSERT_TRUE(in) << c.file;
        const BookSource source(nlohmann::json::parse(in));
        EXPECT_EQ(c.name, source.name()) << c.file;
        EXPECT_EQ(c.url, source.url()) << c.file;
        EXPECT_NE(BookSource::State::Invalid, source.state()) << c.file << " " << source.reason();
        EXPECT_NE("", source.fieldText("bookSourceComment")) << c.file;
        for (const Field& field : c.fields) {
            const std::string text = source.fieldText(field.name);
            for (const std::string& piece : field.holds)
                EXPECT_NE(std::string::npos, text.find(piece))
                    << c.file << " " << field.name << " lacks " << piece;
            EXPECT_EQ(text.find("<js>") != std::string::npos,
                      text.find("</js>") != std::string::npos)
                << c.file << " " << field.name;
        }
    }
}

// wanjuan's categories and rankings (发现): its list pages in their own
// layout and, asked with SimSiteWanjuan::SearchLayoutQuery, in that of its
// search page, which a source without ruleExplore reads them with.

using WanjuanList = SimSiteWanjuan::List;

// One book as a page of wanjuan's shows it.
struct ShownBook {
    std::string url, cover;  // resolved
    std::string title, author, kind, words, latest, intro;

    // Everything but the intro, which only has to name the book.
    std::string summary() const {
        return url + " | " + cover + " | " + title + " | " + author + " | " + kind + " | " + words +
               " | " + latest;
    }
};

// Where the tests find an item's fields in one layout: each pattern's $1
// (the kind pattern matches once per tag).
struct WanjuanLayout {
    const char* what;
    bool searchLayout;
    const char* item;  // the whole item ($0)
    const char *url, *cover, *title, *author, *kind, *words, *latest, *intro;
};

const WanjuanLayout WanjuanLayouts[] = {
    {"list layout", false, R"re(<li>\n<div class="pic">[\s\S]*?</li>)re",
     R"re(<h4><em class="num">\d+</em><a href="([^"]+)">)re", R"re(data-src="([^"]+)")re",
     R"re(<h4><em class="num">\d+</em><a href="[^"]+">([^<]*)</a>)re",
     R"re(<span class="author">([^<]*)</span>)re", R"re(<span>([^<]*)</span>)re",
     R"re(<span class="words">([^<]*)</span>)re",
     R"re(<p class="update">更新至：<a href="[^"]+">([^<]*)</a>)re",
     R"re(<p class="desc">([^<]*)</p>)re"},
    {"search layout", true,
     R"re(<div class="result-item">[\s\S]*?<p class="result-latest">[^\n]*)re",
     R"re(<h3 class="result-title"><a href="([^"]+)">)re",
     R"re(<div class="result-cover"><a href="[^"]+"><img src="([^"]+)")re",
     R"re(<h3 class="result-title"><a href="[^"]+">([^<]*)</a>)re",
     R"re(<span class="author">([^<]*)</span>)re",
     R"re(<span class="(?:category|status)">([^<]*)</span>)re",
     R"re(<span class="words">([^<]*)</span>)re",
     R"re(<p class="result-latest">最新章节：<a href="[^"]+">([^<]*)</a>)re",
     R"re(<p class="result-intro">([^<]*)</p>)re"},
};

std::string firstGroup(const std::string& text, const char* pattern) {
    boost::smatch m;
    return boost::regex_search(text, m, boost::regex(pattern)) ? m.str(1) : std::string();
}

// The books a page at pageUrl shows in layout, in order.
std::vector<ShownBook> shownBooks(const std::string& page, const std::string& pageUrl,
                                  const WanjuanLayout& layout) {
    std::vector<ShownBook> books;
    for (const boost::smatch& m : allMatches(page, layout.item)) {
        const std::string item = m.str(0);
        ShownBook book;
        book.url = resolve(pageUrl, firstGroup(item, layout.url));
        book.cover = resolve(pageUrl, firstGroup(item, layout.cover));
        book.title = firstGroup(item, layout.title);
        book.author = firstGroup(item, layout.author);
        for (const boost::smatch& tag : allMatches(item, layout.kind))
            book.kind += (book.kind.empty() ? "" : ",") + tag.str(1);
        book.words = firstGroup(item, layout.words);
        book.latest = firstGroup(item, layout.latest);
        book.intro = firstGroup(item, layout.intro);
        books.push_back(book);
    }
    return books;
}

// What an item of book must show, its intro aside.
std::string expectedSummary(const SimSites& sites, const SimCatalogue& catalogue, int id) {
    const SimBook book = *catalogue.book(id);
    ShownBook shown;
    shown.url = sites.bookUrl("wanjuan", id);
    shown.cover = WanjuanMain + "/cover/" + std::to_string(id) + "." + simCoverOf(id).extension;
    shown.title = simHtmlEscape(book.title);
    shown.author = simHtmlEscape(book.author);
    shown.kind = simBookCategory(book) + "," + (SimSiteWanjuan::finished(id) ? "完本" : "连载");
    shown.words = simWordCount(book);
    shown.latest = simHtmlEscape(simLatestChapterTitle(book, catalogue));
    return shown.summary();
}

// The ids of a list's books in order, worked out from what SimSiteWanjuan
// says each list holds.
std::vector<int> wanjuanListIds(const WanjuanList& list, const SimCatalogue& catalogue) {
    using Order = SimSiteWanjuan::Order;
    std::vector<SimBook> books;
    for (const SimBook& book : catalogue.books()) {
        const bool inCategory =
            list.kind == SimSiteWanjuan::ListKind::Ranking || simBookCategory(book) == list.title;
        const bool wanted = !list.finishedOnly || SimSiteWanjuan::finished(book.id);
        if (book.carriedBy("wanjuan") && inCategory && wanted) books.push_back(book);
    }
    auto words = [](const SimBook& b) { return b.size.empty() ? 0L : std::stol(b.size); };
    std::stable_sort(books.begin(), books.end(), [&](const SimBook& a, const SimBook& b) {
        if (list.order == Order::Popularity)
            return SimSiteWanjuan::popularity(a.id) > SimSiteWanjuan::popularity(b.id);
        if (list.order == Order::Newest) return a.id > b.id;
        if (list.order == Order::Words) return words(a) > words(b);
        return false;
    });
    std::vector<int> ids;
    for (const SimBook& book : books) ids.push_back(book.id);
    return ids;
}

// Eleven books (a ranking of three pages, a last one not full), one of them
// without chapters; four finished ones (a 完本榜 of one full page).
TEST_F(ScriptedSitesTest, WanjuanListsShowTheirBooksInOrderPageByPageThenAnEmptyPage) {
    const SimCatalogue& books = m_sites.catalogue();
    const size_t perPage = SimSiteWanjuan::ListPageSize;
    std::set<std::string> covers;
    int mostPages = 0;
    for (const WanjuanList& list : SimSiteWanjuan::lists())
        for (const WanjuanLayout& layout : WanjuanLayouts) {
            const std::string what = std::string(list.title) + ", " + layout.what;
            const std::vector<int> ids = wanjuanListIds(list, books);
            std::vector<std::string> expected, shown;
            for (int id : ids) expected.push_back(expectedSummary(m_sites, books, id));
            int page = 1;
            for (;; ++page) {
                ASSERT_LT(page, 10) << what;
                const std::string url = SimSiteWanjuan::listUrl(list, page, layout.searchLayout);
                const Transfer t = get(url);
                ASSERT_EQ(200, t.status) << what << ", page " << page;
                const std::vector<ShownBook> items = shownBooks(t.body, url, layout);
                if (items.empty()) {
                    EXPECT_NE(std::string::npos, t.body.find("没有更多了")) << what;
                    break;
                }
                EXPECT_LE(items.size(), perPage) << what << ", page " << page;
                for (const ShownBook& item : items) {
                    shown.push_back(item.summary());
                    EXPECT_NE(std::string::npos, item.intro.find(item.title)) << what;
                    covers.insert(item.cover);
                }
            }
            EXPECT_EQ(expected, shown) << what;
            // Full pages, then the last one, then the empty one.
            EXPECT_EQ(static_cast<int>((ids.size() + perPage - 1) / perPage) + 1, page) << what;
            mostPages = std::max(mostPages, page - 1);
        }
    EXPECT_EQ(3, mostPages);
    EXPECT_EQ(4u, wanjuanListIds(SimSiteWanjuan::lists().back(), books).size());
    EXPECT_EQ(11u, covers.size());
    for (const std::string& cover : covers) {
        const Transfer t = get(cover);
        const SimCover& expected = simCoverOf(std::stoi(cover.substr(cover.rfind('/') + 1)));
        EXPECT_EQ(expected.bytes, t.body) << cover;
        EXPECT_NE(std::string::npos,
                  t.headers.find(std::string("Content-Type: ") + expected.contentType))
            << cover;
    }

    // The search page lays its hits out as the list pages asked for it.
    const std::string search = WanjuanMain + "/search.html?keyword=" + escaped("风铃");
    std::vector<std::string> hits;
    for (const ShownBook& hit : shownBooks(get(search).body, search, WanjuanLayouts[1]))
        hits.push_back(hit.summary());
    EXPECT_EQ((std::vector<std::string>{expectedSummary(m_sites, books, m_bellAuthor),
                                        expectedSummary(m_sites, books, m_bellTitle)}),
              hits);
    for (const char* path : {"/sort/nosuch/1.html", "/sort/xuanhuan/0.html", "/top/renqi/x.html",
                             "/sort/renqi/1.html", "/top/xuanhuan/1.html", "/sort/xuanhuan/"})
        EXPECT_EQ(404, get(WanjuanMain + path).status) << path;
}

// lingxi's login: a token for the right password, chapters for a valid
// token only, tokens that expire.

class LingxiTest : public SourceSitesTest {
protected:
    std::string login() {
        return lingxiTokenOf(
            lingxiLogin(*m_client, SimSiteLingxi::UserName, SimSiteLingxi::Password));
    }

    // The answer to chapter number of the long book with token.
    std::string chapter(int number, const std::string& token) {
        return m_client
            ->send(m_sites.chapterUrl("lingxi", m_long, number), "",
                   {"Authorization: Bearer " + token})
            .body;
    }

    const std::string m_user = SimSiteLingxi::UserName;
    const std::string m_password = SimSiteLingxi::Password;
};

const char* const LingxiServed = R"({"code":0,"msg":"ok","data":{"chapterId":)";
const char* const LingxiLoginFirst = R"({"code":401,"msg":"请先登录","data":null})";
const char* const LingxiLoginExpired = R"({"code":401,"msg":"登录已过期，请重新登录","data":null})";

TEST_F(LingxiTest, LoginGivesATokenForTheRightPasswordOnly) {
    const std::string url = LingxiApi + "/api/user/login";
    const std::string json = "Content-Type: application/json";
    auto fields = [](const std::string& user, const std::string& password) {
        return nlohmann::json{{"username", user}, {"password", password}}.dump();
    };
    const std::string wrong = R"({"code":1001,"msg":"用户名或密码错误","data":null})";
    const std::string missing = R"({"code":1000,"msg":"请输入账号和密码","data":null})";
    struct Case {
        const char* what;
        std::string body;  // empty: a GET
        std::vector<std::string> headers;
        long status;
        std::string holds;  // the whole answer unless it gives a token
        bool token;
    } cases[] = {
        {"JSON", fields(m_user, m_password), {json}, 200, R"({"code":0,"msg":"登录成功",)", true},
        {"a form",
         "username=" + m_user + "&password=" + escaped(m_password),
         {},
         200,
         R"("tokenType":"Bearer")",
         true},
        {"a wrong password", fields(m_user, m_password + "x"), {json}, 200, wrong, false},
        {"a password in another case",
         "username=" + m_user + "&password=SECRET-PASS",
         {},
         200,
         wrong,
         false},
        {"an unknown user", fields("writer", m_password), {json}, 200, wrong, false},
        {"no password", R"({"username":"reader"})", {json}, 200, missing, false},
        {"JSON not said to be JSON", fields(m_user, m_password), {}, 200, missing, false},
        {"a GET", "", {}, 405, R"({"code":405,"msg":"请求方式错误","data":null})", false},
    };
    std::set<std::string> tokens;
    for (const Case& c : cases) {
        const Transfer t = m_client->send(url, c.body, c.headers);
        EXPECT_EQ(c.status, t.status) << c.what;
        EXPECT_NE(std::string::npos, t.headers.find("application/json; charset=utf-8")) << c.what;
        if (!c.token) {
            EXPECT_EQ(c.holds, t.body) << c.what;
            continue;
        }
        EXPECT_NE(std::string::npos, t.body.find(c.holds)) << c.what << ": " << t.body;
        const std::string token = lingxiTokenOf(t);
        EXPECT_EQ(32u, token.size()) << c.what << ": " << t.body;
        EXPECT_TRUE(tokens.insert(token).second) << c.what << ": a token given twice";
    }
}

TEST_F(LingxiTest, ChaptersAnswerOnlyAValidTokenWhileTheRestNeedsNone) {
    const std::string token = login();
    ASSERT_EQ(32u, token.size());
    const std::string id = std::to_string(m_long);
    const std::string chapter = m_sites.chapterUrl("lingxi", m_long, 1);
    struct Case {
        const char* what;
        std::string url;
        std::vector<std::string> headers;
        long status;
        std::string holds;
    } cases[] = {
        {"a chapter without a token", chapter, {}, 200, LingxiLoginFirst},
        {"a chapter with a token the site never gave",
         chapter,
         {"Authorization: Bearer " + std::string(32, 'a')},
         200,
         LingxiLoginFirst},
        {"a chapter with the token but not its scheme",
         chapter,
         {"Authorization: " + token},
         200,
         LingxiLoginFirst},
        {"a chapter with the token as a cookie",
         chapter,
         {"Cookie: token=" + token},
         200,
         LingxiLoginFirst},
        {"a chapter with the token",
         chapter,
         {"Authorization: Bearer " + token},
         200,
         LingxiServed},
        {"an unknown chapter with the token",
         LingxiApi + "/api/chapter/content?bookId=" + id +
             "&chapterId=" + std::to_string(SimSiteLingxi::chapterIdOf(46)),
         {"Authorization: Bearer " + token},
         404,
         R"({"code":404,)"},
        {"a search",
         LingxiApi + "/api/search?keyword=" + escaped("风铃") + "&page=1",
         {},
         200,
         R"({"code":0,"msg":"ok","data":{"total":2,"page":1,"list":[{"bookId":)"},
        {"a book",
         m_sites.bookUrl("lingxi", m_long),
         {},
         200,
         R"({"code":0,"msg":"ok","data":{"bookId":)" + id + ",\"bookName\":"},
        {"an index",
         LingxiApi + "/api/book/catalog?bookId=" + id,
         {},
         200,
         R"({"code":0,"msg":"ok","data":{"bookId":)" + id + ",\"total\":45,\"list\":[{"},
    };
    for (const Case& c : cases) {
        const Transfer t = m_client->send(c.url, "", c.headers);
        EXPECT_EQ(c.status, t.status) << c.what;
        EXPECT_EQ(0u, t.body.find(c.holds)) << c.what << ": " << t.body.substr(0, 200);
    }
}

TEST_F(LingxiTest, TokensExpireAfterTheirLifetimeOrWhenTheSitesSaySo) {
    const std::string first = login();
    for (int n = 1; n <= SimSiteLingxi::TokenLifetime; ++n)
        ASSERT_EQ(0u, chapter(1 + n % 45, first).find(LingxiServed)) << n;
    EXPECT_EQ(LingxiLoginExpired, chapter(1, first));
    // A new login brings the chapters back; the sites' switch ends it at once
    // and for good, and the next login is good again.
    const std::string second = login();
    EXPECT_EQ(0u, chapter(2, second).find(LingxiServed));
    m_sites.expireLogins();
    EXPECT_EQ(LingxiLoginExpired, chapter(2, second));
    EXPECT_EQ(LingxiLoginExpired, chapter(3, second));
    EXPECT_EQ(LingxiLoginFirst, chapter(3, ""));
    const std::string third = login();
    EXPECT_EQ(0u, chapter(3, third).find(LingxiServed));
    EXPECT_EQ(3u, std::set<std::string>({first, second, third}).size());
}

// The sources of wanjuan and lingxi, as readers write discovery and logins.

std::string sourceText(const char* file) {
    std::ifstream in(std::string(TOMEFERRY_TEST_DATA) + "/booksources/" + file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// "title::address" entries separated by line feeds or "&&", as (title,
// address).
std::vector<std::pair<std::string, std::string>> exploreLines(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> entries;
    const boost::regex separator("\n|&&");
    for (boost::sregex_token_iterator line(text.begin(), text.end(), separator, -1), end;
         line != end; ++line) {
        const std::string entry = *line;
        const size_t colons = entry.find("::");
        entries.emplace_back(entry.substr(0, colons),
                             colons == std::string::npos ? "" : entry.substr(colons + 2));
    }
    return entries;
}

TEST(SourceFiles, WanjuanSourcesListEveryCategoryAndRankingForDiscovery) {
    struct Case {
        const char* file;
        const char* name;
        const char* url;
        bool script;        // exploreUrl is a script that gives JSON, else lines
        bool searchLayout;  // the addresses ask for the search layout
    } cases[] = {
        {"wanjuan.json", "万卷书屋", "http://www.wanjuan.test", true, false},
        {"wanjuan-list.json", "万卷书屋（列表版）", "http://www.wanjuan.test#list", false, true},
    };
    for (const Case& c : cases) {
        const nlohmann::json object = nlohmann::json::parse(sourceText(c.file));
        const BookSource source(object);
        EXPECT_EQ(c.name, source.name()) << c.file;
        EXPECT_EQ(c.url, source.url()) << c.file;
        EXPECT_EQ(SimSiteWanjuan::MainHost, source.host()) << c.file;
        EXPECT_NE(BookSource::State::Invalid, source.state()) << c.file << " " << source.reason();
        EXPECT_TRUE(object.at("enabledExplore").get<bool>()) << c.file;

        std::vector<std::pair<std::string, std::string>> entries;
        const std::string exploreUrl = source.fieldText("exploreUrl");
        if (c.script) {
            ASSERT_EQ(0u, exploreUrl.find("<js>")) << c.file;
            ASSERT_EQ(exploreUrl.size() - 5, exploreUrl.rfind("</js>")) << c.file;
            // Run as the readers' app runs it: the code as written, its
            // {{page}} left for the pages' requests.
            RuleScope scope = source.newScope();
            const std::string code = exploreUrl.substr(4, exploreUrl.size() - 9);
            const nlohmann::json list =
                nlohmann::json::parse(scope.scripts->run(code, RuleResult(), scope).text());
            ASSERT_TRUE(list.is_array()) << c.file;
            for (const nlohmann::json& entry : list) {
                EXPECT_TRUE(entry.at("style").is_object()) << c.file << " " << entry.dump();
                entries.emplace_back(entry.at("title").get<std::string>(),
                                     entry.at("url").get<std::string>());
            }
            // Its list pages need rules of their own.
            EXPECT_NE("", source.fieldText("ruleExplore.bookList")) << c.file;
            EXPECT_NE(source.fieldText("ruleSearch.bookList"),
                      source.fieldText("ruleExplore.bookList"))
                << c.file;
        } else {
            EXPECT_EQ(std::string::npos, exploreUrl.find("js")) << c.file;
            EXPECT_NE(std::string::npos, exploreUrl.find('\n')) << c.file;
            EXPECT_NE(std::string::npos, exploreUrl.find("&&")) << c.file;
            entries = exploreLines(exploreUrl);
            // No rules of its own: discovery reads the list pages with
            // ruleSearch.
            EXPECT_TRUE(object.at("ruleExplore").empty()) << c.file;
        }
        // Two headings without address, each over its lists; page 2 of
        // each list's address is that of the site.
        std::vector<std::pair<std::string, std::string>> expected = {{"分类", ""}};
        SimSiteWanjuan::ListKind kind = SimSiteWanjuan::ListKind::Category;
        for (const WanjuanList& list : SimSiteWanjuan::lists()) {
            if (list.kind != kind) expected.emplace_back("排行榜", "");
            kind = list.kind;
            expected.emplace_back(list.title, SimSiteWanjuan::listUrl(list, 2, c.searchLayout));
        }
        const std::string origin = "http://" + source.host();
        for (auto& entry : entries) {
            const size_t page = entry.second.find("{{page}}");
            if (entry.second.empty()) continue;
            EXPECT_NE(std::string::npos, page) << c.file << " " << entry.second;
            if (page != std::string::npos) entry.second.replace(page, 8, "2");
            if (entry.second[0] == '/') entry.second = origin + entry.second;
        }
        EXPECT_EQ(expected, entries) << c.file;
    }
}

TEST(SourceFiles, LingxiSourceLogsInByScriptAndRenewsAnExpiredLogin) {
    const nlohmann::json object = nlohmann::json::parse(sourceText("lingxi.json"));
    const BookSource source(object);
    EXPECT_EQ("灵犀书院", source.name());
    EXPECT_EQ(LingxiApi, source.url());
    EXPECT_NE(BookSource::State::Invalid, source.state()) << source.reason();

    // loginUi is JSON in a string, as the readers' app keeps it: the fields
    // login() reads, and buttons that open an address or call a function of
    // loginUrl.
    const nlohmann::json ui = nlohmann::json::parse(object.at("loginUi").get<std::string>());
    std::vector<std::string> fields;
    for (const nlohmann::json& field : ui) {
        fields.push_back(field.at("name").get<std::string>() + ":" +
                         field.at("type").get<std::string>());
        if (field.at("type") == "button") {
            EXPECT_NE("", field.at("action").get<std::string>()) << field.dump();
        }
    }
    EXPECT_EQ(
        (std::vector<std::string>{"账号:text", "密码:password", "注册:button", "退出登录:button"}),
        fields);

    struct Field {
        const char* name;
        std::vector<std::string> holds;
    } scripts[] = {
        {"loginUrl",
         {"function login() {", "source.getLoginInfoMap()", "info.get(\"账号\")",
          "info.get(\"密码\")", "java.post(source.getKey() + \"/api/user/login\", body,",
          "\"Content-Type\": \"application/json\"", "JSON.parse(String(res.body()))",
          "if (json.code != 0) throw new Error(",
          "source.putLoginHeader(JSON.stringify({Authorization: \"Bearer \" + json.data.token}))",
          "function logout() {", "source.removeLoginHeader()"}},
        {"loginCheckJs",
         {"var res = result;", "String(res.body())", "'\"code\":401'", "source.login();",
          "java.getHeaderMap().putAll(source.getHeaderMap(true));",
          "res = java.getStrResponse(null, null);", "\nres;"}},
    };
    for (const Field& field : scripts) {
        const std::string text = source.fieldText(field.name);
        for (const std::string& piece : field.holds)
            EXPECT_NE(std::string::npos, text.find(piece)) << field.name << " lacks " << piece;
        // Each compiles: the engine reads the functions without calling them.
        RuleScope scope = source.newScope();
        const std::string code = "var check = function (result) {\n" + text + "\n};\n'compiles'";
        EXPECT_EQ("compiles", scope.scripts->run(code, RuleResult(), scope).text()) << field.name;
    }
}

class IndexEditTest : public SimSitesTest {
protected:
    using Entry = IndexEntry;

    // A page as sent, xinghe asked with its client header.
    Transfer fetch(const std::string& url) { return m_client->send(url, "", {XingheClient}); }

    std::string utf8Page(const std::string& site, const std::string& url) {
        const std::string body = fetch(url).body;
        const EngineSiteReading* engine = engineReadingOf(site);
        return (engine ? engine->gbk : readingOf(site).gbk) ? gbkToUtf8(body) : body;
    }

    // A book's index on a site as a reader finds it, page after page.
    std::vector<Entry> readIndex(const std::string& site, int id) {
        std::vector<Entry> entries;
        const std::string bookUrl = m_sites.bookUrl(site, id);
        if (ScriptedReader* reader = scriptedReaderOf(site)) return reader->index(bookUrl);
        if (const EngineSiteReading* r = engineReadingOf(site)) {
            const std::string part = between(utf8Page(site, bookUrl), r->indexFrom, r->indexTo);
            for (const boost::smatch& m : allMatches(part, r->entryPattern))
                entries.push_back({resolve(bookUrl, m[r->entryLink]), m[r->entryTitle]});
            return entries;
        }
        const SourceSiteReading& r = readingOf(site);
        std::string url = bookUrl;
        boost::smatch toc;
        const std::string bookPage = utf8Page(site, url);
        if (*r.tocPattern && boost::regex_search(bookPage, toc, boost::regex(r.tocPattern)))
            url = resolve(bookUrl, toc.format(r.tocFormat));
        for (int pages = 0; pages < 10; ++pages) {
            const std::string page = utf8Page(site, url);
            for (const boost::smatch& m : allMatches(page, r.entryPattern))
                entries.push_back({resolve(url, m.format(r.entryFormat)), m[r.entryTitle]});
            boost::smatch next;
            if (!*r.nextPattern || !boost::regex_search(page, next, boost::regex(r.nextPattern)))
                break;
            const std::string nextUrl = resolve(url, next[1]);
            if (nextUrl == url) break;  // the last page links to itself
            url = nextUrl;
        }
        return entries;
    }

    // What a reader keeps of the chapter at url (GBK), to hold against the
    // expected text.
    std::string storedChapter(const std::string& site, const std::string& url) {
        if (ScriptedReader* reader = scriptedReaderOf(site)) return reader->storedChapter(url);
        if (const EngineSiteReading* r = engineReadingOf(site)) {
            const std::string page = fetch(url).body;
            boost::smatch m;
            bool gbk = r->gbk;
            std::string block;
            if (boost::regex_search(page, m, boost::regex(r->textPattern))) {
                block = m[1];
            } else if (*r->scriptPattern &&
                       boost::regex_search(page, m, boost::regex(r->scriptPattern))) {
                gbk = m[2] == "GBK";
                const std::string script = fetch(m[1]).body;
                // The text ends at the last <p>, before the site's advert.
                if (boost::regex_search(script, m,
                                        boost::regex(R"re(document\.write\('([\s\S]*)<p>)re")))
                    block = m[1];
            }
            return CEngin::cleanText(gbk ? block : CEngin::utf8ToGbk(block));
        }
        const SourceSiteReading& r = readingOf(site);
        const boost::regex ad("一秒记住【书海阁】[^<]*无弹窗免费阅读！");
        std::string stored;
        std::string pageUrl = url;
        // shuhaige splits a chapter over two pages; the others use one.
        for (int page = 0; page < (r.gbk ? 2 : 1); ++page) {
            const std::string body = utf8Page(site, pageUrl);
            boost::smatch block, next;
            if (!boost::regex_search(body, block, boost::regex(r.textPattern))) return stored;
            if (std::string(r.site) == "xinghe") return storedText(jsonUnescaped(block[1]), false);
            stored += storedText(boost::regex_replace(std::string(block[1]), ad, ""), true);
            if (*r.nextPattern && boost::regex_search(body, next, boost::regex(r.nextPattern)))
                pageUrl = resolve(pageUrl, next[1]);
        }
        return stored;
    }

    // The reader of a site whose source runs scripts; none for the others.
    ScriptedReader* scriptedReaderOf(const std::string& site) {
        if (m_scripted.empty())
            for (std::unique_ptr<ScriptedReader>& reader : scriptedReaders(*m_client))
                m_scripted[reader->site()] = std::move(reader);
        auto found = m_scripted.find(site);
        return found == m_scripted.end() ? nullptr : found->second.get();
    }

    std::string expectedText(const std::string& site, int id, int number) {
        if (const EngineSiteReading* r = engineReadingOf(site))
            return simExpectedChapterText(m_sites.catalogue(), r->registryKey, id, number);
        return simExpectedSourceChapterText(m_sites.catalogue(), site, id, number);
    }

    std::map<std::string, std::unique_ptr<ScriptedReader>> m_scripted;
};

TEST_F(IndexEditTest, EverySiteListsTheEditedIndexAndKeepsItsAddresses) {
    SimCatalogue& books = m_sites.catalogue();
    const int id = books.addBook({"连载之书", "丁某", std::nullopt, {}, 6, {}});
    struct Edit {
        const char* what;
        std::function<void()> apply;
    } edits[] = {
        {"as added", [] {}},
        {"two chapters appended", [&] { books.appendChapters(id, 2); }},
        {"a chapter in the middle removed", [&] { books.removeChapter(id, 3); }},
        {"a chapter retitled", [&] { books.retitleChapter(id, 2, "第二章 改过的标题"); }},
        {"a chapter moved to the front", [&] { books.moveChapter(id, 5, 1); }},
        {"a text replaced", [&] { books.replaceChapterText(id, 4, "新的正文<br />第二段"); }},
        {"a chapter inserted",
         [&] { books.insertChapter(id, 3, chapterOf("插曲", "插入的内容")); }},
        {"written chapters appended",
         [&] { books.appendChapters(id, {chapterOf("第九章 新篇", "新篇的正文")}); }},
    };
    // Every address each site has listed, by chapter key.
    std::map<std::string, std::map<int, std::string>> listed;
    for (const Edit& edit : edits) {
        edit.apply();
        const std::vector<int> keys = books.chapterKeys(id);
        for (const std::string& site : m_sites.siteNames()) {
            const std::string what = site + ", " + edit.what;
            const std::vector<Entry> entries = readIndex(site, id);
            ASSERT_EQ(keys.size(), entries.size()) << what;
            for (size_t i = 0; i < keys.size(); ++i) {
                const int number = static_cast<int>(i) + 1;
                const std::string where = what + ", chapter " + std::to_string(number);
                EXPECT_EQ(books.chapter(id, number).title, entries[i].title) << where;
                EXPECT_EQ(m_sites.chapterUrlByKey(site, id, keys[i]), entries[i].url) << where;
                auto before = listed[site].emplace(keys[i], entries[i].url).first;
                EXPECT_EQ(before->second, entries[i].url) << where << ": the address moved";
                EXPECT_EQ(expectedText(site, id, number), storedChapter(site, entries[i].url))
                    << where;
            }
            for (const auto& [key, url] : listed[site])
                if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
                    EXPECT_EQ(404, fetch(url).status) << what << ": removed key " << key;
                }
        }
    }
    EXPECT_EQ((std::vector<int>{5, 1, 9, 2, 4, 6, 7, 8, 10}), books.chapterKeys(id));
    EXPECT_EQ(m_sites.chapterUrlByKey("17k", id, 9), m_sites.chapterUrl("17k", id, 3));
}

TEST_F(IndexEditTest, EditsWhileTheSitesServeBreakNoPage) {
    SimCatalogue& books = m_sites.catalogue();
    const int id = books.addBook({"连载之书", "丁某", std::nullopt, {}, 6, {}});
    std::atomic<int> readersLeft{2}, indexFailures{0}, chapterFailures{0};
    int rounds = 0;
    // Each round adds one chapter net, for as long as the readers read.
    std::thread editor([&] {
        while (readersLeft > 0) {
            const std::vector<int> added = books.appendChapters(id, 2);
            books.moveChapter(id, added[1], 1);
            books.retitleChapter(id, added[0], "新的标题");
            books.removeChapter(id, books.chapterKey(id, 2));
            ++rounds;
            std::this_thread::sleep_for(Millis(1));
        }
    });
    const std::vector<std::string> sites = m_sites.siteNames();
    std::vector<std::thread> readers;
    for (size_t half = 0; half < 2; ++half)
        readers.emplace_back([&, half] {
            Client own(m_sites.proxyUrl());
            const std::vector<std::string> headers = {XingheClient};
            for (size_t i = 0; i < 100; ++i) {
                const std::string& site = sites[(2 * i + half) % sites.size()];
                if (own.send(m_sites.bookUrl(site, id), "", headers).status != 200) ++indexFailures;
                const int key = 1 + static_cast<int>(i % 40);
                const long status =
                    own.send(m_sites.chapterUrlByKey(site, id, key), "", headers).status;
                if (status != 200 && status != 404) ++chapterFailures;
            }
            --readersLeft;
        });
    for (std::thread& t : readers) t.join();
    editor.join();
    EXPECT_EQ(0, indexFailures.load());
    EXPECT_EQ(0, chapterFailures.load());
    EXPECT_GT(rounds, 10);
    EXPECT_EQ(static_cast<size_t>(6 + rounds), books.chapterKeys(id).size());
}

}  // namespace
