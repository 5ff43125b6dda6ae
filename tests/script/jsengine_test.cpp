// The script engine: scripts of rules in every form, what they see, the
// Java classes and helpers of the bridge, the sandbox and its limits.
#include "script/jsengine.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "net/cookiejar.h"
#include "net/cthread.h"
#include "rules/sourcerule.h"
#include "rules/sourceurl.h"
#include "script/jsthread.h"
#include "script/scriptcache.h"
#include "script/sourceconnection.h"
#include "script/sourcestate.h"
#include "store/datafolder.h"
#include "support/sandbox.h"

namespace {

const char* const Key = "http://script.test";

std::shared_ptr<JsEngine> makeEngine(const std::string& key = Key, const std::string& jsLib = "",
                                     const std::string& header = "") {
    nlohmann::json fields = {{"bookSourceName", "测试源"},
                             {"bookSourceUrl", key},
                             {"bookSourceComment", "注释"},
                             {"weight", 7}};
    auto connection = std::make_shared<SourceConnection>(key, "测试源", header, "");
    auto engine = std::make_shared<JsEngine>(ScriptSource{key, "测试源", fields, jsLib, connection});
    connection->useScripts(engine);
    return engine;
}

class ScriptTest : public Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        resetDataFolder();
        std::filesystem::create_directories(std::string(DataFolder.utf8_str()));
        m_engine = makeEngine();
        m_scope.scripts = m_engine.get();
        m_scope.baseUrl = "http://script.test/book/1/";
    }
    void TearDown() override {
        JsThread::setLimitsForTests(std::chrono::milliseconds(0), 0);
        Sandbox::TearDown();
    }
    std::string text(const std::string& rule, const std::string& page = "") {
        return SourceRule(rule).string(RuleValue::text(page), m_scope);
    }
    std::vector<std::string> texts(const std::string& rule, const std::string& page = "") {
        return SourceRule(rule).strings(RuleValue::text(page), m_scope);
    }
    std::string js(const std::string& code) { return text("@js:" + code); }

    std::shared_ptr<JsEngine> m_engine;
    RuleScope m_scope;
};

struct RuleCase {
    const char* rule;
    const char* page;
    const char* expected;
};

// Every place a rule runs a script, and what comes of its value.
const RuleCase RuleCases[] = {
    {"@js:result.length", "abcd", "4"},
    {"@js:1 + 1", "", "2"},
    {"@js:0.1 + 0.2 > 0.3 ? 1.5 : 0", "", "1.5"},
    {"@js:1e21", "", "1000000000000000000000"},
    {"@js:null", "x", ""},
    {"@js:var unused = 1;", "x", ""},
    {"@js:['a', 'b'].map(x => `[${x}]`)", "", "[a]\n[b]"},
    {"@js:({name: 'n', n: 2})", "", "{\"n\":2,\"name\":\"n\"}"},
    {"tag.b@text<js>result + '!'</js>", "<b>x</b>", "x!"},
    {"<js>result.replace('a', 'b')</js>tag.b@text", "<b>a</b>", "b"},
    {"tag.b@html\n<js>result</js>\ntag.i@text", "<b><i>deep</i></b>", "deep"},
    {"@js:result.toUpperCase()##B##c", "ab", "Ac"},
    {"<JS>result + 1</JS>", "x", "x1"},
    {"x{{1 + 2}}y", "", "x3y"},
    {"{{page * 10}}", "", "10"},
    {"{{result.length}}", "abc", "3"},
    {"{{undefined}}|{{null}}", "", "|"},
    {"@js:'{{@@tag.b@text}}' + '?'", "<b>q</b>", "q?"},
    {"@js:java.getString('tag.b@text')", "<b>q</b>", "q"},
    {"@js:java.getString('tag.i@text', '<i>given</i>')", "<b>q</b>", "given"},
    {"@js:java.getStringList('tag.b@text').size()", "<b>1</b><b>2</b>", "2"},
    {"@js:java.getElements('tag.b').length", "<b>1</b><b>2</b>", "2"},
    {"@js:java.getElement('tag.b').text()", "<b>1</b><b>2</b>", "1"},
    {"@js:java.setContent('<u>set</u>'); java.getString('tag.u@text')", "<b>q</b>", "set"},
    {"@js:src", "page", "page"},
};

}  // namespace

TEST_F(ScriptTest, EveryFormOfScriptInARuleRunsWithItsValue) {
    for (const RuleCase& c : RuleCases) {
        m_scope.variables.clear();
        EXPECT_EQ(c.expected, text(c.rule, c.page)) << c.rule;
    }
}

TEST_F(ScriptTest, ListsFromScriptsAreListsAndListsHandedToScriptsAreJavaListsToo) {
    std::vector<RuleValue> items =
        SourceRule("<js>[{a: 1}, {a: 2}, '<p>x</p>']</js>", true).list(RuleValue(), m_scope);
    ASSERT_EQ(3u, items.size());
    EXPECT_EQ("2", SourceRule("$.a").string(items[1], m_scope));
    EXPECT_EQ((std::vector<std::string>{"1|2", "2"}),
              texts("tag.b@text<js>var l = result.toArray(); [l.join('|'), result.size()]</js>",
                    "<b>1</b><b>2</b>"));
    // A list rule hands its elements to a script as elements.
    std::vector<RuleValue> marked = SourceRule("tag.b<js>result.map(e => e.text() + '!')</js>", true)
                                        .list(RuleValue::text("<b>1</b><b>2</b>"), m_scope);
    ASSERT_EQ(2u, marked.size());
    EXPECT_EQ("2!", marked[1].asText());
    // A list rule whose script gives one value finds nothing, as in the
    // readers' app.
    EXPECT_TRUE(SourceRule("<js>'one'</js>", true).list(RuleValue(), m_scope).empty());
}

TEST_F(ScriptTest, ScriptsSeeTheirEvaluationsValues) {
    m_scope.keyword = "关键";
    m_scope.page = 3;
    m_scope.book = {{"name", "书名"}, {"author", "作者"}};
    m_scope.hasChapter = true;
    m_scope.chapter.title = "第一章";
    m_scope.chapter.index = 4;
    m_scope.nextChapterUrl = "http://script.test/2.html";
    EXPECT_EQ("http://script.test/book/1/", js("baseUrl"));
    EXPECT_EQ("关键 3", js("key + ' ' + page"));
    EXPECT_EQ("书名 作者", js("book.name + ' ' + book.author"));
    EXPECT_EQ("第一章 第一章 4", js("title + ' ' + chapter.title + ' ' + chapter.index"));
    EXPECT_EQ("http://script.test/2.html", js("nextChapterUrl"));
    EXPECT_EQ("http://script.test 测试源 注释 7 http://script.test",
              js("[source.getKey(), source.bookSourceName, source.bookSourceComment, "
                 "source.weight, source.key].join(' ')"));
    js("book.putVariable('bid', '9'); java.put('k', 'v')");
    EXPECT_EQ("9 v v", js("book.getVariable('bid') + ' ' + java.get('k') + ' ' + '@get:{k}'"
                          ".replace('@get:{k}', java.get('k'))"));
    EXPECT_EQ("v", text("@get:{k}"));
    EXPECT_EQ("", js("java.get('never put')"));
}

TEST_F(ScriptTest, EachEvaluationHasItsOwnScopeAndEachSourceItsOwnGlobal) {
    // A top-level let runs once per search hit.
    for (int i = 0; i < 3; ++i) EXPECT_EQ("1", js("let x = 1; const y = x; y"));
    // Scripts are ordinary script code.
    EXPECT_EQ("2", js("var o = {a: 2}; with (o) { a }"));
    EXPECT_EQ("f", js("if (true) { function f() { return 'f'; } } f()"));
    EXPECT_EQ("1", js("var package = 1; package"));
    // A source's jsLib is loaded once into its global; another source sees
    // nothing of it.
    auto withLib = makeEngine("http://lib.test", "var loads = (this.loads || 0) + 1;"
                                                 "function twice(s) { return s + s; }");
    RuleScope scope;
    scope.scripts = withLib.get();
    EXPECT_EQ("abab", SourceRule("@js:twice('ab')").string(RuleValue(), scope));
    EXPECT_EQ("1", SourceRule("@js:loads").string(RuleValue(), scope));
    EXPECT_EQ("undefined", js("typeof twice"));
    js("globalThis.leak = 'mine'");
    EXPECT_EQ("undefined", SourceRule("@js:typeof leak").string(RuleValue(), scope));
}

TEST_F(ScriptTest, TheSameScriptInTwoSourcesRunsInEachOnesOwnGlobal) {
    // Shared collections repeat snippets word for word; a script compiled
    // for one source must never run in another's global.
    auto a = makeEngine("http://a.test", "var who = 'A';");
    auto b = makeEngine("http://b.test", "var who = 'B';");
    RuleScope inA, inB;
    inA.scripts = a.get();
    inB.scripts = b.get();
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ("A", SourceRule("@js:who").string(RuleValue(), inA)) << round;
        EXPECT_EQ("B", SourceRule("@js:who").string(RuleValue(), inB)) << round;
    }
    // The source imported again: a new engine, after the old one went.
    a.reset();
    auto again = makeEngine("http://a.test", "var who = 'A2';");
    RuleScope inAgain;
    inAgain.scripts = again.get();
    EXPECT_EQ("A2", SourceRule("@js:who").string(RuleValue(), inAgain));
    EXPECT_EQ("B", SourceRule("@js:who").string(RuleValue(), inB));
}

TEST_F(ScriptTest, NothingIsReachableBeyondTheBridge) {
    for (const char* name : {"require", "load", "read", "readline", "print", "quit", "os",
                             "process", "setTimeout", "setInterval", "XMLHttpRequest", "fetch",
                             "Worker", "importScripts", "WebAssembly", "__bridge"})
        EXPECT_EQ("undefined", js(std::string("typeof ") + name)) << name;
    EXPECT_THROW(js("java.importScript('/etc/passwd')"), ScriptError);
    // A request the program does not make fails as the readers' app's
    // helpers fail: with the reason for a body.
    EXPECT_EQ(std::string::npos, js("java.ajax('file:///etc/passwd')").find("root:"));
    EXPECT_EQ("0", js("java.connect('file:///etc/passwd').code()"));
    EXPECT_THROW(js("new Packages.java.io.File('/etc/passwd')"), ScriptError);
    EXPECT_THROW(js("Packages.java.lang.Runtime.getRuntime().exec('true')"), ScriptError);
}

struct BridgeCase {
    const char* code;
    const char* expected;
};

// The helpers readers' scripts call, against answers known from elsewhere
// (RFC test vectors, openssl, Java).
const BridgeCase BridgeCases[] = {
    {"java.md5Encode('abc')", "900150983cd24fb0d6963f7d28e17f72"},
    {"java.md5Encode16('abc')", "3cd24fb0d6963f7d"},
    {"java.digestHex('abc', 'SHA-1')", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"java.digestBase64Str('abc', 'MD5')", "kAFQmDzST7DWlj99KOF/cg=="},
    {"java.HMacHex('data', 'HmacSHA256', 'key')",
     "5031fe3d989c6d1537a013fa6e739da23463fdaec3b70137d828e36ace221bd0"},
    {"java.base64Encode('hello')", "aGVsbG8="},
    {"java.base64Decode('aGVsbG8=')", "hello"},
    {"java.base64Decode('5Lit', 'UTF-8')", "中"},
    {"java.base64Encode('?'.repeat(3), 8 | 2)", "Pz8_"},
    {"java.bytesToStr(java.base64DecodeToByteArray('1tA=', 0), 'GBK')", "中"},
    {"java.hexEncodeToString('ab')", "6162"},
    {"java.hexDecodeToString('e4b8ad')", "中"},
    {"Array.from(java.strToBytes('中', 'GBK')).join()", "-42,-48"},
    {"java.encodeURI('中 文')", "%E4%B8%AD+%E6%96%87"},
    {"java.encodeURI('中', 'GBK')", "%D6%D0"},
    {"java.utf8ToGbk('a')", "a"},
    {"java.t2s('體驗') + java.s2t('体验')", "体验體驗"},
    {"java.toNumChapter('第一百二十三章 归来')", "第123章 归来"},
    {"java.timeFormatUTC(0, 'yyyy-MM-dd HH:mm', 8)", "1970-01-01 08:00"},
    {"java.randomUUID().length + java.randomUUID().charAt(14)", "364"},
    {"java.androidId() == java.androidId()", "true"},
    {"java.createSymmetricCrypto('AES/CBC/PKCS5Padding', '1234567890123456', "
     "'abcdefghijklmnop').encryptBase64('hello')",
     "ZM6V+N4TrIblhrpN+FfkYw=="},
    {"java.createSymmetricCrypto('AES/CBC/PKCS5Padding', '1234567890123456', "
     "'abcdefghijklmnop').decryptStr('ZM6V+N4TrIblhrpN+FfkYw==')",
     "hello"},
    {"java.createSymmetricCrypto('AES/ECB/PKCS5Padding', '1234567890123456')"
     ".decryptStr('ebb7c703e675db3da397038b4c17823c')",
     "hello"},
    {"java.aesBase64DecodeToString('ZM6V+N4TrIblhrpN+FfkYw==', '1234567890123456', "
     "'AES/CBC/PKCS5Padding', 'abcdefghijklmnop')",
     "hello"},
    {"java.aesEncodeToBase64String('hello', '1234567890123456', 'AES/CBC/PKCS5Padding', "
     "'abcdefghijklmnop')",
     "ZM6V+N4TrIblhrpN+FfkYw=="},
    {"java.tripleDESEncodeBase64Str('hello', '123456789012345678901234', 'CBC', "
     "'PKCS5Padding', '12345678')",
     "602EILBy8Hg="},
    {"java.tripleDESDecodeStr('602EILBy8Hg=', '123456789012345678901234', 'CBC', "
     "'PKCS5Padding', '12345678')",
     "hello"},
    {"java.desEncodeToBase64String('hello', '12345678', 'DES/CBC/PKCS5Padding', '12345678')",
     "sxqYZRqwq+Q="},
};

TEST_F(ScriptTest, TheBridgesHelpersGiveKnownAnswers) {
    for (const BridgeCase& c : BridgeCases) {
        try {
            EXPECT_EQ(c.expected, js(c.code)) << c.code;
        } catch (const ScriptError& e) {
            ADD_FAILURE() << c.code << ": " << e.what();
        }
    }
}

// The Java classes readers' scripts call, the way a Java-hosted engine
// lets them.
const BridgeCase JavaCases[] = {
    {"new Packages.java.lang.String(java.strToBytes('中', 'GBK'), 'GBK') + ''", "中"},
    {"with (JavaImporter()) { String(java.strToBytes('ab'), 'UTF-8') + '' }", "ab"},
    {"var i = new JavaImporter(); i.importPackage(Packages.javax.crypto, Packages.javax.crypto.spec,"
     " Packages.android.util);"
     "with (i) { var c = Cipher.getInstance('AES/CBC/PKCS5Padding');"
     "  c.init(2, new SecretKeySpec(String('1234567890123456').getBytes('UTF-8'), 'AES'),"
     "    IvParameterSpec(String('abcdefghijklmnop').getBytes()));"
     "  new String(c.doFinal(Base64.decode('ZM6V+N4TrIblhrpN+FfkYw==', 0)), 'UTF-8') + '' }",
     "hello"},
    {"var C = javax.crypto.Cipher.getInstance('DESede/CBC/PKCS5Padding');"
     "C.init(javax.crypto.Cipher.ENCRYPT_MODE,"
     " new javax.crypto.spec.SecretKeySpec(java.strToBytes('123456789012345678901234'), 'DESede'),"
     " new javax.crypto.spec.IvParameterSpec(java.strToBytes('12345678')));"
     "android.util.Base64.encodeToString(C.doFinal(java.strToBytes('hello')), 2)",
     "602EILBy8Hg="},
    {"android.util.Base64.encodeToString(java.strToBytes('hi'), android.util.Base64.NO_WRAP)",
     "aGk="},
    {"var B = Packages.java.util.Base64;"
     "B.getEncoder().encodeToString(B.getDecoder().decode('aGk='))",
     "aGk="},
    {"var A = Packages.java.util.Arrays;"
     "A.toString(A.copyOfRange(java.strToBytes('abcd'), 1, 3))",
     "[98, 99]"},
    {"Packages.java.net.URLEncoder.encode('a b&', 'UTF-8')", "a+b%26"},
    {"importClass(Packages.java.net.URLDecoder); URLDecoder.decode('%E4%B8%AD', 'UTF-8')", "中"},
    {"var d = org.jsoup.Jsoup.parse('<ul><li class=x>1</li><li>2</li></ul>');"
     "[d.select('li.x').text(), d.select('li').size(), d.select('li').get(1).text(),"
     " d.selectFirst('ul').children().length, d.select('li').first().hasClass('x')].join('|')",
     "1|2|2|2|true"},
    {"var t0 = Date.now(); Packages.java.lang.Thread.sleep(30); Date.now() - t0 >= 25", "true"},
};

TEST_F(ScriptTest, TheJavaClassesScriptsCallHaveJavasMeaning) {
    for (const BridgeCase& c : JavaCases) {
        try {
            EXPECT_EQ(c.expected, js(c.code)) << c.code;
        } catch (const ScriptError& e) {
            ADD_FAILURE() << c.code << ": " << e.what();
        }
    }
}

TEST_F(ScriptTest, AnUnavailableJavaClassIsNamedAtImport) {
    EXPECT_EQ("java.io.File", JsEngine::unavailableJavaClass("new Packages.java.io.File('x')"));
    EXPECT_EQ("okhttp3.OkHttpClient",
              JsEngine::unavailableJavaClass("x; new okhttp3.OkHttpClient()"));
    EXPECT_EQ("", JsEngine::unavailableJavaClass("java.ajax(u); javax.crypto.Cipher.DECRYPT_MODE;"
                                                 " source.bookSourceComment; a.com.Foo"));
    EXPECT_EQ("", JsEngine::syntaxError("let a = 1; a"));
    EXPECT_NE(std::string::npos, JsEngine::syntaxError("let a = ;").find("line 1"));
}

TEST_F(ScriptTest, AFailingScriptIsAScriptErrorThatSaysWhy) {
    try {
        js("\nundefinedThing.x");
        FAIL() << "no error";
    } catch (const ScriptError& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("line 2")) << e.what();
        EXPECT_NE(std::string::npos, std::string(e.what()).find("undefinedThing")) << e.what();
    }
    // The context goes on.
    EXPECT_EQ("ok", js("'ok'"));
    // A script may catch the bridge's errors.
    EXPECT_EQ("caught", js("try { java.hexDecodeToString('zz') } catch (e) { 'caught' }"));
}

TEST_F(ScriptTest, AScriptThatRunsTooLongIsEnded) {
    JsThread::setLimitsForTests(std::chrono::milliseconds(300), 0);
    EXPECT_THROW(js("while (true) {}"), ScriptTimeout);
    try {
        js("for (;;) { try { while (true) {} } catch (e) {} finally { continue; } }");
        FAIL() << "the loop ran on";
    } catch (const ScriptTimeout& e) {
        EXPECT_STREQ("脚本超时", e.what());
    }
    EXPECT_EQ("after", js("'after'"));
}

TEST_F(ScriptTest, AScriptThatTakesTooMuchMemoryFailsWithoutACrash) {
    // Both limits: the script heap's (many small objects), and the
    // process's growth (strings whose characters live outside that heap).
    // The time limit stays far off, so that a slow machine still sees the
    // memory run out first.
    JsThread::setLimitsForTests(std::chrono::seconds(120), 8u << 20);
    for (const char* hog : {"var a = []; for (;;) a.push({n: a.length, s: 'x' + a.length});",
                            "var a = []; for (;;) a.push('x'.repeat(1 << 20) + a.length);"}) {
        try {
            js(hog);
            FAIL() << "no error: " << hog;
        } catch (const ScriptError& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find("memory")) << e.what();
        }
        EXPECT_EQ("after", js("'after'"));
    }
}

TEST_F(ScriptTest, AStopEndsARunningScriptSoon) {
    std::atomic<bool> stop{false};
    std::atomic<bool> stopped{false};
    std::chrono::steady_clock::time_point askedAt, endedAt;
    std::thread worker([&] {
        StopFlagBinding stopWith(&stop);
        RuleScope scope;
        scope.scripts = m_engine.get();
        try {
            SourceRule("@js:while (true) {}").string(RuleValue(), scope);
        } catch (int code) {
            stopped = code == 2;
        }
        endedAt = std::chrono::steady_clock::now();
        JsThread::releaseCurrent();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    askedAt = std::chrono::steady_clock::now();
    stop = true;
    worker.join();
    EXPECT_TRUE(stopped);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(endedAt - askedAt);
    // The watchdog looks every 40 ms; the program promises 250 ms.
    EXPECT_LT(took.count(), 250) << "a stop took " << took.count() << " ms";
}

TEST_F(ScriptTest, CookiesOfASourceAreItsScriptsToReadAndKeptAcrossRuns) {
    js("cookie.setCookie('http://www.script.test/a', 'sid=1; lang=zh')");
    EXPECT_EQ("sid=1; lang=zh", js("cookie.getCookie('http://www.script.test/b')"));
    EXPECT_EQ("zh", js("cookie.getKey('http://m.www.script.test/', 'lang')"));
    EXPECT_EQ("", js("cookie.getCookie('http://other.test/')"));
    const std::string file = m_home + "/cookies.json";
    ASSERT_TRUE(CookieJar::saveAll(wxString::FromUTF8(file.c_str())));
    struct stat info {};
    ASSERT_EQ(0, stat(file.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777u);
    CookieJar::reset();
    CookieJar::loadAll(wxString::FromUTF8(file.c_str()));
    EXPECT_EQ("sid=1; lang=zh", CookieJar::of(Key)->cookieHeaderFor("http://www.script.test/"));
    auto engine = makeEngine();
    RuleScope scope;
    scope.scripts = engine.get();
    SourceRule("@js:cookie.removeCookie('http://a.script.test/')").string(RuleValue(), scope);
    EXPECT_EQ("", CookieJar::of(Key)->cookieHeaderFor("http://www.script.test/"));
}

TEST_F(ScriptTest, TheCacheKeepsValuesUntilTheyExpire) {
    js("cache.put('k', 'v', 1); cache.put('forever', 'f'); cache.putMemory('m', 'mem')");
    EXPECT_EQ("v f mem", js("cache.get('k') + ' ' + cache.get('forever') + ' ' + "
                            "cache.getFromMemory('m')"));
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    EXPECT_EQ("null f", js("cache.get('k') + ' ' + cache.getFile('forever')"));
    js("cache.delete('forever')");
    EXPECT_EQ("null", js("String(cache.get('forever'))"));
}

TEST_F(ScriptTest, SourceVariablesAndTheLoginHeaderAreTheSources) {
    js("source.setVariable('var1'); source.put('k', 'v'); "
       "source.putLoginHeader(JSON.stringify({Authorization: 'Bearer t'}))");
    std::shared_ptr<SourceState> state = SourceState::of(Key);
    EXPECT_EQ("var1", state->variable());
    EXPECT_EQ("v", state->value("k"));
    EXPECT_EQ("Bearer t", js("source.getLoginHeaderMap().get('Authorization')"));
    // Every request of the source carries the login header.
    auto connection = m_engine->source().connection;
    bool found = false;
    for (const auto& [name, value] : connection->headers())
        found = found || (name == "Authorization" && value == "Bearer t");
    EXPECT_TRUE(found);
    js("source.removeLoginHeader()");
    EXPECT_EQ("null", js("String(source.getLoginHeader())"));
}

TEST_F(ScriptTest, AnAddressComputesItselfAsTheReadersAppReadsIt) {
    m_scope.keyword = "中";
    m_scope.key = "%E4%B8%AD";
    m_scope.page = 2;
    struct {
        const char* address;
        const char* filled;
    } cases[] = {
        {"/s?q={{key}}&p={{page}}", "/s?q=%E4%B8%AD&p=2"},
        {"/s?q={{java.encodeURI(key)}}", "/s?q=%E4%B8%AD"},
        {"<js>'/s?p=' + (page + 1)</js>", "/s?p=3"},
        {"@js:'/s?k=' + key", "/s?k=中"},
        {"http://a.test/x<js>result + '/y'</js>", "http://a.test/x/y"},
        {"<js>'http://a.test'</js>@result/list", "http://a.test/list"},
        {"/list_<1,2,3>.html", "/list_2.html"},
        {"/list_<a,b>_<1>.html", "/list_b_1.html"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.filled, fillAddress(c.address, m_scope)) << c.address;
    // The "js" option has the last word on where the address leads.
    HttpRequest request = m_engine->source().connection->request(
        SourceUrl("http://a.test/x,{\"js\":\"result + '?signed=1'\"}"), "");
    EXPECT_EQ("http://a.test/x?signed=1", request.url);
}

TEST_F(ScriptTest, AHeaderThatIsAScriptRunsBeforeEachRequest) {
    auto engine = makeEngine("http://h.test", "", "@js:JSON.stringify({'X-Time': String(1 + 1)})");
    bool found = false;
    for (const auto& [name, value] : engine->source().connection->headers())
        found = found || (name == "X-Time" && value == "2");
    EXPECT_TRUE(found);
}
