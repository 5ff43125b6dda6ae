#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cengin.h"

TEST(CleanText, Cases) {
    struct Case {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"empty", "", ""},
        {"two nbsp", "a&nbsp;&nbsp;b", "a  b"},
        {"colour font", "x<font color=\"#FF0000\">word</font>y", "xwordy"},
        {"size font keeps opening", "<font size=\"3\">w</font>", "<font size=\"3\">w"},
        {"four break tags", "a<br>b<br />c<br/>d<p>e", "a\r\nb\r\nc\r\nd\r\ne"},
        {"left alone", "a<BR>b</p>&amp;&lt;&gt;", "a<BR>b</p>&amp;&lt;&gt;"},
        {"two br give one line end", "a<br><br>b", "a\r\nb"},
        {"quot", "say &quot;hi&quot;", "say \"hi\""},
        {"quot inside colour removed with tag", "<font color=\"&quot;red\">x</font>", "x"},
        {"colour match ends at first quote-bracket", "<font color=\"a\">b\">c", "b\">c"},
        {"single CRLF stays", "a\r\nb", "a\r\nb"},
        {"two LF stay", "a\n\nb", "a\n\nb"},
        {"three mixed collapse", "a\r\n\rb\n\n\nc", "a\r\nb\r\nc"},
        {"blank lines never survive", "a\r\n\r\nb", "a\r\nb"},
        {"GBK bytes untouched", "\xD6\xD0&nbsp;\xCE\xC4", "\xD6\xD0 \xCE\xC4"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.out, CEngin::cleanText(c.in)) << c.what;
}

TEST(CleanText, SharedPatternsAreSafeAcrossThreads) {
    const std::string in = "a&nbsp;<br/><font color=\"red\">b</font>&quot;";
    const std::string expected = CEngin::cleanText(in);
    std::vector<std::thread> threads;
    std::vector<int> bad(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i)
                if (CEngin::cleanText(in) != expected) ++bad[t];
        });
    for (auto& th : threads) th.join();
    for (int b : bad) EXPECT_EQ(0, b);
}
