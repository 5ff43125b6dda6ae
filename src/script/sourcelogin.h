#pragma once

#include <map>
#include <string>
#include <vector>

class JsEngine;
struct ResponseCheck;
struct RuleScope;

// One field of a source's login form (loginUi).
struct LoginField {
    enum class Kind { Text, Password, Button };
    std::string name;
    Kind kind = Kind::Text;
    // A button's: an address for the reader to open, or a script run after
    // the login's code (so that it may call the functions that code defines).
    std::string action;
};

// What a login, or a button of its form, came to.
struct LoginOutcome {
    bool ok = false;
    // "登录成功", or what the site or the script said.
    std::string message;
    // A button's address for the reader to open (nothing ran).
    std::string openUrl;
};

// A book source's login, in both forms sources write it: loginUrl as a
// script defining login() (@js:, <js>…</js>, or bare code when the source
// has a login form), or as an address the form's fields are posted to.
// What the reader typed (text and password fields) is kept as the source's
// login info before the login runs: scripts read it with
// source.getLoginInfoMap(), and a login that expires is run again with it.
// The login header a script puts goes with every request of the source.
//
// Scripts run on the calling thread and wait on the network there: a
// window runs login() and press() on a worker.
class SourceLogin {
public:
    static const char* const SuccessText;  // 登录成功

    // checkResponses false: loginCheckJs is left out (it cannot run here).
    explicit SourceLogin(const JsEngine& engine, bool checkResponses = true);

    // Whether the source has a login at all (loginUrl).
    bool offered() const;
    bool isScript() const;
    // The login's code (loginUrl without @js: or <js>), "" for an address.
    std::string code() const;
    // The form (loginUi, read leniently); fields of unknown type are text.
    std::vector<LoginField> fields() const;
    // Whether the source keeps a login (its info or its header).
    bool loggedIn() const;

    // Keeps `values` (field name → value; empty values left out) as the
    // login info and logs in, scripts running in `scope` (the source's).
    // Never throws for what the site or the script does; the integer 2
    // when the calling worker is asked to stop.
    LoginOutcome login(const std::map<std::string, std::string>& values, RuleScope& scope) const;
    // A button of the form: its address to open, or its script run (what it
    // gives is the message).
    LoginOutcome press(const LoginField& button, const std::map<std::string, std::string>& values,
                       RuleScope& scope) const;
    // Forgets the login: its info, its header and the source's cookies.
    void logout() const;

    // Logs in again with the info kept (a script's source.login(), a
    // loginCheckJs that found the login expired). Throws ScriptError when
    // the login fails.
    void loginAgain(RuleScope& scope) const;

    // Whether every response of the source's pages is checked
    // (loginCheckJs).
    bool checksResponses() const;
    // Runs loginCheckJs on a page's response: it may log in again and ask
    // for the page once more (the response in `checked` is then the new
    // one). The page is read from the text the script gives. Throws as a
    // rule's script does.
    std::string check(ResponseCheck& checked, RuleScope& scope) const;

private:
    std::string field(const char* name) const;
    // Keeps the info; password fields are marked secret, so that no log
    // line shows them.
    void keep(const std::map<std::string, std::string>& values) const;
    LoginOutcome loginByAddress(const std::map<std::string, std::string>& values,
                                RuleScope& scope) const;
    void runLoginScript(RuleScope& scope) const;

    const JsEngine& m_engine;
    bool m_checkResponses;
};
