// What a site says of a book besides its chapters — its cover, intro and
// kind — from the search hit and the book page to the task's details file
// and the EPUB book, against the simulated site 青云文学 (a book source),
// whose books have covers of every kind (tools/simsites/simcovers.h).
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "books/bookdetails.h"
#include "simsites/simcovers.h"
#include "simsites/simsourcetext.h"
#include "sources/booksourcestore.h"
#include "store/chapterarchive.h"
#include "support/tasklistsession.h"
#include "support/zipreading.h"

namespace {

const char* const SourceName = "青云文学";
const char* const CoverFolder = "http://www.qingyun.test/static/cover/";

class CoverSession : public TaskListSession {
protected:
    void SetUp() override {
        TaskListSession::SetUp();
        SourceImportReport report = list->sources().importText(
            readFile(std::string(TOMEFERRY_TEST_DATA) + "/booksources/qingyun.json"));
        ASSERT_EQ(1, report.usable);
        list->sourcesChanged();
        SaveFormat = 1;
    }

    std::string sourceUrl() { return list->sources().sources().front()->url(); }

    static std::string coverUrl(int bookId) {
        return CoverFolder + std::to_string(bookId) + "." + simCoverOf(bookId).extension;
    }

    // A book added as the download page adds a hit that says nothing of it,
    // downloaded to the end.
    CTask* downloaded(int bookId) {
        SimBook book = *sites.catalogue().book(bookId);
        SearchResult hit{
            wxString::FromUTF8(book.title),  wxString::FromUTF8(sites.bookUrl("qingyun", bookId)),
            wxString::FromUTF8(book.author), wxString(),
            wxString::FromUTF8(SourceName),  sourceUrl()};
        const int id = list->addHit(hit)->id;
        list->start(id);
        EXPECT_TRUE(tickUntil([&] { return complete(id); })) << statusText(*list->find(id));
        return list->find(id);
    }

    // The hits the source's search gives.
    std::vector<SearchResult> searchSource(const std::string& keyword) {
        std::shared_ptr<CEngin> engine;
        for (const auto& e : CEngin::snapshot())
            if (e->sourceUrl() == sourceUrl()) engine = e;
        std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), curl_easy_cleanup);
        sink.hits.clear();
        if (engine) engine->search(handle.get(), wxString::FromUTF8(keyword), 0);
        EventSink::pump();
        return sink.hits;
    }
};

}  // namespace

TEST_F(CoverSession, ASearchHitsCoverIntroAndKindGoWithTheTaskItMakes) {
    SimNewBook one, two;
    one.title = "封面之书上";
    two.title = "封面之书下";
    one.author = two.author = "画师";
    one.generatedChapters = two.generatedChapters = 2;
    const int first = sites.catalogue().addBook(one);
    sites.catalogue().addBook(two);
    sites.requests().clear();
    const std::vector<SearchResult> hits = searchSource("封面之书");
    ASSERT_EQ(2u, hits.size()) << "a list of hits, read with the list's rules";
    for (const SearchResult& hit : hits) {
        const int bookId = first + (hit.title == wxString::FromUTF8(one.title) ? 0 : 1);
        const SimBook book = *sites.catalogue().book(bookId);
        EXPECT_EQ(coverUrl(bookId), hit.description.coverUrl);
        EXPECT_NE(std::string::npos, hit.description.intro.find(book.title + "是画师创作的"));
        EXPECT_EQ(simBookCategory(book), hit.description.kind);
        const CTask* task = list->addHit(hit);
        const BookDetails details = BookDetails::load(task->detailsPath());
        EXPECT_EQ(hit.description.coverUrl, details.description.coverUrl);
        EXPECT_EQ(hit.description.intro, details.description.intro);
        EXPECT_EQ(hit.description.kind, details.description.kind);
        EXPECT_FALSE(details.fromBookPage);
        EXPECT_TRUE(details.coverWanted()) << "fetched when a book needs it, not by a search";
        EXPECT_EQ(0, requestsFor(coverUrl(bookId)));
    }
    // The details go with the task.
    const CTask* last = list->tasks.back();
    const std::string details = std::string(last->detailsPath().utf8_str());
    ASSERT_TRUE(std::filesystem::exists(details));
    list->remove(last->id);
    EXPECT_FALSE(std::filesystem::exists(details));
}

TEST_F(CoverSession, EveryKindOfCoverIsFetchedOnceAndTheCoreKindsBecomeTheEpubsCover) {
    for (int bookId = SimCatalogue::FirstBookId; bookId < SimCatalogue::FirstBookId + 4; ++bookId) {
        const SimCover& cover = simCoverOf(bookId);
        const SimBook book = *sites.catalogue().book(bookId);
        CTask* task = downloaded(bookId);
        ASSERT_NE(nullptr, task);
        const int id = task->id;
        EXPECT_EQ(1, requestsFor(coverUrl(bookId))) << cover.extension;
        const BookDetails details = BookDetails::load(task->detailsPath());
        EXPECT_TRUE(details.fromBookPage) << "the book page was read for it";
        EXPECT_EQ(cover.bytes, details.cover) << cover.extension;

        const std::string epub = bookPath(*task, ".epub");
        const std::vector<ZipItem> items = readZip(epub);
        const std::string opf = findItem(items, "content.opf")->data;
        EXPECT_NE(std::string::npos,
                  opf.find("<dc:subject>" + simBookCategory(book) + "</dc:subject>"));
        EXPECT_NE(std::string::npos, opf.find("<dc:description>" + book.title + "是"));
        EXPECT_NE(std::string::npos,
                  opf.find("<dc:source>" + sites.bookUrl("qingyun", bookId) + "</dc:source>"));
        const std::string image = "cover." + std::string(cover.extension);
        if (std::string(cover.extension) == "webp") {
            EXPECT_EQ(nullptr, findItem(items, image)) << "EPUB 2 takes no WebP";
            EXPECT_EQ(std::string::npos, opf.find("name=\"cover\""));
        } else {
            ASSERT_NE(nullptr, findItem(items, image)) << cover.extension;
            EXPECT_EQ(cover.bytes, findItem(items, image)->data);
            EXPECT_NE(std::string::npos,
                      opf.find("<meta name=\"cover\" content=\"cover-image\"/>"));
        }

        // A check for new chapters makes the book again without asking for
        // the cover: the same book, the cover and all.
        sites.catalogue().appendChapters(bookId, 1);
        sites.requests().clear();
        ASSERT_EQ(UPDATE_DONE, checked(id)) << cover.extension;
        EXPECT_EQ(0, requestsFor(coverUrl(bookId))) << cover.extension;
        const std::vector<ZipItem> updated = readZip(epub);
        EXPECT_EQ(items.size() + 1, updated.size()) << cover.extension;
        EXPECT_EQ(namesOf(items).at(5), namesOf(updated).at(5));
    }
}

TEST_F(CoverSession, AnUpdatedBookEqualsAFreshDownloadWithTodaysSettingsCoverAndAll) {
    const int bookId = SimCatalogue::FirstBookId + 3;  // a JPEG cover
    CTask* task = downloaded(bookId);
    const int id = task->id;
    const std::string identifier = ChapterArchive(task->archivePath()).info().identifier;
    const std::string before = bookPath(*task, ".epub");
    // Today the reader wants Taiwan's characters: the book is made again
    // under its converted title; the one written before stays.
    ChineseConversion = "tw";
    const std::string book = bookPath(*task, ".epub");
    ASSERT_NE(before, book);
    sites.catalogue().appendChapters(bookId, 2);
    ASSERT_EQ(UPDATE_DONE, checked(id));
    const std::vector<ZipItem> updated = readZip(book);
    EXPECT_TRUE(std::filesystem::exists(before));

    SaveTo = wxString::FromUTF8(booksFolder() + "/fresh");
    CTask* other = downloaded(bookId);
    const std::string otherId = ChapterArchive(other->archivePath()).info().identifier;
    const std::vector<ZipItem> fresh = readZip(bookPath(*other, ".epub"));
    ASSERT_EQ(namesOf(fresh), namesOf(updated));
    ASSERT_NE(nullptr, findItem(fresh, "cover.jpg"));
    for (size_t i = 0; i < fresh.size(); ++i) {
        std::string data = fresh[i].data;
        for (size_t at; (at = data.find(otherId)) != std::string::npos;)
            data.replace(at, otherId.size(), identifier);
        EXPECT_EQ(data, updated[i].data) << fresh[i].name;
    }
}

TEST_F(CoverSession, ACoverThatFailsLeavesTheBookWithoutOneAndIsNotAskedForAgain) {
    // A JPEG's signature on a picture one byte over the limit.
    std::string oversized = simCovers().front().bytes;
    oversized.resize(BookDetails::MaxCoverBytes + 1, '\0');
    const struct {
        const char* name;
        std::string body;  // served for the cover; empty: a 404
    } cases[] = {
        {"not a picture", "<html><body>封面加载中</body></html>"},
        {"too large", oversized},
        {"missing", ""},
    };
    int bookId = SimCatalogue::FirstBookId;
    for (const auto& c : cases) {
        const std::string url = coverUrl(bookId);
        const std::string path = url.substr(std::string("http://www.qingyun.test").size());
        if (c.body.empty())
            sites.faults().set(SimScope::path("www.qingyun.test", path), SimFault::httpStatus(404));
        else
            sites.catalogue().setPage("www.qingyun.test", path, c.body, "image/jpeg");
        CTask* task = downloaded(bookId);
        ASSERT_NE(nullptr, task) << c.name;
        EXPECT_EQ(1, requestsFor(url)) << c.name;
        const BookDetails details = BookDetails::load(task->detailsPath());
        EXPECT_EQ(url, details.coverFrom) << c.name;
        EXPECT_TRUE(details.cover.empty()) << c.name;
        const std::vector<ZipItem> items = readZip(bookPath(*task, ".epub"));
        EXPECT_EQ(static_cast<size_t>(7 + sites.catalogue().book(bookId)->chapterCount),
                  items.size())
            << c.name << ": the book without a cover";
        EXPECT_NE(std::string::npos, findItem(items, "content.opf")->data.find("<dc:subject>"))
            << c.name << ": the rest of what the page says is there";

        sites.requests().clear();
        ASSERT_EQ(UPDATE_DONE, checked(task->id)) << c.name;
        EXPECT_EQ(0, requestsFor(url)) << c.name << ": fetched once";
        ++bookId;
    }
}
