#include "store/settings.h"

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/string.h>
#include <wx/utils.h>

#include "support/tasksandbox.h"

namespace {

wxString W(const char* utf8) { return wxString::FromUTF8(utf8); }

// UTF-32BE bytes of the code points, any 32-bit numbers.
std::string utf32be(std::initializer_list<char32_t> codes) {
    std::string out;
    for (char32_t c : codes)
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(c >> shift & 0xFF);
    return out;
}

std::string utf32be(const std::u32string& text) {
    std::string out;
    for (char32_t c : text) out += utf32be({c});
    return out;
}

// Debian's wx has assertions on; the window program would show each as a
// modal box, so any assertion fails the test.
void failOnWxAssert(const wxString& file, int line, const wxString&, const wxString& cond,
                    const wxString& msg) {
    ADD_FAILURE() << "wx assertion " << cond << " " << msg << " at " << file << ":" << line;
}

class SettingsTest : public TaskSandbox {
protected:
    void SetUp() override {
        TaskSandbox::SetUp();
        m_previousHandler = wxSetAssertHandler(failOnWxAssert);
    }
    void TearDown() override {
        wxSetAssertHandler(m_previousHandler);
        TaskSandbox::TearDown();
    }

    std::string settingsPath() const { return inData("TMF.ini"); }
    std::string settingsBytes() const { return readFile(settingsPath()); }

private:
    wxAssertHandler_t m_previousHandler = nullptr;
};

}  // namespace

TEST_F(SettingsTest, TheSettingsFileLivesInTheDataFolder) {
    EXPECT_EQ(W(settingsPath().c_str()), defaultSettingsFile());
}

TEST_F(SettingsTest, WithoutAFileSaveToIsTheHomeFolderAndNothingElseChanges) {
    SaveTo = "elsewhere";
    SaveFormat = 1;
    AutoClean = true;
    TaskCount = 2;
    loadSettings();
    EXPECT_EQ(wxGetHomeDir(), SaveTo);
    EXPECT_EQ(1, SaveFormat);
    EXPECT_TRUE(AutoClean);
    EXPECT_EQ(2, TaskCount);
    loadHistory();
    EXPECT_TRUE(SearchHistory.empty());
}

TEST_F(SettingsTest, EntriesAreReadWithTheirDefaultsForWhatIsMissing) {
    const struct {
        std::string file;
        std::string saveTo;  // "~" for the home folder
        long format;
        bool clean;
        long count;
    } cases[] = {
        {"[Sysoption]\nSaveTo=/b\nSaveFormat=1\nAutoClean=1\nTaskCount=6\n", "/b", 1, true, 6},
        {"[Sysoption]\nAutoClean=0\n", "~", 0, false, 4},
        {"[Other]\nx=y\n", "~", 0, false, 4},
        {"", "~", 0, false, 4},
        {"[Sysoption]\nSaveTo=C:\\\\books\\\\new\nSaveFormat=-1\n", "C:\\books\\new", -1, false, 4},
        {"\xEF\xBB\xBF[Sysoption]\nSaveTo=/\xE4\xB9\xA6\r\n", "/\xE4\xB9\xA6", 0, false, 4},
        {"[Sysoption]\nSaveTo=$HOME/x\n", "$HOME/x", 0, false, 4},  // taken literally
        {"[Sysoption]\nSaveTo=\nTaskCount=2000000000\n", "~", 0, false, 8},
        {"[Sysoption]\nTaskCount=-3\nSaveFormat=junk\n", "~", 0, false, 0},
        {"[Sysoption]\nSaveTo=/a\n[X]\n[Sysoption]\nTaskCount=2\n", "/a", 0, false, 2},
        // Numbers that are no character: dropped.
        {utf32be({0xFEFF}) + utf32be(U"[Sysoption]\nSaveTo=/a") + utf32be({0x110000, 0xD800}) +
             utf32be(U"b\nTaskCount=3\n"),
         "/ab", 0, false, 3},
    };
    for (const auto& c : cases) {
        writeFile(settingsPath(), c.file);
        SaveFormat = 0;
        AutoClean = false;
        TaskCount = 4;
        loadSettings();
        EXPECT_EQ(c.saveTo == "~" ? wxGetHomeDir() : W(c.saveTo.c_str()), SaveTo) << c.file;
        EXPECT_EQ(c.format, SaveFormat) << c.file;
        EXPECT_EQ(c.clean, AutoClean) << c.file;
        EXPECT_EQ(c.count, TaskCount) << c.file;
    }
}

TEST_F(SettingsTest, SavedSettingsReadBackAndBackslashesSurvive) {
    SaveTo = W("D:\\\xE5\xB0\x8F\xE8\xAF\xB4\\new");
    SaveFormat = 1;
    AutoClean = true;
    TaskCount = 8;
    ASSERT_TRUE(saveSettings());
    EXPECT_EQ(
        "[Sysoption]\nSaveTo=D:\\\\\xE5\xB0\x8F\xE8\xAF\xB4\\\\new\nSaveFormat=1\n"
        "AutoClean=1\nTaskCount=8\n",
        settingsBytes());
    SaveTo.clear();
    SaveFormat = 0;
    AutoClean = false;
    TaskCount = 4;
    loadSettings();
    EXPECT_EQ(W("D:\\\xE5\xB0\x8F\xE8\xAF\xB4\\new"), SaveTo);
    EXPECT_EQ(1, SaveFormat);
    EXPECT_TRUE(AutoClean);
    EXPECT_EQ(8, TaskCount);
    AutoClean = false;
    ASSERT_TRUE(saveSettings());
    EXPECT_NE(std::string::npos, settingsBytes().find("AutoClean=0\n"));
}

TEST_F(SettingsTest, OtherGroupsAndEntriesSurviveBothRewrites) {
    writeFile(settingsPath(),
              "; kept comment\n[Window]\nwidth=640\n[Sysoption]\nExtra=1\n"
              "[History]\nword1=old\nword9=hand\n[Window]\nheight=480\n");
    SearchHistory = {W("new")};
    ASSERT_TRUE(saveHistory());
    ASSERT_TRUE(saveSettings());
    std::string bytes = settingsBytes();
    for (const char* kept : {"; kept comment\n", "[Window]\nwidth=640\n", "Extra=1\n",
                             "word1=new\n", "word9=hand\n", "height=480\n", "TaskCount=4\n"})
        EXPECT_NE(std::string::npos, bytes.find(kept)) << kept << " in\n" << bytes;
}

TEST_F(SettingsTest, HistoryKeepsEightWordsOfTwelveInOrder) {
    for (int i = 1; i <= 12; ++i) SearchHistory.push_back(wxString::Format("w%d", i));
    ASSERT_TRUE(saveHistory());
    EXPECT_EQ(std::string::npos, settingsBytes().find("word9"));
    SearchHistory.clear();
    loadHistory();
    std::vector<wxString> expected;
    for (int i = 1; i <= 8; ++i) expected.push_back(wxString::Format("w%d", i));
    EXPECT_EQ(expected, SearchHistory);
}

TEST_F(SettingsTest, LoadedHistoryClosesUpOverGapsAndEmptyWords) {
    writeFile(settingsPath(),
              "[History]\nword2=b\nword3=\nword5=\xE4\xB9\xA6\\\\x\nword8=h\n"
              "word9=beyond\n");
    loadHistory();
    EXPECT_EQ((std::vector<wxString>{W("b"), W("\xE4\xB9\xA6\\x"), W("h")}), SearchHistory);
}

TEST_F(SettingsTest, AHistoryWithGapsOrRepeatedSlotsSavesAndLoadsBackUnchanged) {
    const char* const files[] = {
        "[History]\nword1=a\nword3=b\nword3=c\n",  // the last line of a slot counts
        "[History]\nword2=b\nword5=c\nword9=beyond\n",
    };
    for (const char* file : files) {
        writeFile(settingsPath(), file);
        SearchHistory.clear();
        loadHistory();
        const std::vector<wxString> loaded = SearchHistory;
        ASSERT_TRUE(saveHistory());
        SearchHistory.clear();
        loadHistory();
        EXPECT_EQ(loaded, SearchHistory) << file << "saved as\n" << settingsBytes();
    }
    EXPECT_NE(std::string::npos, settingsBytes().find("word9=beyond\n")) << "beyond word8 stays";
}

TEST_F(SettingsTest, AFileThatCannotBeReadIsNotOverwritten) {
    std::filesystem::create_directory(settingsPath());  // a folder where the file should be
    EXPECT_FALSE(saveSettings());
    EXPECT_TRUE(std::filesystem::is_directory(settingsPath()));
}

TEST_F(SettingsTest, TheFileIsReplacedAtomically) {
    writeFile(settingsPath(), "[Sysoption]\nSaveFormat=0\n");
    // A hard link keeps the old content reachable: an in-place rewrite would
    // change it, a replacement does not.
    std::filesystem::create_hard_link(settingsPath(), inData("old.ini"));
    SaveFormat = 1;
    ASSERT_TRUE(saveSettings());
    EXPECT_EQ("[Sysoption]\nSaveFormat=0\n", readFile(inData("old.ini")));
    EXPECT_NE(std::string::npos, settingsBytes().find("SaveFormat=1"));
    EXPECT_EQ((std::vector<std::string>{"TMF.ini", "old.ini"}), filesIn(dataFolder()));
}

TEST_F(SettingsTest, ASettingIsSetFromTextWithTheDialogsChecks) {
    const struct {
        const char* name;
        const char* text;
        const char* stored;  // settingText afterwards; "" when refused
    } table[] = {
        {"SaveFormat", "txt", "0"},
        {"SaveFormat", "epub", "1"},
        {"SaveFormat", "EPUB", "1"},
        {"SaveFormat", "0", "0"},
        {"SaveFormat", "1", "1"},
        {"SaveFormat", "2", ""},
        {"SaveFormat", "pdf", ""},
        {"SaveFormat", "", ""},
        {"AutoClean", "1", "1"},
        {"AutoClean", "0", "0"},
        {"AutoClean", "true", ""},
        {"AutoClean", "2", ""},
        {"TaskCount", "1", "1"},
        {"TaskCount", "8", "8"},
        {"TaskCount", "0", ""},
        {"TaskCount", "9", ""},
        {"TaskCount", "-1", ""},
        {"TaskCount", "+3", ""},
        {"TaskCount", " 3", ""},
        {"TaskCount", "3.0", ""},
        {"TaskCount", "", ""},
        {"TaskCount", "99999999999999999999", ""},
        {"SaveTo", "/srv/书库", "/srv/书库"},
        {"SaveTo", "", ""},
        {"savefmt", "1", ""},
        {"saveto", "/x", ""},
    };
    for (const auto& row : table) {
        SaveTo = "/before";
        SaveFormat = 1;
        AutoClean = false;
        TaskCount = 4;
        const wxString name = W(row.name);
        const wxString before = settingText(name);
        const wxString refusal = setSettingFromText(name, W(row.text));
        const bool taken = *row.stored != '\0';
        EXPECT_EQ(taken, refusal.empty()) << row.name << "=" << row.text << ": " << refusal;
        EXPECT_EQ(taken ? W(row.stored) : before, settingText(name)) << row.name << "=" << row.text;
        if (!taken) {
            EXPECT_EQ(wxString::npos, refusal.find('\n')) << "one line: " << refusal;
        }
    }
}

TEST_F(SettingsTest, SettingsSetFromTextAreSavedAsTheDialogSavesThem) {
    for (const char* name : {"SaveTo", "SaveFormat", "AutoClean", "TaskCount", "CheckUpdatesAtStart"})
        EXPECT_NE(settingNames().end(),
                  std::find(settingNames().begin(), settingNames().end(), W(name)));
    ASSERT_TRUE(setSettingFromText("SaveFormat", "epub").empty());
    ASSERT_TRUE(setSettingFromText("AutoClean", "1").empty());
    ASSERT_TRUE(setSettingFromText("TaskCount", "2").empty());
    ASSERT_TRUE(setSettingFromText("SaveTo", W("/srv/书库")).empty());
    ASSERT_TRUE(setSettingFromText("CheckUpdatesAtStart", "1").empty());
    ASSERT_TRUE(saveSettings());
    SaveTo = "";
    SaveFormat = 0;
    AutoClean = false;
    TaskCount = 4;
    CheckUpdatesAtStart = false;
    loadSettings();
    EXPECT_EQ(W("/srv/书库"), SaveTo);
    EXPECT_EQ(1, SaveFormat);
    EXPECT_TRUE(AutoClean);
    EXPECT_EQ(2, TaskCount);
    EXPECT_TRUE(CheckUpdatesAtStart);
    EXPECT_EQ("1", settingText("AutoClean"));
}

TEST_F(SettingsTest, CheckingForUpdatesAtStartIsStoredOnlyWhileItIsOn) {
    CheckUpdatesAtStart = false;
    ASSERT_TRUE(saveSettings());
    EXPECT_EQ(std::string::npos, settingsBytes().find("CheckUpdatesAtStart"))
        << "a program that never turned it on writes the file as before";
    CheckUpdatesAtStart = true;
    ASSERT_TRUE(saveSettings());
    EXPECT_NE(std::string::npos, settingsBytes().find("CheckUpdatesAtStart=1"));
    CheckUpdatesAtStart = false;
    ASSERT_TRUE(saveSettings());
    EXPECT_EQ(std::string::npos, settingsBytes().find("CheckUpdatesAtStart"));
}

TEST_F(SettingsTest, AProxyAddressIsTakenOrRefusedAndItsPasswordIsNeverShown) {
    const struct {
        const char* text;
        bool taken;
        const char* shown;  // proxyForDisplay
    } table[] = {
        {"http://127.0.0.1:3128", true, "http://127.0.0.1:3128"},
        {"https://proxy.example:443/", true, "https://proxy.example:443/"},
        {"HTTP://proxy.example:8080", true, "HTTP://proxy.example:8080"},
        {"socks5h://[::1]:1080", true, "socks5h://[::1]:1080"},
        {"http://me:SECRET@proxy.example:3128", true, "http://me:***@proxy.example:3128"},
        {"http://me@proxy.example:3128", true, "http://me@proxy.example:3128"},
        {"http://:SECRET@[::1]:3128", true, "http://:***@[::1]:3128"},
        // Escaped '@', ':' and '%' in the user and password.
        {"socks5h://m%40e:SE%3ACRET%25@[fe80::1]:1080", true, "socks5h://m%40e:***@[fe80::1]:1080"},
        {"", true, ""},
        {"ftp://proxy.example:21", false, "ftp://proxy.example:21"},
        {"socks5://proxy.example:1080", false, "socks5://proxy.example:1080"},
        {"me:SECRET@proxy.example:3128", false, "me:***@proxy.example:3128"},
        {"http://proxy.example", false, "http://proxy.example"},
        {"http://proxy.example:0", false, "http://proxy.example:0"},
        {"http://proxy.example:65536", false, "http://proxy.example:65536"},
        {"http://proxy.example:+80", false, "http://proxy.example:+80"},
        {"http://proxy.example:80:81", false, "http://proxy.example:80:81"},
        {"http://::1:3128", false, "http://::1:3128"},
        {"http://[::1]", false, "http://[::1]"},
        {"http://:3128", false, "http://:3128"},
        {"http://proxy.example:3128/path", false, "http://proxy.example:3128/path"},
        {"http://proxy.example:3128?x", false, "http://proxy.example:3128?x"},
        // Characters a password must escape, typed as they are: still
        // hidden, whatever they do to the address.
        {"http://me:SE@CRET@proxy.example:3128", false, "http://me:***@proxy.example:3128"},
        {"http://me:SE/CRET@proxy.example:3128", false, "http://me:***@proxy.example:3128"},
        {"http://me:SE#CRET@proxy.example:3128", false, "http://me:***@proxy.example:3128"},
        {"http://me:SE%zzCRET@proxy.example:3128", false, "http://me:***@proxy.example:3128"},
        {"http://me:SE CRET@proxy.example:3128", false, "http://me:***@proxy.example:3128"},
        {"http://me:SE\nCRET@proxy.example:3128", false, "http://me:***@proxy.example:3128"},
    };
    for (const auto& row : table) {
        const wxString text = W(row.text);
        EXPECT_EQ(W(row.shown), proxyForDisplay(text)) << row.text;
        const wxString refusal = proxyRefusal(text);
        EXPECT_EQ(row.taken, refusal.empty()) << row.text << ": " << refusal;
        EXPECT_EQ(wxString::npos, refusal.find("CRET")) << refusal;
        EXPECT_EQ(wxString::npos, refusal.find('\n')) << "one line: " << refusal;
        // The command line's way: the setting changes only when taken, and
        // shows masked.
        Proxy = "http://before:1";
        EXPECT_EQ(refusal, setSettingFromText("Proxy", text)) << row.text;
        EXPECT_EQ(row.taken ? W(row.shown) : W("http://before:1"), settingText("Proxy")) << row.text;
    }
}

TEST_F(SettingsTest, AProxyIsStoredOnlyWhenSetAndWithAPasswordForItsOwnerAlone) {
    const auto mode = [this] {
        struct stat st {};
        EXPECT_EQ(0, ::stat(settingsPath().c_str(), &st));
        return st.st_mode & 0777;
    };
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t usual = 0666 & ~mask;
    const wxString withPassword = "socks5h://me:p%40ss@[::1]:1080";
    // A user name alone may be a proxy's access key: kept as close.
    const struct {
        wxString proxy;
        mode_t mode;
    } steps[] = {{"", usual}, {withPassword, 0600}, {"http://me@h:1", 0600},
                 {"http://h:1", usual}, {"", usual}};
    for (const auto& step : steps) {
        Proxy = step.proxy;
        ASSERT_TRUE(saveSettings());
        const std::string bytes = settingsBytes();
        if (step.proxy.empty())
            EXPECT_EQ(std::string::npos, bytes.find("Proxy")) << bytes;
        else
            EXPECT_NE(std::string::npos, bytes.find("Proxy=" + step.proxy.ToStdString() + "\n"))
                << bytes;
        EXPECT_EQ(step.mode, mode()) << step.proxy;
        Proxy = "http://other:2";
        loadSettings();
        EXPECT_EQ(step.proxy, Proxy);
    }
    // Saving the history keeps a password's file the owner's alone.
    Proxy = withPassword;
    ASSERT_TRUE(saveSettings());
    SearchHistory = {W("word")};
    ASSERT_TRUE(saveHistory());
    EXPECT_EQ(0600u, mode());
    // An address edited into the file by hand that is refused reads as none.
    writeFile(settingsPath(), "[Sysoption]\nProxy=ftp://h:21\n");
    loadSettings();
    EXPECT_TRUE(Proxy.empty());
}
