#include "text/xmltext.h"

#include <string>

#include <gtest/gtest.h>
#include <wx/string.h>

TEST(XmlText, EscapesMarkupAndKeepsOnlyReferencesXmlKnows) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain \xE4\xB8\xAD", "plain \xE4\xB8\xAD"},
        {"a<b>c", "a&lt;b&gt;c"},
        {"R&D", "R&amp;D"},
        {"&amp; &lt; &gt; &quot; &apos;", "&amp; &lt; &gt; &quot; &apos;"},
        {"&hellip; &nbsp; &AMP; &amp", "&amp;hellip; &amp;nbsp; &amp;AMP; &amp;amp"},
        {"&#160; &#xA0; &#x1F600; &#0065;", "&#160; &#xA0; &#x1F600; &#0065;"},
        // References to characters XML forbids, or malformed ones, show literally.
        {"&#0; &#x1F; &#xFFFE; &#xD800; &#1114112; &#99999999999999999999;",
         "&amp;#0; &amp;#x1F; &amp;#xFFFE; &amp;#xD800; &amp;#1114112; "
         "&amp;#99999999999999999999;"},
        {"&#; &#x; &#12 &#X41; &", "&amp;#; &amp;#x; &amp;#12 &amp;#X41; &amp;"},
        {std::string("a\0b\x01\x08\x0B\x0C\x1F\x7F", 9) + "\t\r\nc", "ab\x7F\t\r\nc"},
        {"x\xEF\xBF\xBEy\xEF\xBF\xBFz\xEF\xBF\xBD", "xyz\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.out, xmlText(c.in)) << c.in;
}

TEST(XmlText, GbkAndWideTextComeOutAsEscapedUtf8) {
    EXPECT_EQ("\xE4\xB8\xAD&amp;&lt;", xmlTextFromGbk("\xD6\xD0&<"));
    wxString wide = wxString::FromUTF8("\xE5\xA4\x9C<\xF0\x9F\x98\x80");
    wide += wxUniChar(0x1);
    wide += wxUniChar(0xD800);  // a lone surrogate is no character
    EXPECT_EQ("\xE5\xA4\x9C&lt;\xF0\x9F\x98\x80", xmlTextFromWide(wide));
}
