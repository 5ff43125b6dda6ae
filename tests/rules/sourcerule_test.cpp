// The rule language of book sources, as tables: rule and page in, values out.
#include "rules/sourcerule.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const char* const Page = R"(<html><head>
<meta property="og:novel:book_name" content="圣墟">
<meta property="og:novel:author" content="辰东">
<title>圣墟</title></head><body>
<div id="info" data-bid="k1"><h1>圣墟</h1><p>作者：辰东</p><p class="intro">简介<br>第二行</p></div>
<table class="grid"><tr><th>书名</th><th>作者</th></tr>
<tr><td><a href="/b/1/">书一</a></td><td>甲</td></tr>
<tr><td><a href="/b/2/">书二</a></td><td>乙</td></tr>
<tr><td><a href="/b/3/">书三</a></td><td>丙</td></tr></table>
<div id="list"><dl><dt>最新</dt><dd><a href="5.html">第五章</a></dd><dt>正文</dt>
<dd><a href="1.html">第一章</a></dd><dd><a href="2.html">第二章</a></dd><dd><a href="3.html">第三章</a></dd></dl></div>
<div id="content">&nbsp;&nbsp;第一段<br><br>&nbsp;&nbsp;第二段<script>ad()</script></div>
<a href="/p2.html">下一页</a>
</body></html>)";

const char* const Json = R"({"code":0,"data":{"books":[
{"id":10001,"name":"书一","author":"甲","tags":["玄幻","连载"],"words":12.5,"intro":null},
{"id":10002,"name":"书二","author":"乙","tags":[],"words":3}]}})";

struct TextCase {
    const char* rule;
    const char* expected;  // the values joined by line feeds
};

// The default syntax, @css:, XPath, replacement and joins on an HTML page.
const TextCase HtmlCases[] = {
    {"class.grid@tag.tr!0@tag.td.0@text", "书一\n书二\n书三"},
    {"tag.tr.1@tag.a@href", "/b/1/"},
    {"tag.tr.1:3@tag.td.1@text", "甲\n丙"},
    {"tag.tr!0:-1@tag.td.1@text", "甲\n乙"},
    {"tag.tr[1:2]@tag.td.0@text", "书一\n书二"},
    {"tag.tr[-1]@tag.td.1@text", "丙"},
    {"tag.tr[-1:1]@tag.td.1@text", "丙\n乙\n甲"},
    {"tag.tr[!0,2]@tag.td.1@text", "甲\n丙"},
    {"tag.tr[1:3:2]@tag.td.1@text", "甲\n丙"},
    {"[property=og:novel:author]@content", "辰东"},
    {"[property=\"og:novel:book_name\"]@content", "圣墟"},
    {"id.info@tag.p.0@text##作者：", "辰东"},
    {"id.info@tag.p.-1@textNodes", "简介\n第二行"},
    {"id.info@tag.p.1@ownText", "简介 第二行"},
    {"id.info@.0@text", "圣墟"},
    {"id.info@[1]@text", "作者：辰东"},
    {"id.info@children[1]@text", "作者：辰东"},
    {"id.info@data-bid", "k1"},
    {"text.下一页@href", "/p2.html"},
    {"class.intro@text", "简介 第二行"},
    // The index picks among what one element gave: the first cell of each row.
    {"tag.tr@tag.td.0@text", "书一\n书二\n书三"},
    {"tag.td.0@text", "书一"},
    {"class.grid@tag.td.0@tag.a@text&&id.info@tag.h1@text", "书一\n圣墟"},
    {"class.nothing@text||id.info@tag.h1@text||tag.title@text", "圣墟"},
    {"@css:tr td:eq(0) a@text%%@css:tr td:eq(1)@text", "书一\n甲\n书二\n乙\n书三\n丙"},
    {"@css:#list dd > a@href", "5.html\n1.html\n2.html\n3.html"},
    {"@css:[property~=auth|name]@content", "圣墟\n辰东"},
    {"@css:dt:contains(正文) ~ dd a@text", "第一章\n第二章\n第三章"},
    {"//*[@id=\"list\"]//dt[2]/following-sibling::dd/a/text()", "第一章\n第二章\n第三章"},
    {"//table/tbody/tr[2]/td[1]/a/@href", "/b/1/"},
    {"@XPath://meta[@property='og:novel:author']/@content", "辰东"},
    {"//div[@id='info']/h1/text()##圣##神", "神墟"},
    {"@XPath:count(//dd)", "4"},
    {"tag.h1@text##圣(.)##$1圣", "墟圣"},
    // The help's "###" example: the first match alone, replaced.
    {"##:author\"[^\"]+\"([^\"]*)##$1###", "辰东"},
    {"##没有这个##$1###", ""},
    {"tag.td@text##[甲乙丙]", "书一\n\n书二\n\n书三\n"},
    // Templates of rules with markers.
    {"/book/{{@@id.info@data-bid}}/{{//h1/text()}}.html", "/book/k1/圣墟.html"},
    {"{{@css:h1@text}}（{{@@tag.p.0@text##作者：}}）", "圣墟（辰东）"},
};

// JSONPath, with and without its marker, on a JSON page.
const TextCase JsonCases[] = {
    {"$.data.books[*].name", "书一\n书二"},
    {"$..author", "甲\n乙"},
    {"@json:$.data.books[1].name", "书二"},
    {"data.books[0].id", "10001"},
    {"$.data.books[0].tags", "玄幻\n连载"},
    {"$.data.books[0].words", "12.5"},
    {"$.data.books[0].intro", ""},
    {"$.data.books[?(@.id == 10002)].name", "书二"},
    {"$.data.books[0].name&&$.data.books[0].author", "书一\n甲"},
    {"$.nothing||$.data.books[1].author", "乙"},
    {"/api/book/{{$.data.books[0].id}}?w={{$.data.books[0].words}}字", "/api/book/10001?w=12.5字"},
    {"{$.data.books[1].id}", "10002"},
};

std::string text(const char* rule, const char* page) {
    RuleScope scope;
    return SourceRule(rule).string(RuleValue::text(page), scope);
}

}  // namespace

TEST(SourceRule, ReadsHtmlPages) {
    for (const TextCase& c : HtmlCases) EXPECT_EQ(c.expected, text(c.rule, Page)) << c.rule;
}

TEST(SourceRule, ReadsJsonPages) {
    for (const TextCase& c : JsonCases) EXPECT_EQ(c.expected, text(c.rule, Json)) << c.rule;
}

TEST(SourceRule, ListRulesGiveItemsThatFieldRulesRead) {
    struct ListCase {
        const char* list;
        const char* field;
        const char* page;
        const char* expected;
    };
    const ListCase cases[] = {
        {"class.grid@tag.tr!0", "tag.td.0@text", Page, "书一|书二|书三"},
        {"-class.grid@tag.tr!0", "tag.td.1@text", Page, "丙|乙|甲"},
        {"@css:#list dd", "a@href", Page, "5.html|1.html|2.html|3.html"},
        {"//div[@id='list']//dd[position()>1]/a", "text", Page, "第一章|第二章|第三章"},
        {"id.list@tag.dt.1@tag.a||id.list@tag.dd", "tag.a@text", Page,
         "第五章|第一章|第二章|第三章"},
        {":href=\"(\\d)\\.html\">([^<]+)</a>", "$2-$1", Page, "第五章-5|第一章-1|第二章-2|第三章-3"},
        {"$.data.books[*]", "name", Json, "书一|书二"},
        {"$.data.books", "$.author", Json, "甲|乙"},
        {"-$.data.books[*]", "{{$.id}}", Json, "10002|10001"},
    };
    for (const ListCase& c : cases) {
        RuleScope scope;
        std::string got;
        SourceRule field(c.field);
        for (const RuleValue& item : SourceRule(c.list, true).list(RuleValue::text(c.page), scope))
            got += (got.empty() ? "" : "|") + field.string(item, scope);
        EXPECT_EQ(c.expected, got) << c.list << " then " << c.field;
    }
}

TEST(SourceRule, PutStoresAndGetReads) {
    RuleScope scope;
    RuleValue page = RuleValue::text(Page);
    EXPECT_EQ("圣墟", SourceRule("@put:{bid:\"id.info@data-bid\", n:'//h1/text()'}id.info@tag.h1@text")
                          .string(page, scope));
    EXPECT_EQ("k1", scope.variables["bid"]);
    EXPECT_EQ("/toc/k1.html?n=圣墟", SourceRule("/toc/@get:{bid}.html?n=@get:{n}").string(page, scope));
    RuleScope json;
    SourceRule("$.data.books[0].name@put:{'code':$.code}").string(RuleValue::text(Json), json);
    EXPECT_EQ("0", json.variables["code"]) << "a JSONPath needs no quotes";
}

TEST(SourceRule, TemplatesKnowKeyPageAndBaseUrl) {
    RuleScope scope;
    scope.key = "%E6%96%97";
    scope.page = 3;
    scope.baseUrl = "http://a.test/x";
    EXPECT_EQ("/s?q=%E6%96%97&p=3&o=40&b=http://a.test/x",
              SourceRule("/s?q={{key}}&p={{page}}&o={{(page-1)*20}}&b={{baseUrl}}")
                  .string(RuleValue(), scope));
    EXPECT_EQ("2", SourceRule("{{ page - 1 }}").string(RuleValue(), scope));
}

TEST(SourceRule, ChapterTextRulesKeepTheMarkup) {
    RuleScope scope;
    std::string html = SourceRule("id.content@html").string(RuleValue::text(Page), scope);
    EXPECT_NE(std::string::npos, html.find("<br>")) << html;
    EXPECT_EQ(std::string::npos, html.find("ad()")) << "scripts are left out: " << html;
    EXPECT_EQ("推荐", SourceRule("##.*更新快！##推荐").replaceIn("本站更新快！")) << "replaceRegex";
}

TEST(SourceRule, ScriptsNeedAnEngineThatIsNotThere) {
    RuleScope scope;
    for (const char* rule : {"{{java.base64Decode(key)}}", "tag.h1@text@js:result+1",
                             "tag.h1@text<js>result</js>"})
        EXPECT_THROW(SourceRule(rule).string(RuleValue::text(Page), scope), ScriptNeeded) << rule;
    for (const char* rule : {"{{key}}", "{{(page-1)*20}}", "{{$.a}}", "{{@@tag.a@href}}",
                             "{{baseUrl}}", "a@href"})
        EXPECT_FALSE(SourceRule::needsScript(rule)) << rule;
    for (const char* rule : {"{{page - 1 == 0 ? '': page}}", "@js:1", "<js>1</js>",
                             "{{java.encodeURI(key)}}", "{{cookie.get('a')}}"})
        EXPECT_TRUE(SourceRule::needsScript(rule)) << rule;
}

TEST(SourceRule, RulesThatDoNotParseAreRefused) {
    const char* bad[] = {"@css:div[", "//div[", "$.a[", "##(", "@put:{a:", "{{@@tag.a@href",
                         "/toc/@get:{bid.html",
                         "tag.p[1:2:0]@text"};
    for (const char* rule : bad) EXPECT_THROW(SourceRule{rule}, RuleError) << rule;
    EXPECT_THROW(SourceRule(":(", true), RuleError);
    std::string nested = "x";
    for (int i = 0; i < 40; ++i) nested = "{{@@" + nested + "}}";
    EXPECT_THROW(SourceRule{nested}, RuleError) << "nesting is bounded";
}

TEST(SourceRule, ARunawayRegularExpressionEndsItsRuleOnly) {
    RuleScope scope;
    RuleValue page = RuleValue::text("<p>" + std::string(40, 'a') + "</p>");
    EXPECT_EQ("", SourceRule("tag.p@text##(a*)*b").string(page, scope));
    EXPECT_TRUE(SourceRule(":(a*)*b", true).list(page, scope).empty());
}
