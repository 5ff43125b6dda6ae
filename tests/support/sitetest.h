#pragma once

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "simsites/simsites.h"
#include "sites/cdownengin.h"
#include "sites/cengin.h"
#include "support/eventsink.h"
#include "text/gbk.h"

// Helpers of the site-engine tests.

inline std::string gbk(const char* utf8) { return utf8ToGbkString(utf8); }
inline wxString wide(const char* utf8) { return wxString::FromUTF8(utf8); }

inline std::vector<std::string> gbkAll(std::initializer_list<const char*> utf8) {
    std::vector<std::string> out;
    for (const char* s : utf8) out.push_back(gbk(s));
    return out;
}

// A copy of text with its first "from" replaced by "to", all taken as raw
// bytes (a page's own encoding, or bytes no encoding allows).
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << "the text lacks the part to replace";
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// A GBK page with its one occurrence of from (UTF-8) replaced by to (UTF-8).
inline std::string edited(std::string page, const char* from, const char* to) {
    const std::string target = gbk(from);
    size_t at = page.find(target);
    EXPECT_NE(std::string::npos, at) << from;
    if (at != std::string::npos) page.replace(at, target.size(), gbk(to));
    return page;
}

// The titles of a chapter list; none for no list.
inline std::vector<std::string> titlesOf(const ChapterList* list) {
    std::vector<std::string> titles;
    if (list)
        for (const ChapterEntry& e : *list) titles.push_back(e.title);
    return titles;
}

// The integer an operation threw, or -1 when it threw none or something else.
template <typename Operation>
int thrownInteger(Operation operation) {
    try {
        operation();
    } catch (int code) {
        return code;
    } catch (...) {
    }
    return -1;
}

// The text an operation threw, or "" when it threw none or something else.
template <typename Operation>
std::string thrownText(Operation operation) {
    try {
        operation();
    } catch (const char* text) {
        return text;
    } catch (...) {
    }
    return std::string();
}

// A site engine's operations against the simulated sites: the sites run on a
// loopback port, libcurl reaches them as its http_proxy, the engine works on
// a real easy handle and its hits arrive at an installed EventSink.
class SimSiteSession : public ::testing::Test {
protected:
    // By default three generated books of twelve chapters (ids 10001-10003:
    // one of each index layout of the article sites), none of them paid.
    explicit SimSiteSession(const SimCatalogueOptions& options = SimCatalogueOptions{5, 3, 12})
        : sites(options) {}

    static void SetUpTestSuite() { CEngin::globalInit(); }
    static void TearDownTestSuite() { CEngin::globalCleanup(); }

    void SetUp() override {
        sites.start();
        setenv("http_proxy", sites.proxyUrl().c_str(), 1);
        handle = curl_easy_init();
        ASSERT_NE(nullptr, handle);
        sink.install();
    }
    void TearDown() override {
        curl_easy_cleanup(handle);
        unsetenv("http_proxy");
        sites.stop();
    }

    // The hits one search posted, in posting order.
    std::vector<SearchResult> search(CEngin& engin, const wxString& keyword, int searchType) {
        sink.hits.clear();
        engin.search(handle, keyword, searchType);
        EventSink::pump();
        return sink.hits;
    }

    // The raw request targets the sites received, in order.
    std::vector<std::string> requestedUrls() {
        std::vector<std::string> urls;
        for (const SimLoggedRequest& r : sites.requests().entries()) urls.push_back(r.target);
        return urls;
    }

    SimSites sites;
    CURL* handle = nullptr;
    EventSink sink;
};
