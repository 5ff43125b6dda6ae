#include "cli/idselection.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

TEST(IdSelectionTest, ListsOfNumbersAndRangesReadInTheOrderWritten) {
    const struct {
        const char* text;
        std::vector<int> numbers;
    } table[] = {
        {"1", {1}},   {"1,3-5", {1, 3, 4, 5}}, {"5,1", {5, 1}},
        {"2-2", {2}}, {"3,1-4", {3, 1, 2, 4}},  // each once
        {"007", {7}},
    };
    for (const auto& row : table) {
        IdSelection selection = IdSelection::parseList(row.text);
        EXPECT_FALSE(selection.all()) << row.text;
        EXPECT_EQ(row.numbers, selection.numbers()) << row.text;
    }
    EXPECT_TRUE(IdSelection::parseList("all").all());
}

TEST(IdSelectionTest, MalformedListsAreRefusedWithTheirReason) {
    const struct {
        const char* text;
        const char* reason;
    } table[] = {
        {"", "not a number"},
        {"1,", "not a number"},
        {",1", "not a number"},
        {"a", "not a number"},
        {"-3", "not a number"},
        {"1-", "not a number"},
        {"1--2", "not a number"},
        {"1.5", "not a number"},
        {" 1", "not a number"},
        {"ALL", "not a number"},
        {"0", "numbers start at 1"},
        {"0-3", "numbers start at 1"},
        {"5-3", "range runs backwards"},
        {"99999999999", "number too large"},
        {"1-2000000000", "range too long"},
    };
    for (const auto& row : table) {
        try {
            IdSelection::parseList(row.text);
            ADD_FAILURE() << "\"" << row.text << "\" was taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find(row.reason))
                << row.text << ": " << e.what();
        }
    }
}

TEST(IdSelectionTest, TaskIdsAreWordsOfOneNumberOrAllAlone) {
    EXPECT_EQ((std::vector<int>{3, 1}), IdSelection::parseWords({"3", "1", "3"}).numbers());
    EXPECT_TRUE(IdSelection::parseWords({"all"}).all());
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {}, {"all", "1"}, {"1", "all"}, {"1-3"}, {"1,2"}, {"x"}, {"0"}}) {
        EXPECT_THROW(IdSelection::parseWords(words), std::invalid_argument)
            << (words.empty() ? "(none)" : words[0]);
    }
}
