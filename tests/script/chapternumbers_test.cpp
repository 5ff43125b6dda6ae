#include <gtest/gtest.h>

#include <string>

#include "script/chapternumbers.h"

TEST(ChapterNumbers, ChineseNumeralsOfChapterNumbersBecomeArabic) {
    const struct {
        const char* title;
        const char* converted;
    } cases[] = {
        {"第一百二十三章 初遇", "第123章 初遇"},
        {"第两千零五章", "第2005章"},
        {"第十章", "第10章"},
        {"第十一章", "第11章"},
        {"第二十章", "第20章"},
        {"第一百零一章", "第101章"},
        {"第一千零一十章", "第1010章"},
        {"第三千零二十章", "第3020章"},
        {"第〇章", "第0章"},
        {"第零章", "第0章"},
        {"第一万章", "第10000章"},
        {"第十万章", "第100000章"},
        {"第三万二千章", "第32000章"},
        {"第一亿零五万章", "第100050000章"},
        {"第一万亿章", "第1000000000000章"},
        {"第壹佰贰拾叁章", "第123章"},
        {"第兩千章", "第2000章"},
        {"第1千章", "第1000章"},
        // Without units, digit by digit.
        {"第二〇二四章", "第2024章"},
        {"第一二三章", "第123章"},
        {"第１２章", "第12章"},
        {"第１０２４章 终章", "第1024章 终章"},
        // Every count word, every occurrence.
        {"第十五回", "第15回"},
        {"第三节 风起", "第3节 风起"},
        {"第一卷 第三章", "第1卷 第3章"},
        {"第二集", "第2集"},
        {"第四部", "第4部"},
        {"第五篇", "第5篇"},
        {"第六话", "第6话"},
        {"正文 第九章 大结局（下）", "正文 第9章 大结局（下）"},
        {"第第一章", "第第1章"},
        {"\xFF第一章\xFE", "\xFF第1章\xFE"},
        {"第九九九九九九九九九九九九九九九九九九章", "第999999999999999999章"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.converted, ChapterNumbers::toNumChapter(c.title)) << c.title;
}

TEST(ChapterNumbers, TitlesWithoutAConvertibleNumberStayAsTheyAre) {
    for (const char* title : {
             "",
             "序章",
             "第1024章",
             "第001章",
             "第章",
             "第一",
             "第一次见面",
             "第X章",
             "第 一 章",
             "第一.五章",
             "楔子 一",
             "Chapter 12",
             "第九九九九九九九九九九九九九九九九九九九章",  // 19 digits
             "第九千九百九十九亿亿亿章",                     // past 18 digits
             "\xE7\xAC",                                    // a cut-off 第
         })
        EXPECT_EQ(title, ChapterNumbers::toNumChapter(title)) << title;
}

TEST(ChapterNumbers, HugeTitlesAreConvertedThroughout) {
    std::string title, converted;
    for (int i = 0; i < 20000; ++i) {
        title += "第十二章 X ";
        converted += "第12章 X ";
    }
    EXPECT_EQ(converted, ChapterNumbers::toNumChapter(title));
}
