#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "cengin.h"
#include "eventsink.h"
#include "simsites.h"

// A test against the simulated sites: they serve on a loopback port, the
// program's transfers reach them through http_proxy, search hits arrive at
// an event sink, and the test holds one libcurl handle as a worker would.
class SimSiteTest : public ::testing::Test {
protected:
    explicit SimSiteTest(const SimCatalogueOptions& options) : m_sites(options) {}

    static void SetUpTestSuite() { CEngin::globalInit(); }
    static void TearDownTestSuite() { CEngin::globalCleanup(); }

    void SetUp() override {
        m_sites.start();
        setenv("http_proxy", m_sites.proxyUrl().c_str(), 1);
        m_sink.install();
        m_handle = curl_easy_init();
        ASSERT_NE(nullptr, m_handle);
    }
    void TearDown() override {
        curl_easy_cleanup(m_handle);
        unsetenv("http_proxy");
        m_sites.stop();
    }

    // The raw request targets the sites received, in order.
    std::vector<std::string> requestedUrls() {
        std::vector<std::string> urls;
        for (const SimLoggedRequest& r : m_sites.requests().entries()) urls.push_back(r.target);
        return urls;
    }

    // The hits that one search of the engine posted.
    std::vector<SearchResult> search(CEngin& engin, const wxString& keyword, int type) {
        m_sink.hits.clear();
        engin.search(m_handle, keyword, type);
        EventSink::pump();
        return m_sink.hits;
    }

    SimSites m_sites;
    EventSink m_sink;
    CURL* m_handle = nullptr;
};
