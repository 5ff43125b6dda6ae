#include "rules/jsonpath.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using Json = nlohmann::json;
using ::testing::HasSubstr;

namespace {

// A search API's answer as book sources read them. nlohmann::json keeps
// object members sorted by name, which sets the order of '*' and deep scans.
const char* const SearchAnswer = R"({
  "code": 200,
  "msg": "成功",
  "author": "站长推荐",
  "data": {
    "total": 3,
    "list": [
      {"bookId": 101, "书名": "斗破苍穹", "author": "天蚕土豆", "score": 9.1, "site": "QiDian",
       "tags": ["玄幻", "热血"], "latest": {"title": "第一章 陨落", "id": 7}},
      {"bookId": 102, "书名": "凡人修仙传", "author": "忘语", "score": 8.5, "site": "zongheng",
       "tags": ["仙侠"], "latest": null, "vip": true},
      {"bookId": 103, "书名": "诡秘之主", "author": "爱潜水的乌贼", "score": 9.5, "site": "qidian",
       "tags": [], "vip": false, "intro": "蒸汽与机械的浪潮中"}
    ]
  },
  "chapterInfo": {"chapters": [{"name": "序章", "id": 1}, {"name": "第一章", "id": 2}]}
})";

struct SelectCase {
    const char* path;
    const char* expected;  // the selection as a JSON array
};

// The selection as JSON text (compared as text: gtest cannot print a json).
std::string selected(const JsonPath& path, const Json& document) {
    Json values = Json::array();
    for (const Json* value : path.select(document)) values.push_back(*value);
    return values.dump();
}

std::string expectedText(const char* json) { return Json::parse(json).dump(); }

void expectSelections(const std::vector<SelectCase>& cases) {
    const Json document = Json::parse(SearchAnswer);
    for (const SelectCase& c : cases) {
        EXPECT_EQ(selected(JsonPath(c.path), document), expectedText(c.expected)) << c.path;
    }
}

TEST(JsonPathTest, SelectsChildrenIndexesAndSlices) {
    expectSelections({
        {"$.code", "[200]"},
        {"code", "[200]"},  // no '$': read as "$.code"
        {"data.total", "[3]"},
        {"@.code", "[200]"},
        {" $.code \n", "[200]"},
        {"$['msg']", R"(["成功"])"},
        {R"($[ "data" ][ 'total' ])", "[3]"},
        {"$.data.list[0].书名", R"(["斗破苍穹"])"},
        {"$['data']['list'][0]['书名']", R"(["斗破苍穹"])"},
        {"$.data.list[*].书名", R"(["斗破苍穹", "凡人修仙传", "诡秘之主"])"},
        {"$.chapterInfo.chapters.[*].name", R"(["序章", "第一章"])"},
        {"$.data.list[-1].author", R"(["爱潜水的乌贼"])"},
        {"$.data.list[0,2].bookId", "[101, 103]"},
        {"$.data.list[2,-3].bookId", "[103, 101]"},
        {"$.data.list[1:].bookId", "[102, 103]"},
        {"$.data.list[:2].bookId", "[101, 102]"},
        {"$.data.list[-2:].bookId", "[102, 103]"},
        {"$.data.list[0:-2].bookId", "[101]"},
        {"$.data.list[1:99].bookId", "[102, 103]"},
        {"$.chapterInfo.chapters[*]['name','id']", R"(["序章", 1, "第一章", 2])"},
        {"$.data.list[0].*",
         R"(["天蚕土豆", 101, {"id": 7, "title": "第一章 陨落"}, 9.1, "QiDian", ["玄幻", "热血"],
             "斗破苍穹"])"},
    });
}

TEST(JsonPathTest, DeepScanListsANodesMatchesBeforeItsDescendants) {
    expectSelections({
        {"$..author", R"(["站长推荐", "天蚕土豆", "忘语", "爱潜水的乌贼"])"},
        {"..bookId", "[101, 102, 103]"},
        {"$..id", "[1, 2, 7]"},
        {"$..tags[0]", R"(["玄幻", "仙侠"])"},
        {"$.data..[1]",
         R"([{"bookId": 102, "书名": "凡人修仙传", "author": "忘语", "score": 8.5, "site": "zongheng",
              "tags": ["仙侠"], "latest": null, "vip": true}, "热血"])"},
        {"$.chapterInfo..*",
         R"([[{"id": 1, "name": "序章"}, {"id": 2, "name": "第一章"}],
             {"id": 1, "name": "序章"}, {"id": 2, "name": "第一章"}, 1, "序章", 2, "第一章"])"},
        {"$..chapters[?(@.id == 2)].name", R"(["第一章"])"},
        {"$..[?(@.id > 1)]", R"([{"id": 2, "name": "第一章"}, {"id": 7, "title": "第一章 陨落"}])"},
    });
}

TEST(JsonPathTest, FiltersCompareTestAndCombine) {
    expectSelections({
        {"$.data.list[?(@.score > 9)].bookId", "[101, 103]"},
        {"$.data.list[?(@.score >= 9.5)].bookId", "[103]"},
        {"$.data.list[?(@.score < 9)].bookId", "[102]"},
        {"$.data.list[?(@.score <= 9.1)].bookId", "[101, 102]"},
        {"$.data.list[?(@.bookId == 102)].书名", R"(["凡人修仙传"])"},
        {"$.data.list[?(@.author == '忘语')].bookId", "[102]"},
        {R"($.data.list[?(@.author != "忘语")].bookId)", "[101, 103]"},
        {"$.data.list[?(@.author < '忘语')].bookId", "[101]"},  // by UTF-8 bytes
        {"$.data.list[?(@.vip == true)].bookId", "[102]"},
        {"$.data.list[?(@.vip == false)].bookId", "[103]"},
        {"$.data.list[?(@.latest == null)].bookId", "[102]"},
        {"$.data.list[?(@.vip)].bookId", "[102, 103]"},
        {"$.data.list[?(!@.vip)].bookId", "[101]"},
        {"$.data.list[?(@.latest.id)].bookId", "[101]"},
        {"$.data.list[?(@.score > 9 && @.tags[0] == '玄幻')].bookId", "[101]"},
        {"$.data.list[?(@.bookId == 101 || @.vip == false)].bookId", "[101, 103]"},
        {"$.data.list[?((@.bookId == 101 || @.bookId == 102) && !(@.score > 9))].bookId", "[102]"},
        {"$.data.list[?(@.score > $.data.list[1].score)].bookId", "[101, 103]"},
        {"$.data.list[?(@.site == $.data.list[2].site)].bookId", "[103]"},
        {"$.data.list[?(@.书名 =~ /.*修仙.*/)].bookId", "[102]"},
        {"$.data.list[?(@.author =~ /天蚕/)].bookId", "[]"},  // the whole string must match
        {"$.data.list[?(@.site =~ /qidian/)].bookId", "[103]"},
        {"$.data.list[?(@.site =~ /QIDIAN/i)].bookId", "[101, 103]"},
        {"$.data.list[?(@.tags.length() > 1)].bookId", "[101]"},
        {"$.data.list[?(@.tags.length() == 0)].bookId", "[103]"},
        {"$.data[?(@.total == 3)].total", "[3]"},  // a filter on an object tests the object
    });
}

TEST(JsonPathTest, ARegexTooComplexToDecideMatchesNothing) {
    Json document = {{"list", {{{"s", std::string(40, 'a') + "c"}}, {{"s", "ab"}}}}};
    EXPECT_EQ(selected(JsonPath("$.list[?(@.s =~ /(a|aa)*b/)].s"), document), R"(["ab"])");
}

TEST(JsonPathTest, MissingThingsAndMismatchesSelectNothing) {
    expectSelections({
        {"$.nothing", "[]"},
        {"$.data.list[3]", "[]"},
        {"$.data.list[-4]", "[]"},
        {"$.data.list[5:9]", "[]"},
        {"$.code.name", "[]"},
        {"$.code[0]", "[]"},
        {"$.msg[*]", "[]"},
        {"$.data.list.书名", "[]"},  // a name does not reach into an array
        {"$.data.total[?(@.x)]", "[]"},
        {"$.data.list[?(@.nothing == 1)]", "[]"},
        {"$.data.list[?(@.nothing != 1)]", "[]"},
        {"$.data.list[?(@.score == '9.1')]", "[]"},
        {"$.data.list[?(@.author > 5)]", "[]"},
        {"$.data.list[?(@.score =~ /9.*/)]", "[]"},
        {"$.data.list[?(@.tags[*] == '玄幻')]", "[]"},  // several values compare as none
        {"$.data.list.length()", "[]"},                 // a computed length is not in the document
    });
}

TEST(JsonPathTest, LengthGivesSizesAndCounts) {
    const Json document = Json::parse(SearchAnswer);
    struct Case {
        const char* path;
        const char* expected;
    };
    for (const Case& c : std::vector<Case>{
             {"$.data.list.length()", "[3]"},
             {"$.msg.length()", "[2]"},
             {"$.data.list[0].size()", "[7]"},
             {"$..bookId.length()", "[3]"},
             {"$.code.length()", "[]"},
             {"$.data.list[*].bookId", "[101, 102, 103]"},
         }) {
        EXPECT_EQ(Json(JsonPath(c.path).values(document)).dump(), expectedText(c.expected))
            << c.path;
    }
}

TEST(JsonPathTest, ParsesOnceForManyDocuments) {
    const JsonPath path("$.list[?(@.id > 1)].id");
    EXPECT_EQ(selected(path, Json::parse(R"({"list": [{"id": 1}, {"id": 2}]})")), "[2]");
    EXPECT_EQ(selected(path, Json::parse(R"({"list": [{"id": 3}]})")), "[3]");
    EXPECT_EQ(selected(path, Json::parse("[1, 2]")), "[]");
}

TEST(JsonPathTest, TellsDefinitePaths) {
    struct Case {
        const char* path;
        bool definite;
    };
    for (const Case& c : std::vector<Case>{
             {"$.a.b[0]", true},
             {"a['b'][-1]", true},
             {"$", true},
             {"$.a[*]", false},
             {"$.*", false},
             {"$..a", false},
             {"$.a[?(@.b)]", false},
             {"$.a[0:2]", false},
             {"$['a','b']", false},
             {"$.a[0,1]", false},
         }) {
        EXPECT_EQ(JsonPath(c.path).definite(), c.definite) << c.path;
    }
}

TEST(JsonPathTest, RejectsBadSyntaxWithAReason) {
    struct Case {
        const char* path;
        const char* reason;
    };
    for (const Case& c : std::vector<Case>{
             {"", "empty"},
             {"$.a[", "unclosed '['"},
             {"$.a[0 1]", "expected ']'"},
             {"$.a['b]", "unterminated string"},
             {"$.", "name is missing"},
             {"$a", "unexpected 'a'"},
             {"$.a[b]", "expected a quoted name"},
             {"$.a[1:2:3]", "slice steps"},
             {"$.a[99999999999999999999]", "too large"},
             {"$.a.max()", "unsupported function 'max()'"},
             {"$.a.length().b", "length() must end"},
             {"$.a[?(@.b = 1)]", "'=='"},
             {"$.a[?(@.b in ['x'])]", "unsupported filter operator 'in'"},
             {"$.a[?(@.b == )]", "expected '@', '$' or a literal"},
             {"$.a[?(@.b == 1]", "expected ')'"},
             {"$.a[?(@.b =~ /(/)]", "bad regex"},
             {"$.a[?(@.b =~ /x/q)]", "unknown regex flag"},
             {"$.a[?(@.b =~ 'x')]", "/regex/"},
         }) {
        try {
            JsonPath path(c.path);
            ADD_FAILURE() << "parsed: " << c.path;
        } catch (const JsonPathError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.reason)) << c.path;
        }
    }
}

std::string repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

TEST(JsonPathTest, BoundsFilterNesting) {
    const Json document = Json::parse(R"([{"a": 1}, {"a": 2}])");
    auto parenthesised = [](int depth) {
        return "$[?(" + repeated("(", depth) + "@.a == 2" + repeated(")", depth) + ")]";
    };
    EXPECT_EQ(selected(JsonPath(parenthesised(60)), document), R"([{"a":2}])");
    for (const std::string& hostile :
         {parenthesised(100000), "$[?(" + repeated("!", 100000) + "@.a)]",
          "$" + repeated("[?(@", 1000) + repeated(")]", 1000)}) {
        EXPECT_THROW(JsonPath{hostile}, JsonPathError) << hostile.substr(0, 40);
    }
}

// `depth` arrays one inside the other with a record at the bottom, built in
// place: copying it would recurse once per level.
Json deeplyNested(int depth) {
    Json document = Json::array();
    Json* innermost = &document;
    for (int i = 0; i < depth; ++i) {
        innermost->push_back(Json::array());
        innermost = &innermost->back();
    }
    innermost->push_back(Json{{"x", 1}});
    return document;
}

TEST(JsonPathTest, ScansDeeplyNestedDocumentsWithoutRecursion) {
    const int depth = 10000;
    Json document = Json::object();
    document["a"] = deeplyNested(depth);
    document["b"] = deeplyNested(depth);
    EXPECT_EQ(selected(JsonPath("$..x"), document), "[1,1]");
    EXPECT_EQ(selected(JsonPath("$..[?(@.x == 1)].x"), document), "[1,1]");
    EXPECT_EQ(JsonPath("$..*").select(document).size(), 2u * (depth + 3));
    // Equal deep values compare equal (without recursing through them).
    EXPECT_EQ(JsonPath("$[?(@.a == @.b)]").select(document).size(), 1u);
}

}  // namespace
