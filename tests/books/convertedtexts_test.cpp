// Chapters converted on several threads: the texts a chapter-by-chapter
// conversion gives, the source read once and in order, and a chapter that
// cannot be read ending the reading there.
#include "books/convertedtexts.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "books/bookconversion.h"
#include "store/settings.h"
#include "text/gbk.h"

namespace {

// 150 chapters (more than two batches); every seventh has no text, and one
// may be unreadable. Records the positions asked.
class FakeTexts : public ChapterTexts {
public:
    explicit FakeTexts(size_t failing = SIZE_MAX) : m_failing(failing) {}

    Read text(size_t position, std::string& text) override {
        asked.push_back(position);
        if (position == m_failing) return Read::Failed;
        if (position % 7 == 3) return Read::Missing;
        text = original(position);
        return Read::Text;
    }
    static std::string original(size_t position) {
        return utf8ToGbkString("第" + std::to_string(position) + "章 他看着鼠标和内存，头发软件后台。\n");
    }

    std::vector<size_t> asked;

private:
    size_t m_failing;
};

constexpr size_t Chapters = 150;

class ConvertedTextsTest : public ::testing::Test {
protected:
    void SetUp() override { ChineseConversion = "tw"; }
    void TearDown() override { ChineseConversion = "none"; }
};

}  // namespace

TEST_F(ConvertedTextsTest, EveryThreadCountGivesTheTextsOfAChapterByChapterConversion) {
    const BookConversion conversion;
    for (size_t threads : {0u, 1u, 3u}) {
        FakeTexts source;
        ConvertedTexts converted(source, Chapters, conversion, threads);
        std::string text;
        for (size_t k = 0; k < Chapters; ++k) {
            const ChapterTexts::Read read = converted.text(k, text);
            if (k % 7 == 3) {
                EXPECT_EQ(ChapterTexts::Read::Missing, read) << k;
                continue;
            }
            ASSERT_EQ(ChapterTexts::Read::Text, read) << k;
            EXPECT_EQ(conversion.stored(FakeTexts::original(k)), text) << threads << " " << k;
        }
        std::vector<size_t> inOrder(Chapters);
        for (size_t k = 0; k < Chapters; ++k) inOrder[k] = k;
        EXPECT_EQ(inOrder, source.asked) << threads;
    }
    EXPECT_EQ("第3章 他看著滑鼠和記憶體，頭髮軟體後臺。\n",
              gbkToUtf8(conversion.stored(FakeTexts::original(3))));
}

TEST_F(ConvertedTextsTest, AnUnreadableChapterEndsTheReadingThere) {
    const BookConversion conversion;
    FakeTexts source(70);
    ConvertedTexts converted(source, Chapters, conversion, 2);
    std::string text;
    for (size_t k = 0; k < 70; ++k) converted.text(k, text);
    EXPECT_EQ(ChapterTexts::Read::Failed, converted.text(70, text));
    EXPECT_EQ(70u, source.asked.back());
}

TEST_F(ConvertedTextsTest, WithoutAConversionTheSourceIsReadAsItIs) {
    ChineseConversion = "none";
    const BookConversion conversion;
    FakeTexts source;
    ConvertedTexts converted(source, Chapters, conversion, 3);
    std::string text;
    ASSERT_EQ(ChapterTexts::Read::Text, converted.text(5, text));
    EXPECT_EQ(FakeTexts::original(5), text);
    EXPECT_EQ(std::vector<size_t>{5}, source.asked);
}
