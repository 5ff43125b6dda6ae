#include "rules/lenientjson.h"

#include <cmath>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using Json = nlohmann::json;
using ::testing::HasSubstr;

namespace {

struct ReadCase {
    std::string input;
    const char* expected;  // strict JSON
};

// Compared as JSON text: gtest cannot print a json.
void expectReadings(const std::vector<ReadCase>& cases) {
    for (const ReadCase& c : cases) {
        try {
            EXPECT_EQ(parseLenientJson(c.input).dump(), Json::parse(c.expected).dump()) << c.input;
        } catch (const LenientJsonError& e) {
            ADD_FAILURE() << c.input << "\n" << e.what();
        }
    }
}

TEST(LenientJsonTest, ReadsTheOptionsBookSourcesShare) {
    expectReadings({
        {"{\n\"method\": \"POST\",\n\"body\": \"keyword={{key}}&page={{page-1}}\"\n}",
         R"({"method": "POST", "body": "keyword={{key}}&page={{page-1}}"})"},
        {R"({"type"="app"})", R"({"type": "app"})"},
        {R"({"charset":"gbk"})", R"({"charset": "gbk"})"},
        {"{\n  \"charset\": \"gbk\",\n  \"method\": \"POST\",\n  \"body\": "
         "\"searchkey={{key}}&searchtype=all&action=%CB%D1%CB%F7\"\n}",
         R"({"charset": "gbk", "method": "POST",
             "body": "searchkey={{key}}&searchtype=all&action=%CB%D1%CB%F7"})"},
        {"{'method':'POST', body: 'a=1'; headers: {Referer => 'http://x.test/'}}",
         R"({"method": "POST", "body": "a=1", "headers": {"Referer": "http://x.test/"}})"},
        {"{\n\t\"headers\":{\"referer\":\"https://m.x.com/book/search.php?keyword="
         "{{java.encodeURI(key)}}\",\n\t\"x-requested-with\":\"XMLHttpRequest\"\n\t}\n\t}",
         R"j({"headers": {"referer": "https://m.x.com/book/search.php?keyword={{java.encodeURI(key)}}",
                          "x-requested-with": "XMLHttpRequest"}})j"},
        {R"({"webView":true})", R"({"webView": true})"},
        {"{webView: true}", R"({"webView": true})"},
        {"{\n\t\"User-Agent\": \"Mozilla/5.0 (Linux; Android 10)\",\n\t\"Cookie\": \"a=1; "
         "b=2\"\n\t}",
         R"j({"User-Agent": "Mozilla/5.0 (Linux; Android 10)", "Cookie": "a=1; b=2"})j"},
    });
}

TEST(LenientJsonTest, ReadsGsonsLenientSyntax) {
    expectReadings({
        // Any value at the top; unquoted literals by what they spell.
        {R"("text")", R"("text")"},
        {"'single'", R"("single")"},
        {"42", "42"},
        {"-1.5e2", "-150.0"},
        {"18446744073709551615", "18446744073709551615"},
        {"TRUE", "true"},
        {"null", "null"},
        {"hello", R"("hello")"},
        {"01", R"("01")"},
        {"{key: 书名, n: 3}", R"({"key": "书名", "n": 3})"},
        // Escapes, \' included; surrogate pairs join, a lone one is U+FFFD.
        {R"('it\'s \u4e66\n\/')", R"("it's 书\n/")"},
        {R"("\ud83d\ude00 \ud800")", R"("\ud83d\ude00 \ufffd")"},
        // Separators, comments, a repeated name.
        {"[1;2, 'three']", R"([1, 2, "three"])"},
        {"[1,,2]", "[1, null, 2]"},
        {"[1,]", "[1, null]"},
        {"[,]", "[null, null]"},
        {"[]", "[]"},
        {"{}", "{}"},
        {"// note\n{a: 1 /* b: 0 */, # c: 0\n b: 2}", R"({"a": 1, "b": 2})"},
        {"{a: 1, a: 2}", R"({"a": 2})"},
        // A byte order mark and a script guard before, anything after.
        {"\xEF\xBB\xBF{\"a\": 1}", R"({"a": 1})"},
        {")]}'\n{\"a\": 1}", R"({"a": 1})"},
        {"{\"a\": 1} trailing } garbage", R"({"a": 1})"},
        {"true false", "true"},
    });
}

TEST(LenientJsonTest, ReadsNaNAndInfinitiesAsNumbers) {
    EXPECT_TRUE(std::isnan(parseLenientJson("NaN").get<double>()));
    Json values = parseLenientJson("[Infinity, -Infinity, 1e400, -1e400, 1e-400]");
    EXPECT_EQ(values[0].get<double>(), HUGE_VAL);
    EXPECT_EQ(values[1].get<double>(), -HUGE_VAL);
    EXPECT_EQ(values[2].get<double>(), HUGE_VAL);
    EXPECT_EQ(values[3].get<double>(), -HUGE_VAL);
    EXPECT_EQ(values[4].get<double>(), 0.0);
}

TEST(LenientJsonTest, ReportsErrorsWithTheirByteOffset) {
    struct Case {
        const char* input;
        size_t offset;
        const char* reason;
    };
    for (const Case& c : std::vector<Case>{
             {"", 0, "missing value"},
             {"  \n", 3, "missing value"},
             {R"({"a":})", 5, "missing value"},
             {R"({"a" 1})", 5, "expected ':'"},
             {R"({"a":1,})", 7, "expected a name"},
             {"{:1}", 1, "expected a name"},
             {"{a: 1 b: 2}", 6, "expected ',' or '}'"},
             {"[1 2]", 3, "expected ',' or ']'"},
             {R"({"a":1)", 6, "unterminated object"},
             {R"(["a")", 4, "unterminated array"},
             {R"({'a': 'b)", 6, "unterminated string"},
             {R"("a\qb")", 2, "bad escape"},
             {R"("\u12G4")", 1, "bad \\u escape"},
             {"/* open", 0, "unterminated comment"},
             {"/x", 0, "unexpected '/'"},
         }) {
        try {
            parseLenientJson(c.input);
            ADD_FAILURE() << "read: " << c.input;
        } catch (const LenientJsonError& e) {
            EXPECT_THAT(e.what(), HasSubstr("byte " + std::to_string(c.offset) + ": " + c.reason))
                << c.input;
        }
    }
}

TEST(LenientJsonTest, BoundsNesting) {
    auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    EXPECT_NO_THROW(parseLenientJson(nested(512)));
    EXPECT_THROW(parseLenientJson(nested(513)), LenientJsonError);
    EXPECT_THROW(parseLenientJson(std::string(1000000, '[')), LenientJsonError);
    std::string objects;
    for (int i = 0; i < 100000; ++i) objects += "{a:";
    EXPECT_THROW(parseLenientJson(objects), LenientJsonError);
}

}  // namespace
