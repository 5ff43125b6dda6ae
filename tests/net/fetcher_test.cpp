// The fetch operations against the simulated sites, routed through
// libcurl's proxy support exactly as the program's real requests are.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "net/cthread.h"
#include "net/cthreadtarget.h"
#include "simsites/simsites.h"
#include "sites/cengin.h"
#include "support/eventsink.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const Chapter1 = "http://www.17k.com/chapter/10001/1.html";

// A libcurl handle owned by the test.
struct Handle {
    CURL* curl = curl_easy_init();
    ~Handle() { curl_easy_cleanup(curl); }
};

// Fetches a URL on a worker thread and records how the fetch ended.
std::atomic<int> FetchOutcome{-1};  // 0 body, 1 or 2 as thrown
std::atomic<int> ClonesLeft{0};

class FetchWork : public CThreadTarget {
public:
    explicit FetchWork(std::string url) : m_url(std::move(url)) { ++ClonesLeft; }
    FetchWork(const FetchWork& other) : CThreadTarget(other), m_url(other.m_url) { ++ClonesLeft; }
    ~FetchWork() override { --ClonesLeft; }
    int run() override {
        Handle h;
        try {
            CEngin::fetchPage(h.curl, wxString::FromUTF8(m_url));
            FetchOutcome = 0;
        } catch (int code) {
            FetchOutcome = code;
        }
        return 0;
    }
    CThreadTarget* clone() const override { return new FetchWork(*this); }
    int targetId() const override { return 4242; }

private:
    std::string m_url;
};

class FetcherTest : public ::testing::Test {
protected:
    void SetUp() override {
        sites.start();
        setenv("http_proxy", sites.proxyUrl().c_str(), 1);
        FetchOutcome = -1;
    }
    void TearDown() override { unsetenv("http_proxy"); }

    std::string chapterBody() {
        Handle h;
        return CEngin::fetchPage(h.curl, Chapter1);
    }

    // Starts a worker fetching the URL, waits until the transfer is under
    // way, asks the worker to stop and returns how long the stop took.
    std::chrono::milliseconds stopDuringFetch(const std::string& url) {
        FetchWork work(url);
        EXPECT_TRUE((new CThread(work))->start());
        auto begun = Clock::now();
        while (sites.requests().size() == 0 && Clock::now() - begun < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto asked = Clock::now();
        CThread::stopAndWait(4242);
        EXPECT_EQ(1, ClonesLeft.load()) << "only the test's own work is left: the worker ended";
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
    }

    SimSites sites;
};

int fetchOutcome(const std::string& url) {
    Handle h;
    try {
        CEngin::fetchPage(h.curl, wxString::FromUTF8(url));
        return 0;
    } catch (int code) {
        return code;
    }
}

}  // namespace

TEST_F(FetcherTest, ARedirectIsFollowedWithTheUserAgent) {
    std::string expected = chapterBody();
    sites.requests().clear();
    sites.faults().set(SimScope::path("www.17k.com", "/moved.html"), SimFault::redirect(Chapter1));
    Handle h;
    EXPECT_EQ(expected, CEngin::fetchPage(h.curl, "http://www.17k.com/moved.html"));
    auto log = sites.requests().entries();
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(Chapter1, log[1].target);
    for (const auto& r : log) {
        EXPECT_EQ("GET", r.method);
        EXPECT_EQ("Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.0)", r.userAgent);
    }
}

TEST_F(FetcherTest, ARedirectLoopFailsAfterThirtyHops) {
    sites.faults().set(SimScope::path("www.17k.com", "/chapter/"), SimFault::redirect(Chapter1));
    sites.requests().clear();
    EXPECT_EQ(1, fetchOutcome(Chapter1));
    EXPECT_EQ(31u, sites.requests().size()) << "the first request and thirty redirects";
}

TEST_F(FetcherTest, AnErrorStatusReturnsItsBody) {
    sites.faults().set(SimScope::path("www.17k.com", "/chapter/"), SimFault::httpStatus(404));
    std::string body = chapterBody();
    EXPECT_FALSE(body.empty());
    EXPECT_EQ(std::string::npos, body.find("chapterContentWapper"));
}

TEST_F(FetcherTest, PostFormSendsTheFieldsInOrderAndAFetchAfterItIsAGet) {
    Handle h;
    FormFields fields = {{"searchtype", "author"}, {"searchkey", "\xD6\xD0\xCE\xC4"},
                         {"Submit", " \xCB\xD1 \xCB\xF7 "}};
    CEngin::postForm(h.curl, "http://www.17k.com/form.php", "http://www.17k.com/", fields);
    CEngin::fetchPage(h.curl, Chapter1);
    auto log = sites.requests().entries();
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ("POST", log[0].method);
    EXPECT_EQ("http://www.17k.com/form.php", log[0].target);
    EXPECT_EQ("http://www.17k.com/", log[0].referer);
    EXPECT_EQ(fields, log[0].fields);
    EXPECT_EQ("Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.0)", log[0].userAgent);
    EXPECT_EQ("GET", log[1].method);
    EXPECT_TRUE(log[1].fields.empty());
    EXPECT_EQ("http://www.17k.com/", log[1].referer) << "the handle keeps the referer";
}

TEST_F(FetcherTest, FailuresThrowOne) {
    struct Case {
        const char* what;
        SimFault fault;
    } cases[] = {
        {"reset", SimFault::reset()},
        {"truncated body", SimFault::truncate(10)},
        {"redirect to a local file", SimFault::redirect("file:///etc/passwd")},
        {"redirect to ftp", SimFault::redirect("ftp://www.17k.com/x")},
        {"body over the cap", SimFault::oversize(CEngin::MaxBodyBytes + 1)},
    };
    for (const Case& c : cases) {
        sites.faults().set(SimScope::path("www.17k.com", "/chapter/"), c.fault);
        EXPECT_EQ(1, fetchOutcome(Chapter1)) << c.what;
    }
    EXPECT_EQ(1, fetchOutcome("file:///etc/passwd"));
    EXPECT_EQ(1, fetchOutcome(""));
    Handle h;
    EXPECT_THROW(CEngin::postForm(h.curl, "ftp://www.17k.com/", "", {}), int);
}

TEST_F(FetcherTest, AStopDuringATrickleEndsTheFetchWithTwo) {
    sites.faults().set(SimScope::path("www.17k.com", "/chapter/"), SimFault::trickle(8, 50));
    auto took = stopDuringFetch(Chapter1);
    EXPECT_EQ(2, FetchOutcome.load());
    EXPECT_LT(took.count(), 2000);
}

TEST_F(FetcherTest, AStopDuringAStallEndsTheFetchWithinAboutASecond) {
    sites.faults().set(SimScope::path("www.17k.com", "/chapter/"), SimFault::stall());
    auto took = stopDuringFetch(Chapter1);
    EXPECT_EQ(2, FetchOutcome.load());
    EXPECT_LT(took.count(), 2000) << "the progress callback notices the stop";
}

TEST(Fetcher, PercentEscapeUsesUpperCaseHex) {
    EXPECT_EQ("%E4%B8%AD%E6%96%87", CEngin::percentEscape("\xE4\xB8\xAD\xE6\x96\x87"));
    EXPECT_EQ("aZ09-._~%20%2B%2F%3F", CEngin::percentEscape("aZ09-._~ +/?"));
    EXPECT_EQ("", CEngin::percentEscape(""));
}
