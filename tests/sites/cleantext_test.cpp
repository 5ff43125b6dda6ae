#include <string>
#include <thread>
#include <vector>

#include <boost/regex.hpp>
#include <gtest/gtest.h>

#include "sites/cengin.h"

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

TEST(CleanText, LineEndRunsCollapseAsTheCountedRepeatWould) {
    // The run step must behave exactly like ([\r\n]{3,}) -> CR LF.
    const boost::regex counted("([\\r\\n]{3,})");
    const char alphabet[] = {'\r', '\n', 'a', '\r', '\n'};
    unsigned seed = 12345;
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        int length = static_cast<int>(seed % 12);
        for (int i = 0; i < length; ++i) {
            seed = seed * 1103515245u + 12345u;
            text += alphabet[(seed >> 16) % 5];
        }
        seed = seed * 1103515245u + 12345u;
        std::string expected = boost::regex_replace(text, counted, "\\r\\n", boost::format_perl);
        ASSERT_EQ(expected, CEngin::cleanText(text)) << round;
    }
}
