#include "text/chineseconverter.h"

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Characters and words that differ in every variant: 着/著, 里/裏/裡,
// 后/後, 台/臺, 发/發/髮, 板/闆, and words Taiwan says otherwise (软件 →
// 軟體, 鼠标 → 滑鼠, 内存 → 記憶體). The expected texts are what OpenCC's
// own command-line tool (opencc -c FILE) makes of them.
const std::string Simplified =
    "他看着窗外的头发，心里想：这个软件的后台又出了问题，\n"
    "只好发信息给里面的老板。鼠标和内存也坏了。";
const std::string Traditional =
    "他看着窗外的頭髮，心裏想：這個軟件的後臺又出了問題，\n"
    "只好發信息給裏面的老闆。鼠標和內存也壞了。";
const std::string Taiwan =
    "他看著窗外的頭髮，心裡想：這個軟體的後臺又出了問題，\n"
    "只好發信息給裡面的老闆。滑鼠和記憶體也壞了。";
const std::string HongKong =
    "他看着窗外的頭髮，心裏想：這個軟件的後台又出了問題，\n"
    "只好發信息給裏面的老闆。鼠標和內存也壞了。";

}  // namespace

TEST(ChineseConverter, EachOptionConvertsAsOpenCCsConfigurationDoes) {
    const struct {
        const char* option;
        std::string input;
        std::string expected;
    } table[] = {
        {"none", Simplified, Simplified},
        {"none", Traditional, Traditional},
        {"t", Simplified, Traditional},
        {"tw", Simplified, Taiwan},
        {"hk", Simplified, HongKong},
        {"s", Traditional, Simplified},
        // Words, not only characters: 乾隆 keeps its 乾, 麵 becomes 面.
        {"s", "乾隆皇帝的頭髮與後來的麵條", "乾隆皇帝的头发与后来的面条"},
        {"tw", "", ""},
        {"tw", "ASCII only\r\n", "ASCII only\r\n"},
    };
    for (const auto& row : table) {
        const ChineseConverter converter(row.option);
        EXPECT_EQ(row.expected, converter.convert(row.input)) << row.option << ": " << row.input;
        EXPECT_EQ(std::string(row.option) != "none", converter.converts()) << row.option;
    }
}

TEST(ChineseConverter, BytesThatAreNoCharacterStayAndTheRestIsConverted) {
    // Each bad spot between words that convert: a stray byte, NUL, an
    // overlong '/', a surrogate, a five-byte form, a character cut off by
    // a letter and one cut off by the end of the text.
    const std::string input = std::string("头发\xFF后台") + '\0' +
                              "里面\xC0\xAF软件\xED\xA0\x80发\xF8\x88\x80\x80\x80"
                              "头发\xE4\xB8" "a后台\xE4\xB8";
    const std::string expected = std::string("頭髮\xFF後臺") + '\0' +
                                 "裡面\xC0\xAF軟體\xED\xA0\x80發\xF8\x88\x80\x80\x80"
                                 "頭髮\xE4\xB8" "a後臺\xE4\xB8";
    EXPECT_EQ(expected, ChineseConverter("tw").convert(input));
    for (const char* option : {"none", "s", "t", "hk"}) {
        const std::string out = ChineseConverter(option).convert(input);
        EXPECT_EQ(input.size() - input.find("\xE4\xB8" "a"), out.size() - out.find("\xE4\xB8" "a"))
            << option << ": the bad bytes are kept as they were";
    }
    // Nothing but bad bytes.
    const std::string junk = "\x80\xBF\xFE\xFF\xC2";
    EXPECT_EQ(junk, ChineseConverter("s").convert(junk));
}

TEST(ChineseConverter, AnUnknownOptionIsRefused) {
    for (const char* option : {"", "TW", "s2t", "zh-tw"})
        EXPECT_THROW(ChineseConverter{option}, std::invalid_argument) << option;
    EXPECT_STREQ("s2twp.json", ChineseConverter::configurationFile("tw"));
    EXPECT_EQ(nullptr, ChineseConverter::configurationFile("none"));
}

TEST(ChineseConverter, AConfigurationThatCannotBeLoadedIsNamedInTheError) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / ("chineseconverter-" + std::to_string(getpid()));
    fs::create_directories(folder);
    for (const char* option : {"tw", "hk"}) {
        const std::string file = ChineseConverter::configurationFile(option);
        try {
            ChineseConverter converter(option, folder.string());
            ADD_FAILURE() << option << " loaded from an empty folder";
        } catch (const ChineseConversionUnavailable& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(file)) << e.what();
        }
    }
    fs::remove_all(folder);
    // "none" needs no configuration at all.
    EXPECT_EQ(Simplified, ChineseConverter("none", folder.string()).convert(Simplified));
}

TEST(ChineseConverter, ConvertersOnSeveralThreadsAtOnceAgree) {
    // Books are written on worker threads: some threads share a converter,
    // others make their own at the same moment (and so load a
    // configuration together, or meet at one loaded already).
    const struct {
        const char* option;
        const std::string* input;
        const std::string* expected;
    } kinds[] = {{"tw", &Simplified, &Taiwan},
                 {"s", &Traditional, &Simplified},
                 {"hk", &Simplified, &HongKong}};
    const ChineseConverter shared("tw");
    std::vector<std::string> results(12);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            const auto& kind = kinds[t % 3];
            for (int round = 0; round < 10; ++round)
                results[t] = t % 3 == 0 && t % 2 == 0
                                 ? shared.convert(*kind.input)
                                 : ChineseConverter(kind.option).convert(*kind.input);
        });
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < results.size(); ++t)
        EXPECT_EQ(*kinds[t % 3].expected, results[t]) << "thread " << t;
}
