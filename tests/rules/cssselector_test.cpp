#include "rules/cssselector.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libxml/tree.h>

#include "rules/htmldocument.h"

namespace {

const char Page[] = R"(<!DOCTYPE html>
<html><head><title>Book</title>
<meta id="m" property="og:novel:author" content="Wu Cheng'en"></head>
<body>
<div id="main" class="Box wide">
  <h1 id="title">Journey</h1>
  <ul id="list">
    <li id="l1" class="item first"><a id="a1" href="/c/1.html">Chapter 1</a></li>
    <li id="l2" class="item"><a id="a2" href="/c/2.html" data-x="1">Chapter 2</a></li>
    <li id="l3" class="item"><a id="a3" href="https://other.example/c/3.HTM">第三章 NEXT page</a></li>
    <li id="l4" class="item last"></li>
  </ul>
  <p id="p1">Intro <b id="b1">bold</b> tail</p>
  <p id="p2">  </p>
  <span id="s1">x</span><span id="s2">y</span>
</div>
<div id="side"><p id="p3">Side&nbsp;note</p></div>
</body></html>)";

// The ids of the elements (the tag name for one without), space-separated.
std::string ids(const std::vector<xmlNode*>& elements) {
    std::string joined;
    for (xmlNode* element : elements) {
        if (!joined.empty()) joined += ' ';
        joined += hasAttribute(element, "id") ? attributeValue(element, "id")
                                              : reinterpret_cast<const char*>(element->name);
    }
    return joined;
}

std::string selectIds(const std::string& selector, xmlNode* root) {
    return ids(CssSelector(selector).select(root));
}

xmlNode* byId(xmlNode* root, const std::string& id) {
    std::vector<xmlNode*> found = CssSelector("#" + id).select(root);
    return found.empty() ? nullptr : found.front();
}

struct Case {
    std::string selector, expected;
};

}  // namespace

TEST(CssSelector, SelectsWhatJsoupSelects) {
    HtmlDocument document(Page);
    const Case cases[] = {
        // Tags, ids, classes, compounds, case.
        {"li", "l1 l2 l3 l4"},
        {"LI.ITEM", "l1 l2 l3 l4"},
        {"div.box.wide#main", "main"},
        {"*.last", "l4"},
        {"#Main", ""},  // ids compare with case
        // Combinators.
        {"#main a", "a1 a2 a3"},
        {"body div p", "p1 p2 p3"},
        {"div div p", ""},
        {"#list > li.first > a", "a1"},
        {"div > a", ""},
        {"h1 + ul", "list"},
        {"h1 ~ p", "p1 p2"},
        {"#title ~ span", "s1 s2"},
        {"#s1+*", "s2"},
        // Groups: document order, each once.
        {"li, h1, #side", "title l1 l2 l3 l4 side"},
        {"#l2 a, a[data-x]", "a2"},
        {"div p, div > p", "p1 p2 p3"},
        // Attributes: case-insensitive values, quoted or not.
        {"[data-x]", "a2"},
        {"[^DATA-]", "a2"},
        {"a[href=/c/1.html]", "a1"},
        {"a[href=\"/c/2.html\"]", "a2"},
        {"a[href=' /C/2.HTML ']", "a2"},
        {"a[href!=/c/1.html]", "a2 a3"},
        {"ul a[href^=/c/]", "a1 a2"},
        {"[href$=.HTML]", "a1 a2"},
        {"a[href*=OTHER]", "a3"},
        {"meta[property=og:novel:author]", "m"},
        {"meta[content=wu cheng'en]", "m"},
        // ~= is a regular expression found anywhere, not a word match.
        {"li[class~=ite]", "l1 l2 l3 l4"},
        {"a[href~=\\d\\.html$]", "a1 a2"},
        {"a[href~=(?i)\\.htm]", "a1 a2 a3"},
        {"a[href~=[0-9]{1}\\.HTM]", "a3"},
        // Structural pseudo-classes.
        {"li:nth-child(2n+1)", "l1 l3"},
        {"li:nth-child(odd)", "l1 l3"},
        {"li:nth-child(even)", "l2 l4"},
        {"li:nth-child(-n+2)", "l1 l2"},
        {"li:nth-child(3)", "l3"},
        {"li:nth-last-child(1)", "l4"},
        {"span:nth-of-type(2)", "s2"},
        {"#main > :nth-last-of-type(2)", "p1 s1"},
        {"li:first-child, li:last-child", "l1 l4"},
        {"p:first-of-type", "p1 p3"},
        {"span:last-of-type", "s2"},
        {":only-child", "a1 a2 a3 b1 p3"},
        {"#main > :only-of-type", "title list"},
        {"li:empty, p:empty", "l4 p2"},
        {":root", "html"},
        // JSoup's index pseudo-classes: the index among element siblings.
        {"li:eq(1)", "l2"},
        {"li:lt(2)", "l1 l2"},
        {"li:gt(2)", "l4"},
        {"#main > :eq(0)", "title"},
        // Text: contains without regard to case, on normalised text.
        {"p:contains(SIDE NOTE)", "p3"},
        {"div:contains(side note)", "side"},
        {"p:contains('intro bold')", "p1"},
        {"p:containsOwn(intro tail)", "p1"},
        {"p:containsOwn(bold)", ""},
        {"a:matches(Chapter \\d)", "a1 a2"},
        {"a:matches(^第\\S+章)", "a3"},
        {"a:matchesOwn((?i)next)", "a3"},
        {"p:matches(^Intro bold tail$)", "p1"},
        // Logic.
        {"li:has(a[data-x])", "l2"},
        {"div:has(> p)", "main side"},
        {"ul:has(li.last)", "list"},
        {"li:not(.first):not(:empty)", "l2 l3"},
        {"p:not(#main p)", "p3"},
        {"li:is(#l1, #l4)", "l1 l4"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, selectIds(c.selector, document.root())) << c.selector;
}

TEST(CssSelector, SearchesFromTheRootItsIncluded) {
    HtmlDocument document(Page);
    xmlNode* main = byId(document.root(), "main");
    ASSERT_NE(nullptr, main);
    const Case cases[] = {
        {"div", "main"},                  // the root itself
        {"div p", "p1 p2"},               // the root as an ancestor
        {"> h1, > span", "title s1 s2"},  // children of the root
        {":root", "main"},
        {"div ~ div, div + div", ""},  // the root's siblings lie outside
        {"body p", ""},                // nothing above the root
    };
    for (const auto& c : cases) EXPECT_EQ(c.expected, selectIds(c.selector, main)) << c.selector;

    const CssSelector item("ul > li.item");
    EXPECT_TRUE(item.matches(byId(main, "l3"), document.root()));
    EXPECT_FALSE(item.matches(byId(main, "a3"), document.root()));
    EXPECT_FALSE(CssSelector("ul li").matches(byId(main, "l3"), byId(main, "l3")));
    EXPECT_EQ("html", selectIds(":root", reinterpret_cast<xmlNode*>(document.doc())));
}

TEST(CssSelector, ChainsWithMixedCombinatorsTryEveryAncestor) {
    HtmlDocument document(
        "<section><div id=o><div id=i><p id=q>x</p></div></div></section>"
        "<div id=z><p id=r>y</p></div>");
    const Case cases[] = {
        {"section > div p", "q"},  // the nearest div fails, the one above it fits
        {"section > div > div > p", "q"}, {"section div div p", "q"},
        {"section ~ div p", "r"},         {"div:not(section > div) > p", "q r"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expected, selectIds(c.selector, document.root())) << c.selector;
}

TEST(CssSelector, RejectsWhatIsNotASelector) {
    const std::string cases[] = {
        "",
        "   ",
        "div,",
        ",div",
        "div >",
        "div > > p",
        "div)",
        "div @",
        "#",
        ".",
        "div[",
        "div[href",
        "[=x]",
        "[a b]",
        "a[href^=]",
        "a[href*='']",
        "a:foo",
        ":",
        "a:not()",
        "a:not(p",
        "a:has",
        "a:first-child(1)",
        "a:eq(x)",
        "a:eq(-1)",
        "li:nth-child(2x)",
        "li:nth-child(n+)",
        "a:contains()",
        "a:contains(  )",
        "a:matches([)",
        "a[href~=(]",
        "a:not(p q >)",
        "div\\",
    };
    for (const auto& selector : cases) {
        EXPECT_THROW(CssSelector{selector}, CssSelectorError) << selector;
    }
    try {
        CssSelector bad("div > :bogus");
        FAIL() << "parsed";
    } catch (const CssSelectorError& error) {
        EXPECT_NE(std::string::npos, std::string(error.what()).find(":bogus")) << error.what();
    }
}

TEST(CssSelector, HostileSelectorsFailOrFinishQuickly) {
    HtmlDocument document(Page);
    auto nested = [](int depth) {
        std::string selector;
        for (int i = 0; i < depth; ++i) selector += ":not(";
        selector += "p";
        for (int i = 0; i < depth; ++i) selector += ")";
        return "p" + selector;
    };
    EXPECT_EQ("p1 p2 p3", selectIds(nested(30), document.root()));
    EXPECT_THROW(CssSelector{nested(40)}, CssSelectorError);
    EXPECT_THROW(CssSelector{nested(100000)}, CssSelectorError);

    std::string chain;
    for (int i = 0; i < 1000; ++i) chain += "div ";
    EXPECT_THROW(CssSelector{chain + "p"}, CssSelectorError);

    std::string group = "p";
    for (int i = 0; i < 10000; ++i) group += ",li";
    EXPECT_EQ("l1 l2 l3 l4 p1 p2 p3", selectIds(group, document.root()));

    // A regular expression too costly for Boost finds nothing.
    HtmlDocument costly("<p id=t>" + std::string(5000, 'a') + "c</p><p id=u>ab</p>");
    EXPECT_EQ("u", selectIds("p:matches((a|aa)+b)", costly.root()));
}

TEST(CssSelector, LongSiblingRunsAndDeepNesting) {
    std::string index = "<dl id=list>";
    for (int i = 0; i < 20000; ++i) index += "<dd><a href='/" + std::to_string(i) + "'>c</a></dd>";
    index += "</dl>";
    HtmlDocument large(index);
    EXPECT_EQ(19999u, CssSelector("dd ~ dd > a").select(large.root()).size());
    EXPECT_EQ(2u, CssSelector("dd:nth-last-child(-n+2) a").select(large.root()).size());
    EXPECT_EQ(1u, CssSelector("dd:eq(19999)").select(large.root()).size());

    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "<div><span>";
    HtmlDocument nested(deep);
    EXPECT_EQ(4999u, CssSelector("div span div span").select(nested.root()).size());
    EXPECT_EQ(5000u, CssSelector("div:has(span)").select(nested.root()).size());
}
