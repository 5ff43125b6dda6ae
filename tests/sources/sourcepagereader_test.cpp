// How a book source's rules read its pages: charsets, volume rows, links.
#include "sources/sourcepagereader.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sources/booksource.h"
#include "text/gbk.h"

namespace {

std::shared_ptr<const BookSource> sourceWith(const nlohmann::json& rules) {
    nlohmann::json object = {{"bookSourceName", "测试"}, {"bookSourceUrl", "http://a.test"}};
    object.update(rules);
    auto source = std::make_shared<const BookSource>(object);
    EXPECT_TRUE(source->usable()) << source->reason();
    return source;
}

}  // namespace

TEST(SourcePage, TheCharsetComesFromTheOptionThenTheHeaderThenTheMeta) {
    const std::string gbk = utf8ToGbkString("中文");
    const std::string metaGbk = "<meta charset=\"gbk\">" + gbk;
    const std::string metaOld =
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=GB2312\" />" + gbk;
    struct Case {
        std::string bytes, option, contentType, expected;
    };
    const Case cases[] = {
        {gbk, "gbk", "text/html; charset=utf-8", "中文"},
        {gbk, "", "text/html; charset=GBK", "中文"},
        {metaGbk, "", "text/html", "<meta charset=\"gbk\">中文"},
        {metaOld, "", "", metaOld.substr(0, metaOld.size() - gbk.size()) + "中文"},
        {"\xEF\xBB\xBF中文", "", "", "中文"},
        {"中文", "", "application/json", "中文"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, decodeSourcePage(c.bytes, c.option, c.contentType))
            << c.option << " | " << c.contentType;
}

TEST(SourcePage, VolumeRowsAndRowsWithoutNameOrLinkAreNoChapters) {
    auto source = sourceWith({{"ruleToc",
                               {{"chapterList", "id.list@tag.li"},
                                {"chapterName", "text"},
                                {"chapterUrl", "tag.a@href"},
                                {"isVolume", "class.vol@text"}}}});
    SourcePage page{
        "<ul id=list><li><span class=vol>第一卷</span></li><li><a href='1.html'>第一章</a></li>"
        "<li><a>没有链接</a></li><li><a href='javascript:void(0)'>脚本</a></li>"
        "<li><a href='../2.html'> 第二章\n 再见 </a></li></ul>",
        "http://a.test/book/1/"};
    RuleScope scope;
    SourceTocPage toc = SourcePageReader(source).readTocPage(page, scope);
    ASSERT_EQ(2u, toc.chapters.size());
    EXPECT_EQ("第一章", toc.chapters[0].title);
    EXPECT_EQ("http://a.test/book/1/1.html", toc.chapters[0].link);
    EXPECT_EQ("第二章 再见", toc.chapters[1].title) << "a title is one line";
    EXPECT_EQ("http://a.test/book/2.html", toc.chapters[1].link);
}

TEST(SourcePage, LinksKeepTheirOptions) {
    auto source = sourceWith(
        {{"ruleToc",
          {{"chapterList", "$.list[*]"},
           {"chapterName", "$.t"},
           {"chapterUrl", "/read,{\"method\":\"POST\",\"body\":\"id={{$.id}}&n=中\"}"}}}});
    SourcePage page{R"({"list":[{"t":"一","id":7}]})", "https://api.a.test/toc?b=1"};
    RuleScope scope;
    SourceTocPage toc = SourcePageReader(source).readTocPage(page, scope);
    ASSERT_EQ(1u, toc.chapters.size());
    EXPECT_EQ("https://api.a.test/read,{\"body\":\"id=7&n=\\u4e2d\",\"method\":\"POST\"}",
              toc.chapters[0].link)
        << "kept as ASCII, read back as the same request";
}

TEST(SourcePage, ABookPageWithoutAListIsReadAsItsOneHit) {
    auto source = sourceWith({{"ruleSearch", {{"bookList", "class.hit"}, {"name", "text"}}},
                              {"ruleBookInfo", {{"name", "tag.h1@text"}}}});
    SourcePage page{"<h1>唯一</h1>", "http://a.test/book/9.html"};
    RuleScope scope;
    auto hits = SourcePageReader(source).readSearchPage(page, scope);
    ASSERT_EQ(1u, hits.size());
    EXPECT_EQ("唯一", hits[0].name);
    EXPECT_EQ("http://a.test/book/9.html", hits[0].bookUrl);
}
