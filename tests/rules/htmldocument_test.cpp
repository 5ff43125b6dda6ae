#include "rules/htmldocument.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

namespace {

// The nodes an XPath expression selects in the document, in order.
std::vector<xmlNode*> evaluate(const HtmlDocument& document, const std::string& xpath) {
    std::vector<xmlNode*> nodes;
    xmlXPathContext* context = xmlXPathNewContext(document.doc());
    xmlXPathObject* result =
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), context);
    if (result != nullptr && result->nodesetval != nullptr)
        for (int i = 0; i < result->nodesetval->nodeNr; ++i)
            nodes.push_back(result->nodesetval->nodeTab[i]);
    xmlXPathFreeObject(result);
    xmlXPathFreeContext(context);
    return nodes;
}

// The text of each node an XPath expression selects, joined by "|".
std::string texts(const std::string& html, const std::string& xpath) {
    HtmlDocument document(html);
    std::string joined;
    for (xmlNode* node : evaluate(document, xpath)) {
        if (!joined.empty()) joined += '|';
        joined += elementText(node);
    }
    return joined;
}

// The element with id "t" in a page made of `body`.
xmlNode* target(const HtmlDocument& document) {
    std::vector<xmlNode*> found = evaluate(document, "//*[@id='t']");
    return found.empty() ? nullptr : found.front();
}

struct TextCase {
    std::string html, expected;
};

}  // namespace

TEST(HtmlDocument, BuildsTheTreeABrowserBuilds) {
    const struct {
        std::string html, xpath, expected;
    } cases[] = {
        // Implied html, head and body.
        {"just text", "/html/body", "just text"},
        {"<title>T</title>x", "/html/head/title", "T"},
        // A table written without tbody gets one.
        {"<table><tr><td>1</td></tr><tr><td>2</td></tr></table>", "//table/tbody/tr", "1|2"},
        // An open p closes before a block element: siblings, not nested.
        {"<p>a<div>b</div>", "//body/*", "a|b"},
        {"<p>a<div>b</div>", "//p/div", ""},
        // Unclosed list items and cells close each other.
        {"<ul><li>a<li>b</ul>", "//ul/li", "a|b"},
        {"<table><tr><td>a<td>b</table>", "//tr/td[2]", "b"},
        // Positions count element siblings, as in a browser.
        {"<div><span>x</span></div><div>t<span>y</span><span>z</span></div>", "//div[2]/span[1]",
         "y"},
        // Names lower case, attribute values as written.
        {"<DIV CLASS='Big'>t</DIV>", "//div[@class='Big']", "t"},
        // Entities decoded in text and attributes.
        {"<p title='&lt;&amp;'>&lt;x&gt; &amp; &copy;&#x4E00;</p>", "//p[@title='<&']",
         "<x> & \xC2\xA9\xE4\xB8\x80"},
        // Foreign elements sit in the same namespace-free tree.
        {"<svg viewBox='0 0 1 1'><text X='1'>s</text></svg>", "//svg[@viewbox]/text[@x='1']", "s"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, texts(c.html, c.xpath)) << c.html;
}

TEST(HtmlDocument, NoNodeCarriesANamespace) {
    HtmlDocument document(
        "<!DOCTYPE html><html xmlns='http://www.w3.org/1999/xhtml'><body>"
        "<svg xmlns:xlink='http://www.w3.org/1999/xlink'><a xlink:href='#x'/></svg>"
        "<math><mi>x</mi></math><div>d</div></body></html>");
    for (xmlNode* node : evaluate(document, "//*")) {
        EXPECT_EQ(nullptr, node->ns) << node->name;
        for (xmlAttr* attr = node->properties; attr != nullptr; attr = attr->next)
            EXPECT_EQ(nullptr, attr->ns) << attr->name;
    }
    EXPECT_EQ(1u, evaluate(document, "//div").size());
    EXPECT_EQ(1u, evaluate(document, "//svg/a").size());
    EXPECT_EQ(1u, evaluate(document, "//math/mi").size());
    ASSERT_NE(nullptr, document.root());
    EXPECT_STREQ("html", reinterpret_cast<const char*>(document.root()->name));
}

TEST(HtmlDocument, BytesThatAreNotUtf8ReadAsReplacementCharacters) {
    const std::string replacement = "\xEF\xBF\xBD";
    const struct {
        std::string html, expected;
    } cases[] = {
        {"<p>a\xFFz</p>", "a" + replacement + "z"},
        {"<p>\xC3(</p>", replacement + "("},  // cut two-byte sequence
        {"<p>\xE4\xB8</p>", replacement},     // cut three-byte sequence
        {"<p>\xED\xA0\x80</p>", replacement + replacement + replacement},  // a surrogate
        {"<p>\xC0\xAF</p>", replacement + replacement},                    // overlong '/'
        {std::string("<p>a\0b</p>", 10), "ab"},                            // NUL left out
        {"<p>\xE4\xB8\x80</p>", "\xE4\xB8\x80"},                           // valid text untouched
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, texts(c.html, "//p")) << c.html;
    HtmlDocument empty("");
    EXPECT_EQ(1u, evaluate(empty, "/html/body").size());
}

TEST(HtmlDocument, LargeAndDeepPagesParse) {
    std::string index = "<dl id='list'>";
    for (int i = 0; i < 5000; ++i)
        index += "<dd><a href='/b/" + std::to_string(i) + ".html'>第" + std::to_string(i) +
                 "章</a></dd>";
    index += "</dl>";
    while (index.size() < 2 * 1024 * 1024) index += "<p>filler text &amp; more filler</p>";
    HtmlDocument large(index);
    EXPECT_EQ(5000u, evaluate(large, "//dl/dd/a").size());
    EXPECT_EQ("第4999章", elementText(evaluate(large, "//dd[5000]/a").at(0)));

    // Deep nesting is taken as far as any site goes (the walks over the
    // tree need no stack for it); what lies past that is left out, since
    // the parser's time grows with the square of the depth.
    std::string deep;
    for (int i = 0; i < 9000; ++i) deep += "<div>";
    deep += "bottom";
    HtmlDocument nested(deep);
    EXPECT_EQ("bottom", elementText(nested.root()));
    EXPECT_EQ("bottom", elementToText(nested.root()));
    EXPECT_NE(std::string::npos, outerHtml(nested.root()).find("<div>bottom</div>"));

    std::string hostile;
    for (int i = 0; i < 200000; ++i) hostile += "<div><span>";
    hostile += "bottom";
    HtmlDocument cut(hostile);
    EXPECT_EQ("", elementText(cut.root()));
    size_t kept = evaluate(cut, "//span").size();
    EXPECT_GT(kept, 4000u);
    EXPECT_LE(kept, 5000u);
}

TEST(ElementText, NormalisesWhitespaceAndSeparatesBlocks) {
    const TextCase cases[] = {
        {"<div id=t>  a \n\t b&nbsp;&nbsp;c  </div>", "a b c"},
        {"<div id=t><p>one</p><p>two</p></div>", "one two"},
        {"<div id=t>a<br>b<br/>c</div>", "a b c"},
        {"<div id=t>x<span>y</span><b>z</b></div>", "xyz"},
        {"<div id=t>head<div>inner</div>tail</div>", "head inner tail"},
        {"<div id=t>a <script>var x = 1;</script><style>p {}</style>b</div>", "a b"},
        {"<div id=t>a&#8203;b</div>", "ab"},  // a zero-width space shows nothing
        {"<pre id=t>  keep   this\n</pre>", "keep   this"},
        {"<div id=t><!-- note --></div>", ""},
    };
    for (const auto& c : cases) {
        HtmlDocument document(c.html);
        EXPECT_EQ(c.expected, elementText(target(document))) << c.html;
    }
}

TEST(ElementText, OwnTextTakesOnlyTheElementsTextNodes) {
    const TextCase cases[] = {
        {"<div id=t>own <b>bold</b> text<br>more</div>", "own text more"},
        {"<p id=t>  a  <span>x</span>  b  </p>", "a b"},
        {"<p id=t><span>only child text</span></p>", ""},
        {"<script id=t>code()</script>", ""},
    };
    for (const auto& c : cases) {
        HtmlDocument document(c.html);
        EXPECT_EQ(c.expected, elementOwnText(target(document))) << c.html;
    }
}

TEST(ElementText, TextNodesAreTrimmedAndEmptyOnesLeftOut) {
    HtmlDocument document(
        "<div id=t>\xE3\x80\x80\xE3\x80\x80"
        "first<br>&nbsp;second <b>x</b>\n  <br>third </div>");
    EXPECT_EQ((std::vector<std::string>{"first", "second", "third"}),
              elementTextNodes(target(document)));
}

TEST(ElementMarkup, SerialisesAsHtml) {
    const struct {
        std::string html, outer, inner;
    } cases[] = {
        {"<div id=t title='a\"b&amp;<'>x &lt; y<br><img src=i.png><!--c--></div>",
         "<div id=\"t\" title=\"a&quot;b&amp;&lt;\">x &lt; y<br><img src=\"i.png\"><!--c--></div>",
         "x &lt; y<br><img src=\"i.png\"><!--c-->"},
        {"<div id=t><script>if (a < b && c) go();</script></div>",
         "<div id=\"t\"><script>if (a < b && c) go();</script></div>",
         "<script>if (a < b && c) go();</script>"},
        {"<P ID=t CLASS=x>a<I>b</I></P>", "<p id=\"t\" class=\"x\">a<i>b</i></p>", "a<i>b</i>"},
    };
    for (const auto& c : cases) {
        HtmlDocument document(c.html);
        EXPECT_EQ(c.outer, outerHtml(target(document))) << c.html;
        EXPECT_EQ(c.inner, innerHtml(target(document))) << c.html;
    }
}

TEST(ElementMarkup, AttributesAndChildren) {
    HtmlDocument document("<a id=t HREF='/x' Data-Empty>1<b>2</b> <i>3</i></a>");
    xmlNode* a = target(document);
    EXPECT_EQ("/x", attributeValue(a, "href"));
    EXPECT_EQ("/x", attributeValue(a, "HREF"));
    EXPECT_TRUE(hasAttribute(a, "data-empty"));
    EXPECT_EQ("", attributeValue(a, "data-empty"));
    EXPECT_FALSE(hasAttribute(a, "title"));
    std::vector<std::string> names;
    for (xmlNode* child : elementChildren(a))
        names.push_back(reinterpret_cast<const char*>(child->name));
    EXPECT_EQ((std::vector<std::string>{"b", "i"}), names);
}

TEST(ChapterText, LinesFromMarkupAndFromPlainText) {
    const TextCase cases[] = {
        {"<p>第一段</p><p>第二段</p>", "第一段\n第二段"},
        {"a<br>b<br/>c<BR />d<br><br>e", "a\nb\nc\nd\ne"},
        {"line1\nline2\r\n\nline3", "line1\nline2\nline3"},
        {"<div><div>a</div>b<div>c</div></div>", "a\nb\nc"},
        {"<p>a<span>b</span>c</p>", "abc"},
        {"<ul><li>1</li><li>2</li></ul><h2>t</h2>", "1\n2\nt"},
        {"<script>x()</script><style>p{}</style>text<noscript>n</noscript><!--c-->"
         "<template>t</template>",
         "text"},
        {"&nbsp;&nbsp;\xE3\x80\x80\xE3\x80\x80indented&nbsp;\n\xE3\x80\x80next", "indented\nnext"},
        {"a&nbsp;b", "a b"},
        {"Tom &amp; Jerry &lt;3 &quot;q&quot; &hellip;", "Tom & Jerry <3 \"q\" \xE2\x80\xA6"},
        {"<html><head><title>T</title></head><body><h1>Title</h1><p>x</p></body></html>",
         "Title\nx"},
        {"  \n \xE3\x80\x80 \n", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, htmlToText(c.html)) << c.html;
}

TEST(ChapterText, FromOneElement) {
    HtmlDocument document("<p>before</p><div id=t><p>x</p>y<br>z</div><p>after</p>");
    EXPECT_EQ("x\ny\nz", elementToText(target(document)));
}
