// Book sources: what is imported, how each is judged, and the file they
// are kept in.
#include "sources/booksource.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include "net/cookiejar.h"
#include "script/sourcestate.h"
#include "sites/cengin.h"
#include "sources/booksourcestore.h"
#include "support/sandbox.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// 32 sources exactly as readers share them, 8 of them with scripts (two of
// those need a browser).
std::string sampleText() {
    return readFile(std::string(TOMEFERRY_TEST_DATA) + "/booksources/community-sample.json");
}

// A scriptless source whose fields a case then changes.
nlohmann::json plainSource() {
    return nlohmann::json::parse(R"({
        "bookSourceName": "测试", "bookSourceUrl": "http://a.test/", "bookSourceType": 0,
        "searchUrl": "/s?q={{key}}&p={{page}}",
        "ruleSearch": {"bookList": "class.hit", "name": "tag.a@text", "bookUrl": "tag.a@href"},
        "ruleToc": {"chapterList": "id.list@tag.a", "chapterName": "text", "chapterUrl": "href"},
        "ruleContent": {"content": "id.content@html"}
    })");
}

struct JudgeCase {
    const char* field;  // "ruleToc.chapterList", or a top-level key
    const char* text;
    const char* reason;  // "" for usable
};

const JudgeCase JudgeCases[] = {
    {"searchUrl", "/s?q={{key}}&p={{page-1}}", ""},
    {"searchUrl", "/s?start={{(page-1)*20}}&q={{key}}", ""},
    {"searchUrl", "/s,{\"method\":\"POST\",\"body\":\"k={{key}}\",\"charset\":\"gbk\"}", ""},
    {"ruleSearch.bookUrl", "{{$.url}}", ""},
    {"ruleSearch.bookUrl", "/b/{{@@tag.a@data-id}}.html", ""},
    {"ruleSearch.bookUrl", "{{baseUrl}}#x", ""},
    {"ruleSearch.bookUrl", "@get:{bid}", ""},
    // Scripts run: a source that uses them is usable when they compile and
    // name no Java class scripts cannot use here.
    {"searchUrl", "/s?q={{java.encodeURI(key)}}", ""},
    {"searchUrl", "/s?q={{key}}&p={{page - 1 == 0 ? \"\": page}}", ""},
    {"searchUrl", "<js>'/s?q=' + key</js>,{\"charset\":\"gbk\"}", ""},
    {"ruleContent.content", "id.content@html@js:result.replace('a','b')", ""},
    {"ruleToc.chapterList", "<js>result</js>", ""},
    {"jsLib", "function f(){}", ""},
    {"header", "@js:JSON.stringify({'X-A': '1'})", ""},
    {"ruleContent.content", "@js:result.replace(", "规则无效: ruleContent.content"},
    {"searchUrl", "/s?q={{key +}}", "规则无效: searchUrl"},
    {"jsLib", "function f({}", "规则无效: jsLib"},
    {"ruleContent.content", "@js:new Packages.java.io.File('/etc/passwd')", "需要脚本: java.io.File"},
    {"ruleSearch.bookList", "<js>javax.net.ssl.SSLContext.getInstance('TLS')</js>",
     "需要脚本: javax.net.ssl.SSLContext"},
    {"ruleToc.chapterUrl", "href,{\"webView\":true}", "需要网页视图"},
    {"ruleContent.content", "@js:java.getVerificationCode(baseUrl)", "需要网页视图"},
    {"ruleSearch.bookList", "<js>java.startBrowserAwait(baseUrl, 'x')</js>", "需要网页视图"},
    {"ruleToc.chapterList", "@css:div[", "规则无效: ruleToc.chapterList"},
    {"ruleContent.content", "id.content@html##(", "规则无效: ruleContent.content"},
    {"ruleSearch.name", "$.a[?(", "规则无效: ruleSearch.name"},
    // As lenient as the readers' app: a header that does not read is none.
    {"header", "{\"a\":", ""},
    {"bookUrlPattern", "(", "规则无效: bookUrlPattern"},
    // Only the fields this program reads are judged.
    {"ruleExplore.bookList", "@js:1", ""},
    {"exploreUrl", "{{java.x()}}", ""},
};

void setField(nlohmann::json& source, const std::string& field, const std::string& text) {
    size_t dot = field.find('.');
    if (dot == std::string::npos)
        source[field] = text;
    else
        source[field.substr(0, dot)][field.substr(dot + 1)] = text;
}

}  // namespace

TEST(BookSource, EachSourceIsJudgedByTheFirstReasonThatApplies) {
    for (const JudgeCase& c : JudgeCases) {
        nlohmann::json object = plainSource();
        setField(object, c.field, c.text);
        BookSource source(object);
        EXPECT_EQ(c.reason, source.reason()) << c.field << " = " << c.text;
        EXPECT_EQ(*c.reason == 0, source.usable()) << c.field << " = " << c.text;
    }
}

TEST(BookSource, AWebViewOutranksABadRuleAndABadRuleAScript) {
    nlohmann::json object = plainSource();
    setField(object, "ruleContent.content", "@js:new Packages.java.io.File('x')");
    EXPECT_EQ("需要脚本: java.io.File", BookSource(object).reason());
    setField(object, "ruleToc.chapterList", "@css:div[");
    EXPECT_EQ("规则无效: ruleToc.chapterList", BookSource(object).reason());
    setField(object, "ruleToc.chapterUrl", "href,{\"webView\":true}");
    EXPECT_EQ("需要网页视图", BookSource(object).reason());
}

TEST(BookSource, OlderFilesWriteRuleGroupsAsText) {
    nlohmann::json object = plainSource();
    object["ruleToc"] = "{\n  \"chapterList\": \"id.list@tag.a\",\n  \"chapterName\": \"text\"\n}";
    BookSource source(object);
    EXPECT_TRUE(source.usable());
    EXPECT_EQ("id.list@tag.a", source.fieldText("ruleToc.chapterList"));
}

TEST(BookSource, OnlyTextSourcesWithAnAddressAreTaken) {
    nlohmann::json audio = plainSource();
    audio["bookSourceType"] = 1;
    EXPECT_THROW(BookSource{audio}, std::invalid_argument);
    nlohmann::json nameless = plainSource();
    nameless.erase("bookSourceUrl");
    EXPECT_THROW(BookSource{nameless}, std::invalid_argument);
}

TEST(BookSourceStore, TheCommunitySampleImportsWithItsScriptsRecognised) {
    BookSourceStore store("/nonexistent/sources.json");
    SourceImportReport report = store.importText(sampleText());
    EXPECT_EQ(32, report.imported);
    EXPECT_EQ(30, report.usable);
    EXPECT_EQ(0, report.needScript);
    EXPECT_EQ(2, report.needWebView);
    EXPECT_EQ(0, report.invalid);
    EXPECT_EQ(0, report.skipped);
    for (const auto& source : store.sources())
        EXPECT_TRUE(!source->usable() || source->enabled()) << source->name();
}

class BookSourceFileTest : public Sandbox {
protected:
    std::string path() const { return m_home + "/sources.json"; }
};

TEST_F(BookSourceFileTest, ImportsReplaceByAddressAndSwitchesSurviveASave) {
    BookSourceStore store(wxString::FromUTF8(path().c_str()));
    ASSERT_TRUE(store.load());
    nlohmann::json first = plainSource();
    nlohmann::json second = plainSource();
    second["bookSourceUrl"] = "http://b.test/";
    second["bookSourceName"] = "🎋竹林";
    second["enabled"] = false;
    store.importText(nlohmann::json::array({first, second}).dump());
    first["bookSourceName"] = "改名";
    SourceImportReport again = store.importText("\xEF\xBB\xBF" + first.dump());
    EXPECT_EQ(1, again.imported);
    ASSERT_EQ(2u, store.sources().size());
    EXPECT_EQ("改名", store.sources()[0]->name()) << "replaced in its place";
    EXPECT_FALSE(store.sources()[1]->enabled()) << "a disabled source stays disabled";
    store.sources()[0]->setSearched(false);
    ASSERT_TRUE(store.save());

    BookSourceStore reread(wxString::FromUTF8(path().c_str()));
    ASSERT_TRUE(reread.load());
    ASSERT_EQ(2u, reread.sources().size());
    EXPECT_FALSE(reread.sources()[0]->searched());
    EXPECT_TRUE(reread.sources()[0]->enabled());
    EXPECT_EQ("🎋竹林", reread.sources()[1]->name());
    EXPECT_FALSE(reread.sources()[1]->enabled());
}

TEST_F(BookSourceFileTest, WhatScriptsKeepSurvivesARestartAndLoginsAreTheOwnersAlone) {
    const std::string url = "http://a.test/";
    {
        BookSourceStore store(wxString::FromUTF8(path().c_str()));
        ASSERT_TRUE(store.load());
        store.importText(plainSource().dump());
        ASSERT_TRUE(store.save());
        std::shared_ptr<SourceState> state = SourceState::of(url);
        state->setVariable("{\"uid\":7}");
        state->put("token", "t1");
        state->putLoginHeader("{\"Authorization\":\"Bearer x\"}");
        state->setLoginInfo({{"user", "me"}, {"password", "secret"}});
        CookieJar::of(url)->set("http://www.a.test/", "sid=42");
        ASSERT_TRUE(store.saveState());
    }
    for (const char* name : {"logins.json", "cookies.json"}) {
        struct stat info {};
        ASSERT_EQ(0, stat((m_home + "/" + name).c_str(), &info)) << name;
        EXPECT_EQ(0600u, info.st_mode & 0777u) << name;
    }
    EXPECT_EQ(std::string::npos, readFile(path()).find("secret")) << "no login in sources.json";
    SourceState::reset();
    CookieJar::reset();
    BookSourceStore store(wxString::FromUTF8(path().c_str()));
    ASSERT_TRUE(store.load());
    std::shared_ptr<SourceState> state = SourceState::of(url);
    EXPECT_EQ("{\"uid\":7}", state->variable());
    EXPECT_EQ("t1", state->value("token"));
    EXPECT_EQ("{\"Authorization\":\"Bearer x\"}", state->loginHeader());
    EXPECT_EQ("secret", state->loginInfo()["password"]);
    EXPECT_EQ("sid=42", CookieJar::of(url)->cookieHeaderFor("http://www.a.test/"));
    // Nothing changed since: nothing is written.
    const auto before = std::filesystem::last_write_time(m_home + "/logins.json");
    ASSERT_TRUE(store.saveState());
    EXPECT_EQ(before, std::filesystem::last_write_time(m_home + "/logins.json"));
}

TEST_F(BookSourceFileTest, ADamagedFileIsReportedAndKept) {
    const std::string damaged = "[{\"bookSourceUrl\": \"http://a.test/\", ";
    { std::ofstream(path(), std::ios::binary) << damaged; }
    BookSourceStore store(wxString::FromUTF8(path().c_str()));
    EXPECT_FALSE(store.load());
    EXPECT_FALSE(store.loadError().empty());
    EXPECT_TRUE(store.sources().empty());
    EXPECT_EQ(damaged, readFile(path())) << "loading changes nothing";
    store.importText(plainSource().dump());
    ASSERT_TRUE(store.save());
    EXPECT_EQ(damaged, readFile(path() + ".damaged")) << "moved aside, not written over";
    BookSourceStore reread(wxString::FromUTF8(path().c_str()));
    EXPECT_TRUE(reread.load());
    EXPECT_EQ(1u, reread.sources().size());
}

TEST_F(BookSourceFileTest, ASourceFileOnDiskIsReadAsItsBytesOrRefused) {
    const std::string bytes = "\xEF\xBB\xBF[{\"bookSourceName\": \"书海\"}]\r\n";
    writeFile(path(), bytes);
    EXPECT_EQ(bytes, readSourceFile(wxString::FromUTF8(path().c_str())));
    writeFile(m_home + "/empty.json", "");
    EXPECT_EQ("", readSourceFile(wxString::FromUTF8((m_home + "/empty.json").c_str())));

    const std::string huge = m_home + "/huge.json";
    writeFile(huge, "");
    std::filesystem::resize_file(huge, CEngin::MaxBodyBytes + 1);  // sparse: no disk used
    const struct {
        std::string path;
        const char* reason;
    } refused[] = {{m_home + "/missing.json", "cannot open"},
                   {m_home, "not a file"},
                   {huge, "too large"}};
    for (const auto& r : refused) {
        try {
            readSourceFile(wxString::FromUTF8(r.path.c_str()));
            ADD_FAILURE() << r.path << " was read";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(r.reason)) << e.what();
        }
    }
}

TEST(BookSourceStore, SameNamesShowTheLaterOnesHost) {
    BookSourceStore store("/nonexistent/sources.json");
    nlohmann::json a = plainSource(), b = plainSource(), c = plainSource();
    a["bookSourceName"] = "🌸笔趣阁";
    b["bookSourceName"] = "🌸笔趣阁";
    b["bookSourceUrl"] = "https://www.B.test/";
    c["bookSourceName"] = "书海";
    c["bookSourceUrl"] = "http://c.test";
    store.importText(nlohmann::json::array({a, b, c}).dump());
    EXPECT_EQ("🌸笔趣阁", store.displayName(*store.sources()[0]));
    EXPECT_EQ("🌸笔趣阁 (www.b.test)", store.displayName(*store.sources()[1]));
    EXPECT_EQ("书海", store.displayName(*store.sources()[2]));
}

TEST(BookSourceStore, GroupsSwitchSearchingForTheirSources) {
    BookSourceStore store("/nonexistent/sources.json");
    nlohmann::json a = plainSource(), b = plainSource();
    a["bookSourceGroup"] = "精品,笔趣阁";
    b["bookSourceGroup"] = "笔趣阁; 其他";
    b["bookSourceUrl"] = "http://b.test/";
    store.importText(nlohmann::json::array({a, b}).dump());
    EXPECT_EQ((std::vector<std::string>{"精品", "笔趣阁", "其他"}), store.groups());
    store.setGroupSearched("精品", false);
    EXPECT_FALSE(store.sources()[0]->searched());
    EXPECT_TRUE(store.sources()[1]->searched());
    EXPECT_TRUE(store.sources()[0]->enabled()) << "left out of searches, still downloads";
}
