// The login window of a source (书源 → 登录) against the simulated 灵犀书院:
// its form, a refused password, a login that succeeds and is kept for the
// owner alone, and a logout.
#include <sys/stat.h>

#include <wx/button.h>
#include <wx/textctrl.h>

#include "gui/booksourcedialog.h"
#include "gui/sourcelogindialog.h"
#include "script/sourceconnection.h"
#include "script/sourcestate.h"
#include "simsites/simsitelingxi.h"
#include "sources/booksourcestore.h"
#include "support/guitest.h"
#include "tasks/tasklist.h"

namespace {

class SourceLoginDialogTest : public SiteGuiTest {
protected:
    void SetUp() override {
        SiteGuiTest::SetUp();
        SourceState::reset();
        {
            TaskList list;
            list.sources().importText(
                readFile(std::string(TOMEFERRY_TEST_DATA) + "/booksources/lingxi.json"));
            ASSERT_TRUE(list.sources().save());
        }
        resetProcessState();
    }
    void TearDown() override {
        SiteGuiTest::TearDown();
        SourceState::reset();
    }

    void logIn(SourceLoginDialog& dialog, const char* password) {
        dialog.Field("账号")->SetValue(SimSiteLingxi::UserName);
        dialog.Field("密码")->SetValue(password);
        wxCommandEvent click(wxEVT_BUTTON, SourceLoginDialog::ID_BUTTON_LOGIN);
        dialog.OnLogin(click);
        ASSERT_TRUE(pumpUntil([&dialog] { return !dialog.Busy(); }));
    }
};

}  // namespace

TEST_F(SourceLoginDialogTest, TheFormLogsInSaysHowItWentAndKeepsTheLoginForItsOwner) {
    openFrame();
    BookSourceStore& store = frame().Tasks().sources();
    const std::shared_ptr<BookSource> source = store.findByName("灵犀书院").front();
    auto* dialog = new SourceLoginDialog(&frame(), source, store);
    dialog->Show();
    ASSERT_NE(nullptr, dialog->Field("账号"));
    ASSERT_NE(nullptr, dialog->Field("密码"));
    EXPECT_TRUE(dialog->Field("密码")->HasFlag(wxTE_PASSWORD));
    EXPECT_EQ(nullptr, dialog->Field("注册"));  // a button, not a field

    logIn(*dialog, "wrong-pass");
    EXPECT_EQ(L"登录失败：用户名或密码错误", dialog->Result());
    EXPECT_EQ("", source->connection()->state()->loginHeader());

    logIn(*dialog, SimSiteLingxi::Password);
    EXPECT_EQ(L"登录成功", dialog->Result());
    EXPECT_NE("", source->connection()->state()->loginHeader());
    struct stat info {};
    ASSERT_EQ(0, stat((dataFolder() + "/logins.json").c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777u);
    EXPECT_NE(std::string::npos, readFile(dataFolder() + "/logins.json").find("Bearer "));

    wxCommandEvent click(wxEVT_BUTTON, SourceLoginDialog::ID_BUTTON_LOGOUT);
    dialog->OnLogout(click);
    EXPECT_EQ(L"已退出登录", dialog->Result());
    EXPECT_EQ(std::string::npos, readFile(dataFolder() + "/logins.json").find("Bearer "));
    dialog->Destroy();
    pump();
}
