#pragma once

#include <string>

// java.toNumChapter of book-source scripts: chapter numbers written in
// Chinese numerals, in a title, as Arabic numerals, so that titles from
// different sites compare and sort alike.
//
// What is converted: every "第" + numeral + one of 章 节 回 卷 集 部 篇 话
// (the words that count chapters, volumes and episodes) becomes "第" + the
// number in ASCII digits + that word, the rest of the text unchanged:
//   "第一百二十三章 初遇" -> "第123章 初遇"      "第两千零五章" -> "第2005章"
//   "第十章" -> "第10章"   "第〇章" -> "第0章"   "第１２章" -> "第12章"
//   "第二〇二四章" -> "第2024章"   "第一卷 第三章" -> "第1卷 第3章"
// A numeral is made of the digits 零 〇 一 二 两 三 四 五 六 七 八 九, their
// financial forms 壹 贰 貳 叁 肆 伍 陆 柒 捌 玖 and 兩, the units 十 拾 百 佰
// 千 仟 万 萬 亿 億, and ASCII or full-width digits. With units it is read
// as a number is spoken ("一千零五" 1005, "十二" 12, "三万二千" 32000);
// without any, digit by digit ("二〇二四" 2024, "１２" 12).
//
// Left as it is: a numeral of ASCII digits only ("第1024章"), text with no
// "第…章" form, a numeral that is no number (nothing between 第 and 章,
// other characters inside it), and a number past 18 digits. Bytes that are
// no UTF-8 stay as they are. Stateless; safe to call from several threads.
class ChapterNumbers {
public:
    static std::string toNumChapter(const std::string& text);
};
