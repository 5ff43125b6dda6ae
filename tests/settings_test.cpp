#include "settings.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/string.h>
#include <wx/utils.h>

#include "tasksandbox.h"

namespace {

wxString W(const char* utf8) { return wxString::FromUTF8(utf8); }

class SettingsTest : public TaskSandbox {
protected:
    std::string settingsPath() const { return inData("TMF.ini"); }
    std::string settingsBytes() const { return readFile(settingsPath()); }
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
              "[History]\nword1=old\nword9=hand\n");
    SearchHistory = {W("new")};
    ASSERT_TRUE(saveHistory());
    ASSERT_TRUE(saveSettings());
    std::string bytes = settingsBytes();
    for (const char* kept : {"; kept comment\n", "[Window]\nwidth=640\n", "Extra=1\n",
                             "word1=new\n", "word9=hand\n", "TaskCount=4\n"})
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
