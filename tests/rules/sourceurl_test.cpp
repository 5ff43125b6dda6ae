// Book-source addresses: options, keyword escaping, relative links.
#include "rules/sourceurl.h"

#include <gtest/gtest.h>

#include "rules/sourcerule.h"

namespace {

struct ResolveCase {
    const char* base;
    const char* relative;
    const char* expected;
};

const ResolveCase ResolveCases[] = {
    {"http://a.test/book/1/index.html", "2.html", "http://a.test/book/1/2.html"},
    {"http://a.test/book/1/index.html", "/x?y=1", "http://a.test/x?y=1"},
    {"http://a.test/book/1/", "../2/", "http://a.test/book/2/"},
    {"https://a.test/b", "//c.test/d", "https://c.test/d"},
    {"http://a.test/b", "https://c.test/d", "https://c.test/d"},
    {"http://www.shengxuxu.net#🎃", "/search.html", "http://www.shengxuxu.net/search.html"},
    {"http://a.test/", "/书/第一章.html", "http://a.test/%E4%B9%A6/%E7%AC%AC%E4%B8%80%E7%AB%A0.html"},
    {"http://a.test/", "/a b", "http://a.test/a%20b"},
    // Only web addresses come out.
    {"http://a.test/", "javascript:void(0)", ""},
    {"http://a.test/", "file:///etc/passwd", ""},
    {"", "relative.html", ""},
    {"http://a.test/", "", ""},
};

}  // namespace

TEST(SourceUrl, RelativeAddressesResolveAsABrowserWould) {
    for (const ResolveCase& c : ResolveCases)
        EXPECT_EQ(c.expected, resolveUrl(c.base, c.relative)) << c.base << " + " << c.relative;
}

TEST(SourceUrl, OptionsAreReadLeniently) {
    SourceUrl post("https://www.x.test/search,{\n'method': 'post'; body => 'k={{key}}&a=%CB%D1';"
                   " charset: gbk, headers: {Referer: 'http://r.test/'}}");
    EXPECT_EQ("https://www.x.test/search", post.url());
    EXPECT_EQ("POST", post.method());
    EXPECT_EQ("k={{key}}&a=%CB%D1", post.body());
    EXPECT_TRUE(post.isGbk());
    HttpRequest request = post.request("", {{"User-Agent", "app"}, {"referer", "old"}});
    EXPECT_EQ("https://www.x.test/search", request.url);
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"User-Agent", "app"},
                                                                {"Referer", "http://r.test/"}}),
              request.headers)
        << "the address's own header wins over the source's";

    SourceUrl plain("/book/1/,x");
    EXPECT_EQ("/book/1/,x", plain.url()) << "a comma without options is part of the address";
    EXPECT_EQ("GET", plain.method());
    EXPECT_TRUE(SourceUrl("/c,{\"webView\":true}").wantsWebView());
    EXPECT_THROW(SourceUrl("/c,{\"method\":"), RuleError);
}

TEST(SourceUrl, TheKeywordIsEscapedInTheAddressesCharset) {
    EXPECT_EQ("%E6%96%97%E7%BD%97%20a", SourceUrl("/s").escapeKeyword("斗罗 a"));
    EXPECT_EQ("%B6%B7%C2%DE", SourceUrl("/s,{\"charset\":\"gbk\"}").escapeKeyword("斗罗"));
    EXPECT_EQ("%B6%B7%C2%DE", SourceUrl("/s,{\"charset\":\"GB2312\"}").escapeKeyword("斗罗"));
}

TEST(SourceUrl, HeadersComeFromALenientObject) {
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"type", "app"}}),
              parseSourceHeaders("{\"type\"=\"app\"}"));
    EXPECT_TRUE(parseSourceHeaders("  ").empty());
    EXPECT_THROW(parseSourceHeaders("[1]"), RuleError);
}
