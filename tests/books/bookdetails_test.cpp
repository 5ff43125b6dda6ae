#include "books/bookdetails.h"

#include <string>

#include <gtest/gtest.h>

#include "simsites/simcovers.h"
#include "support/tasksandbox.h"

namespace {

class BookDetailsTest : public TaskSandbox {
protected:
    wxString path() const { return wxString::FromUTF8(inData("00001.book")); }
};

std::string jpegOf(size_t size) {
    std::string bytes = simCovers().front().bytes;
    bytes.resize(size, '\0');
    return bytes;
}

}  // namespace

TEST(BookDetails, CoversAreKnownByTheirFirstBytes) {
    for (const SimCover& cover : simCovers())
        EXPECT_STREQ(cover.contentType, BookDetails::coverMediaType(cover.bytes))
            << cover.extension;
    for (const std::string& none :
         {std::string(), std::string("<html><body>404</body></html>"), std::string("\xFF\xD8"),
          std::string("GIF88a\x01\x00"), std::string("RIFF\x10\x00\x00\x00WAVEfmt "),
          std::string("\x89PNG\r\n\x1A", 7)})
        EXPECT_EQ(nullptr, BookDetails::coverMediaType(none)) << none;
}

TEST_F(BookDetailsTest, DetailsSurviveASaveAndALoad) {
    BookDetails details;
    details.takeFromBookPage({"http://img/1.png,{\"headers\":{\"Referer\":\"x\"}}",
                              "第一行\n第二行 \"引号\" \xF0\xA0\xAE\xB7", "玄幻"});
    details.keepCover(simCovers()[1].bytes);  // a PNG: CR, LF and NUL bytes in it
    ASSERT_TRUE(details.save(path()));
    EXPECT_EQ(details, BookDetails::load(path()));
    EXPECT_FALSE(BookDetails::load(path()).coverWanted());
}

TEST_F(BookDetailsTest, ADamagedFileKeepsWhatReadsAndNeverACoverThatDoesNot) {
    const std::string png = simCovers()[1].bytes;
    const std::string sizeOf = std::to_string(png.size());
    const struct {
        const char* name;
        std::string bytes;
        const char* intro;  // as loaded
        bool cover;
    } cases[] = {
        {"empty", "", "", false},
        {"not JSON", "intro\n" + png, "", false},
        {"no line end", "{\"intro\":\"x\"}", "", false},
        {"values of other types", "{\"intro\":1,\"fromBookPage\":\"yes\",\"coverBytes\":-1}\n", "",
         false},
        {"a cover cut short",
         "{\"intro\":\"x\",\"coverBytes\":" + sizeOf + "}\n" + png.substr(0, png.size() - 1), "x",
         false},
        {"a cover that is no picture", "{\"intro\":\"x\",\"coverBytes\":4}\nhtml", "x", false},
        {"whole", "{\"intro\":\"x\",\"coverBytes\":" + sizeOf + "}\n" + png, "x", true},
    };
    for (const auto& c : cases) {
        writeFile(inData("00001.book"), c.bytes);
        const BookDetails loaded = BookDetails::load(path());
        EXPECT_EQ(c.intro, loaded.description.intro) << c.name;
        EXPECT_EQ(c.cover ? png : std::string(), loaded.cover) << c.name;
        EXPECT_FALSE(loaded.fromBookPage) << c.name;
    }
    EXPECT_EQ(BookDetails(), BookDetails::load(wxString::FromUTF8(inData("missing.book"))));
}

TEST(BookDetails, AFetchedCoverIsKeptOnlyWhenItIsAPictureWithinTheLimit) {
    const struct {
        const char* name;
        std::string bytes;
        bool kept;
    } cases[] = {
        {"a JPEG", simCovers().front().bytes, true},
        {"a JPEG at the limit", jpegOf(BookDetails::MaxCoverBytes), true},
        {"a JPEG over it", jpegOf(BookDetails::MaxCoverBytes + 1), false},
        {"an error page", "<html>404</html>", false},
        {"nothing (the fetch failed)", "", false},
    };
    for (const auto& c : cases) {
        BookDetails details;
        details.takeFromHit({"http://img/c.jpg", "", ""});
        ASSERT_TRUE(details.coverWanted());
        details.keepCover(c.bytes);
        EXPECT_EQ(c.kept ? c.bytes : std::string(), details.cover) << c.name;
        EXPECT_FALSE(details.coverWanted()) << c.name << ": fetched once, whatever came";
    }
}

TEST(BookDetails, TheBookPageGivesWhatItSaysAndTheHitKeepsTheRest) {
    BookDetails details;
    details.takeFromHit({" http://img/hit.jpg ", "\n  搜索页的简介  \n", "都市"});
    EXPECT_EQ("http://img/hit.jpg", details.description.coverUrl);
    EXPECT_EQ("搜索页的简介", details.description.intro);
    details.keepCover(simCovers().front().bytes);
    details.takeFromBookPage({"", " \n ", "玄幻·连载"});
    EXPECT_TRUE(details.fromBookPage);
    EXPECT_EQ("http://img/hit.jpg", details.description.coverUrl);
    EXPECT_EQ("搜索页的简介", details.description.intro);
    EXPECT_EQ("玄幻·连载", details.description.kind);
    EXPECT_FALSE(details.coverWanted());
    details.takeFromBookPage({"http://img/new.jpg", "", ""});
    EXPECT_TRUE(details.coverWanted()) << "a new address is a new cover";
}
