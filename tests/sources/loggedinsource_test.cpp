// A source whose chapters need an account: the simulated 灵犀书院, logged
// in to through its source's login() and form, its books downloaded with
// the login header, a login that expires renewed by its loginCheckJs, and
// what the login leaves on disk and in the log.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "script/sourceconnection.h"
#include "script/sourcestate.h"
#include "simsites/simsitelingxi.h"
#include "sources/booksourcestore.h"
#include "store/textfile.h"
#include "support/tasklistsession.h"

namespace {

const char* const LingxiName = "灵犀书院";

// Everything written to stderr while it lives goes to a file instead.
class StderrCapture {
public:
    explicit StderrCapture(const std::string& path) : m_path(path) {
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        const int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, STDERR_FILENO);
        close(file);
    }
    ~StderrCapture() { restore(); }
    std::string take() {
        restore();
        return Sandbox::readFile(m_path);
    }

private:
    void restore() {
        if (m_saved < 0) return;
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        m_saved = -1;
    }
    std::string m_path;
    int m_saved = -1;
};

class LoggedInSource : public TaskListSession {
protected:
    void SetUp() override {
        TaskListSession::SetUp();
        const SourceImportReport report = list->sources().importText(
            readFile(std::string(TOMEFERRY_TEST_DATA) + "/booksources/lingxi.json"));
        ASSERT_EQ(1, report.usable);
        ASSERT_TRUE(list->sources().save());
        list->sourcesChanged();
        source = list->sources().findByName(LingxiName).front();
    }

    LoginOutcome logIn(const std::string& password) {
        RuleScope scope = source->newScope();
        const LoginOutcome outcome =
            source->login().login({{"账号", SimSiteLingxi::UserName}, {"密码", password}}, scope);
        EXPECT_TRUE(list->sources().saveState());
        return outcome;
    }

    int logins() {
        int n = 0;
        for (const auto& r : sites.requests().entries())
            if (r.target.find("/api/user/login") != std::string::npos) ++n;
        return n;
    }

    CTask* addBook(int bookId) {
        SimBook book = *sites.catalogue().book(bookId);
        CTask* task = new CTask(wxString::FromUTF8(LingxiName), wxString::FromUTF8(book.title),
                                wxString::FromUTF8(sites.bookUrl("lingxi", bookId)),
                                wxString::FromUTF8(book.author), wxString(), source->url());
        list->append(task);
        list->saveIndex();
        return task;
    }

    std::shared_ptr<BookSource> source;
};

}  // namespace

TEST_F(LoggedInSource, AWrongPasswordIsRefusedWithTheSitesWordsAndKeepsNoHeader) {
    const LoginOutcome outcome = logIn("not-the-password");
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ("登录失败：用户名或密码错误", outcome.message);
    EXPECT_EQ("", source->connection()->state()->loginHeader());
}

TEST_F(LoggedInSource, BooksDownloadWithTheLoginAndAnExpiredOneIsRenewedUnseen) {
    StderrCapture log(m_home + "/stderr.txt");
    const LoginOutcome outcome = logIn(SimSiteLingxi::Password);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(1, logins());

    // What the login keeps is the reader's alone.
    const std::string kept = dataFolder() + "/logins.json";
    struct stat info {};
    ASSERT_EQ(0, stat(kept.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777u);
    const nlohmann::json stored = nlohmann::json::parse(readFile(kept));
    EXPECT_NE(std::string::npos,
              stored[source->url()]["header"].get<std::string>().find("Bearer "));

    // Every token given so far dies: the first chapter's answer says so,
    // the check logs in again, and the book completes as if nothing was.
    sites.expireLogins();
    const int bookId = SimCatalogue::FirstBookId;
    const int id = addBook(bookId)->id;
    list->start(id);
    ASSERT_TRUE(tickUntil([&] { return complete(id); })) << statusText(*list->find(id));
    EXPECT_EQ(simExpectedSourceTxtBook(sites.catalogue(), "lingxi", bookId),
              readFile(bookPath(*list->find(id), ".txt")));
    EXPECT_GE(logins(), 2);
    list->sources().saveState();

    const std::string said = log.take();
    EXPECT_EQ(std::string::npos, said.find(SimSiteLingxi::Password)) << said;
    // The sources file keeps no login (the source's own comment names the
    // test account, in words).
    EXPECT_EQ(std::string::npos, readFile(dataFolder() + "/sources.json")
                                     .find('"' + std::string(SimSiteLingxi::Password) + '"'));
}

TEST_F(LoggedInSource, ALoginIsReadBackByTheNextProgramAndALogoutForgetsIt) {
    ASSERT_TRUE(logIn(SimSiteLingxi::Password).ok);
    list.reset();
    SourceState::reset();
    list = std::make_unique<TaskList>();
    source = list->sources().findByName(LingxiName).front();
    EXPECT_TRUE(source->login().loggedIn());
    EXPECT_EQ(SimSiteLingxi::UserName, source->connection()->state()->loginInfo()["账号"]);

    source->login().logout();
    ASSERT_TRUE(list->sources().saveState());
    const nlohmann::json logins = nlohmann::json::parse(readFile(dataFolder() + "/logins.json"));
    EXPECT_FALSE(logins.contains(source->url()));
}
