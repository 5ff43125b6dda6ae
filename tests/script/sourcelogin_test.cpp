// A source's login as its scripts see it, without a site: the form, what
// login() and a button give, what is kept and what the log never shows,
// and a loginCheckJs that logs in again and asks once more.
#include "script/sourcelogin.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "net/cookiejar.h"
#include "rules/sourcerule.h"
#include "script/jsengine.h"
#include "script/scriptlog.h"
#include "script/sourceconnection.h"
#include "script/sourcestate.h"
#include "store/datafolder.h"
#include "support/sandbox.h"

namespace {

const char* const Key = "http://login.test";

const char* const LoginUi =
    R"J([{"name":"账号","type":"text"},{"name":"密码","type":"password"},)J"
    R"J({"name":"注册","type":"button","action":"https://login.test/register"},)J"
    R"J({"name":"问候","type":"button","action":"greet()"},{"name":"奇怪","type":"slider"}])J";

// login(): refuses a wrong password with the site's words, else puts a
// token as the login header; it logs the password, which the log hides.
const char* const LoginScript = R"JS(
function greet() { return '你好 ' + source.getLoginInfoMap().get('账号'); }
function login() {
  var info = source.getLoginInfoMap();
  java.log('password ' + info.get('密码'));
  if (info.get('密码') != 'open-sesame') throw new Error('账号或密码错误');
  var n = Number(source.get('logins') || 0) + 1;
  source.put('logins', String(n));
  source.putLoginHeader(JSON.stringify({Authorization: 'Bearer t' + n}));
}
)JS";

// As readers write the check: a refusal logs in again and asks again with
// the new header.
const char* const CheckScript = R"JS(
var res = result;
if (String(res.body()).indexOf('"code":401') > -1) {
  source.login();
  java.getHeaderMap().putAll(source.getHeaderMap(true));
  res = java.getStrResponse(null, null);
}
res;
)JS";

class SourceLoginTest : public Sandbox {
protected:
    void SetUp() override {
        Sandbox::SetUp();
        resetDataFolder();
        std::filesystem::create_directories(std::string(DataFolder.utf8_str()));
        SourceState::reset();
        nlohmann::json fields = {{"bookSourceName", "登录测试"},
                                 {"bookSourceUrl", Key},
                                 {"loginUrl", LoginScript},
                                 {"loginUi", LoginUi},
                                 {"loginCheckJs", CheckScript}};
        connection = std::make_shared<SourceConnection>(Key, "登录测试", "", "");
        engine = std::make_shared<JsEngine>(ScriptSource{Key, "登录测试", fields, "", connection});
        connection->useScripts(engine);
        scope.scripts = engine.get();
        scope.baseUrl = Key;
    }
    void TearDown() override {
        SourceState::reset();
        Sandbox::TearDown();
    }

    std::shared_ptr<SourceConnection> connection;
    std::shared_ptr<JsEngine> engine;
    RuleScope scope;
};

}  // namespace

TEST_F(SourceLoginTest, TheFormIsReadWithItsKindsAndButtons) {
    const SourceLogin login(*engine);
    EXPECT_TRUE(login.offered());
    EXPECT_TRUE(login.isScript());
    const std::vector<LoginField> form = login.fields();
    ASSERT_EQ(5u, form.size());
    const LoginField::Kind kinds[] = {LoginField::Kind::Text, LoginField::Kind::Password,
                                      LoginField::Kind::Button, LoginField::Kind::Button,
                                      LoginField::Kind::Text};
    for (size_t i = 0; i < form.size(); ++i) EXPECT_EQ(kinds[i], form[i].kind) << form[i].name;
    EXPECT_EQ("greet()", form[3].action);

    ScriptLog::Capture log;
    const LoginOutcome open = login.press(form[2], {}, scope);
    EXPECT_EQ("https://login.test/register", open.openUrl);
    const LoginOutcome greeting = login.press(form[3], {{"账号", "读者"}}, scope);
    EXPECT_TRUE(greeting.ok);
    EXPECT_EQ("你好 读者", greeting.message);
}

TEST_F(SourceLoginTest, ALoginKeepsItsFieldsAndHeaderAndTheLogNeverShowsThePassword) {
    const SourceLogin login(*engine);
    ScriptLog::Capture log;
    const LoginOutcome refused = login.login({{"账号", "读者"}, {"密码", "wrong-one"}}, scope);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ("账号或密码错误", refused.message);
    EXPECT_EQ("", connection->state()->loginHeader());

    const LoginOutcome done = login.login({{"账号", "读者"}, {"密码", "open-sesame"}}, scope);
    EXPECT_TRUE(done.ok) << done.message;
    EXPECT_EQ(SourceLogin::SuccessText, done.message);
    EXPECT_TRUE(login.loggedIn());
    EXPECT_EQ("{\"Authorization\":\"Bearer t1\"}", connection->state()->loginHeader());
    // Every request of the source carries the header from now on.
    bool carried = false;
    for (const auto& [name, value] : connection->headers())
        carried = carried || (name == "Authorization" && value == "Bearer t1");
    EXPECT_TRUE(carried);

    const std::vector<std::string> lines = log.take();
    ASSERT_EQ(2u, lines.size());
    for (const std::string& line : lines) {
        EXPECT_EQ(std::string::npos, line.find("open-sesame")) << line;
        EXPECT_EQ(std::string::npos, line.find("wrong-one")) << line;
        EXPECT_NE(std::string::npos, line.find("***")) << line;
    }
    const nlohmann::json kept = connection->state()->loginJson();
    EXPECT_EQ("open-sesame", kept["info"]["密码"]);
    EXPECT_EQ(nlohmann::json::array({"密码"}), kept["secret"]);

    connection->cookies()->set(Key, "session=1");
    login.logout();
    EXPECT_FALSE(login.loggedIn());
    EXPECT_TRUE(connection->state()->loginJson().is_null());
    EXPECT_EQ("", connection->cookies()->cookieHeaderFor(Key));
}

TEST_F(SourceLoginTest, ACheckThatFindsTheLoginGoneLogsInAgainAndAsksOnceMore) {
    const SourceLogin login(*engine);
    ScriptLog::Capture log;
    ASSERT_TRUE(login.login({{"账号", "读者"}, {"密码", "open-sesame"}}, scope).ok);
    ASSERT_TRUE(login.checksResponses());

    int asked = 0;
    ResponseCheck checked;
    checked.status = 200;
    checked.url = std::string(Key) + "/chapter/1";
    checked.text = R"({"code":401,"msg":"登录已过期"})";
    checked.requestHeaders = {{"Authorization", "Bearer t1"}, {"X-Page", "1"}};
    checked.askAgain = [&](ResponseCheck& c) {
        ++asked;
        std::string authorization, page;
        for (const auto& [name, value] : c.requestHeaders) {
            if (name == "Authorization") authorization = value;
            if (name == "X-Page") page = value;
        }
        // The new login's header, the request's own kept.
        EXPECT_EQ("Bearer t2", authorization);
        EXPECT_EQ("1", page);
        c.text = "第一章的正文";
    };
    EXPECT_EQ("第一章的正文", login.check(checked, scope));
    EXPECT_EQ(1, asked);
    EXPECT_EQ(nullptr, scope.checking);

    // A response the check lets through is read as it came.
    checked.text = R"({"code":0,"data":"正文"})";
    EXPECT_EQ(checked.text, login.check(checked, scope));
    EXPECT_EQ(1, asked);

    // A login that fails in the check fails the page, saying why once.
    connection->state()->setLoginInfo({{"账号", "读者"}, {"密码", "changed"}});
    checked.text = R"({"code":401})";
    try {
        login.check(checked, scope);
        ADD_FAILURE() << "the check should fail";
    } catch (const ScriptError& e) {
        const std::string what = e.what();
        EXPECT_NE(std::string::npos, what.find("账号或密码错误")) << what;
        EXPECT_EQ(what.find("line"), what.rfind("line")) << what;
    }
}
