#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "rules/javaregex.h"
#include "rules/sourcerule.h"
#include "script/sourcelogin.h"

class JsEngine;
class SourceConnection;

// The rules that read a list of books: a search page's, or a discovery
// page's.
struct BookListRules {
    const SourceRule *bookList, *name, *author, *bookUrl, *wordCount, *kind, *lastChapter,
        *coverUrl, *intro;
};

// The rules of a usable source, parsed. Fields a source leaves out are
// empty rules.
struct SourceRules {
    SourceRule bookList, name, author, bookUrl, wordCount, kind, lastChapter, coverUrl, intro;
    SourceRule exploreBookList, exploreName, exploreAuthor, exploreBookUrl, exploreWordCount,
        exploreKind, exploreLastChapter, exploreCoverUrl, exploreIntro;
    SourceRule infoInit, infoName, infoAuthor, infoTocUrl, infoWordCount, infoCoverUrl,
        infoIntro, infoKind;
    SourceRule chapterList, chapterName, chapterUrl, isVolume, nextTocUrl;
    SourceRule content, nextContentUrl, replaceRegex;

    BookListRules searchList() const;
    // ruleExplore's; ruleSearch's when ruleExplore has no bookList, as the
    // readers' app reads discovery pages.
    BookListRules exploreList() const;
};

// One book source as readers share them (Legado's JSON format): the object
// as imported, kept whole (fields this program does not use included), and
// what this program makes of it.
class BookSource {
public:
    enum class State { Usable, NeedsScript, NeedsWebView, Invalid };

    // Reads one source object; never throws for what the rules hold — a
    // source this program cannot run gets its state and reason instead.
    // Throws std::invalid_argument when the object is no text source
    // (bookSourceType other than 0) or lacks its address.
    explicit BookSource(nlohmann::json object);

    // The object to store: as imported, with enabled and searched as set.
    nlohmann::json toJson() const;

    const std::string& url() const { return m_url; }     // bookSourceUrl, the key
    const std::string& name() const { return m_name; }   // bookSourceName (UTF-8)
    const std::string& group() const { return m_group; }
    State state() const { return m_state; }
    // Empty for a usable source; else "需要脚本" (with ": CLASS" when a
    // script names a Java class scripts cannot use here, or when this
    // program runs no scripts), "需要网页视图" or "规则无效: FIELD".
    const std::string& reason() const { return m_reason; }
    bool usable() const { return m_state == State::Usable; }

    // The reader's switches: a disabled source neither searches nor
    // downloads; one left out of searches still downloads.
    bool enabled() const { return m_enabled; }
    bool searched() const { return m_searched; }
    void setEnabled(bool on) { m_enabled = on; }
    void setSearched(bool on) { m_searched = on; }

    // For usable sources only.
    const SourceRules& rules() const { return *m_rules; }
    const std::string& searchUrl() const { return m_searchUrl; }
    // How the source's requests go out (headers, login header, cookies,
    // gate), and its scripts' engine.
    const std::shared_ptr<SourceConnection>& connection() const { return m_connection; }
    // A scope for one search or one book of the source: its scripts run.
    RuleScope newScope() const;
    // The source's login (loginUrl, loginUi, loginCheckJs).
    SourceLogin login() const;
    // Whether an address is one of this source's book pages (bookUrlPattern).
    bool isBookUrl(const std::string& url) const;
    bool hasBookUrlPattern() const { return m_bookUrlPattern.has_value(); }
    // The host of bookSourceUrl, lower case.
    std::string host() const;
    const std::string& concurrentRate() const { return m_concurrentRate; }
    // Discovery (发现): the list of categories as the source writes it, and
    // whether the reader's app would show it (enabledExplore).
    std::string exploreUrl() const { return fieldText("exploreUrl"); }
    bool enabledExplore() const;
    // Why a usable source's discovery or login cannot run here, in the
    // words of reason(); "" when it can (or the source has none).
    const std::string& exploreReason() const { return m_exploreReason; }
    const std::string& loginReason() const { return m_loginReason; }

    // The text the object gives for a field, "" when it has none ("ruleToc.
    // chapterList" names a rule of a group).
    std::string fieldText(const std::string& field) const;

    static const char* const NeedsScriptReason;   // 需要脚本
    static const char* const NeedsWebViewReason;  // 需要网页视图
    static const char* const InvalidReasonPrefix;  // 规则无效:

private:
    void judge();
    void parseRules();
    // Why the scripts of the source cannot run here, or "" when they can:
    // a Java class scripts cannot use, a script that does not compile.
    bool judgeScripts();
    void makeConnection();
    void judgeDiscovery();
    // Also whether loginCheckJs can run: a source whose check cannot reads
    // its pages unchecked, as before it had one.
    void judgeLogin();
    // The reason of the first script (field, code) that cannot run here.
    std::string scriptsProblem(const std::vector<std::pair<std::string, std::string>>& scripts) const;

    nlohmann::json m_object;
    std::string m_url, m_name, m_group;
    bool m_enabled = true;
    bool m_searched = true;
    State m_state = State::Usable;
    std::string m_reason;
    std::string m_exploreReason;
    std::string m_loginReason;
    bool m_checksResponses = true;
    std::string m_searchUrl;
    std::string m_concurrentRate;
    std::shared_ptr<SourceConnection> m_connection;
    std::shared_ptr<JsEngine> m_scripts;
    std::optional<JavaRegex> m_bookUrlPattern;
    std::shared_ptr<const SourceRules> m_rules;
};
