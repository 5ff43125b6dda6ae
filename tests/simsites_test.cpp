// The simulated sites, exercised with plain libcurl through the proxy route
// the program uses.
#include "simsites.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/regex.hpp>
#include <curl/curl.h>
#include <gtest/gtest.h>

#include "cengin.h"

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

}  // namespace
