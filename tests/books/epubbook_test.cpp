#include "tasks/ctask.h"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <wx/string.h>

#include "books/bookconversion.h"
#include "books/bookdetails.h"
#include "simsites/simcovers.h"
#include "store/settings.h"
#include "support/booktesting.h"
#include "support/zipreading.h"
#include "text/gbk.h"

namespace {

wxString W(const char* utf8) { return wxString::FromUTF8(utf8); }

std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) out += (c == '\n') ? std::string("\r\n") : std::string(1, c);
    return out;
}

std::string identifierIn(const std::string& opf) {
    const std::string before = "opf:scheme=\"uuid\">";
    size_t start = opf.find(before);
    if (start == std::string::npos) return std::string();
    start += before.size();
    return opf.substr(start, opf.find('<', start) - start);
}

// A random (version 4) UUID in lower case: xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx.
bool isLowerCaseV4Uuid(const std::string& text) {
    const std::string form = "........-....-4...-y...-............";
    if (text.size() != form.size()) return false;
    for (size_t i = 0; i < form.size(); ++i) {
        char c = text[i];
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (form[i] == '.' && !hex) return false;
        if (form[i] == 'y' && std::string("89ab").find(c) == std::string::npos) return false;
        if ((form[i] == '-' || form[i] == '4') && c != form[i]) return false;
    }
    return true;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

const char* const Namespaces =
    "<metadata xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:opf=\"http://www.idpf.org/2007/opf\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
    "xmlns:calibre=\"http://calibre.kovidgoyal.net/2009/metadata\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">";

std::string expectedPackage(const std::string& title, const std::string& author,
                            const std::string& items, const std::string& refs) {
    return crlf(std::string("<?xml version='1.0' encoding='utf-8'?>\n"
                            "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" "
                            "unique-identifier=\"uuid_id\">") +
                Namespaces +
                "<dc:publisher>Create by Tomeferry</dc:publisher>\n"
                "<dc:language>zh-cn</dc:language>\n"
                "<dc:creator opf:file-as=\"Unknown\" opf:role=\"aut\">" +
                author + "</dc:creator>\n<dc:title>" + title +
                "</dc:title>\n"
                "<dc:identifier id=\"uuid_id\" opf:scheme=\"uuid\">UUID</dc:identifier>\n"
                "<dc:source>http://book</dc:source>\n</metadata>\n<manifest>\n"
                "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\" />\n"
                "<item href=\"page_styles.css\" id=\"page_css\" media-type=\"text/css\"/>\n"
                "<item href=\"stylesheet.css\" id=\"css\" media-type=\"text/css\"/>\n" +
                items + "</manifest>\n<spine toc=\"ncx\">\n" + refs + "</spine>\n</package>\n");
}

std::string expectedContents(const std::string& title, const std::string& navPoints) {
    return crlf(
        "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">\n"
        "<head>\n  <meta name=\"dtb:uid\" content=\"UUID\"/>\n"
        " <meta name=\"dtb:depth\" content=\"2\"/>\n"
        "<meta name=\"dtb:totalPageCount\" content=\"0\"/>\n"
        "<meta name=\"dtb:maxPageNumber\" content=\"0\"/>\n</head>\n"
        "<docTitle>\n<text>" +
        title + "</text>\n</docTitle>\n<navMap>\n" + navPoints + "</navMap>\n</ncx>\n");
}

std::string expectedPage(const std::string& title, const std::string& paragraphs) {
    return crlf(
        "<?xml version='1.0' encoding='utf-8'?>\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n<head>\n<title>" +
        title +
        "</title>\n"
        "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"/>\n"
        "<link href=\"stylesheet.css\" type=\"text/css\" rel=\"stylesheet\"/>\n"
        "<link href=\"page_styles.css\" type=\"text/css\" rel=\"stylesheet\"/>\n"
        "</head>\n<body class=\"calibre\">\n" +
        paragraphs + "</body></html>\n");
}

std::string paragraphs(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += "<p class=\"calibre1\">" + line + "</p>\n";
    return out;
}

class EpubBookTest : public BookSandbox {
protected:
    // The task's details file as a site left it: a description, and a
    // cover already fetched (none when `cover` is empty).
    static void giveDetails(const CTask& task, const BookDescription& description,
                            const std::string& cover) {
        BookDetails details;
        details.takeFromHit(description);
        details.keepCover(cover);
        ASSERT_TRUE(details.save(task.detailsPath()));
    }

    std::vector<ZipItem> writeAndRead(CTask& task) {
        task.writeEpubBook();
        return readZip(bookPath(task, ".epub"));
    }

    // Runs epubcheck on the task's book: its exit status and report.
    std::pair<int, std::string> epubcheck(const CTask& task) {
        std::string report = m_home + "/epubcheck.txt";
        // A short-lived JVM starts three times faster without the optimising
        // compiler and with the simplest collector.
        std::string command = "java -XX:TieredStopAtLevel=1 -XX:+UseSerialGC -jar " +
                              std::string(EpubcheckJar) + " '" + bookPath(task, ".epub") +
                              "' >'" + report + "' 2>&1";
        int status = std::system(command.c_str());
        return {status, readFile(report)};
    }

    // Passes when epubcheck finds no error; warningsToo also fails on warnings.
    void expectEpubcheckPasses(const CTask& task, bool warningsToo) {
        auto [status, report] = epubcheck(task);
        EXPECT_EQ(0, status) << report;
        if (warningsToo) {
            EXPECT_NE(std::string::npos, report.find("No errors or warnings detected")) << report;
        }
    }

    static bool epubcheckAvailable() {
        return std::filesystem::exists(EpubcheckJar) &&
               std::system("java -version >/dev/null 2>&1") == 0;
    }

    static constexpr const char* EpubcheckJar = "/usr/share/java/epubcheck.jar";
};

}  // namespace

TEST_F(EpubBookTest, EntriesComeInTheirOrderWithAStoredMimetypeFirst) {
    auto task = makeTask("t", "s", {"a", "b"}, {"1\r\n", "2\r\n"});
    auto items = writeAndRead(*task);
    std::vector<std::string> names;
    for (const ZipItem& item : items) names.push_back(item.name);
    EXPECT_EQ((std::vector<std::string>{"mimetype", "page_styles.css", "stylesheet.css",
                                        "content.opf", "toc.ncx", "0000.html", "0001.html",
                                        "META-INF/", "META-INF/container.xml"}),
              names);
    EXPECT_TRUE(items[0].stored());
    EXPECT_EQ("application/epub+zip", items[0].data);
    for (size_t i = 1; i < items.size(); ++i)
        EXPECT_EQ(items[i].directory, items[i].stored()) << items[i].name << " is deflated";
    EXPECT_TRUE(itemNamed(items, "META-INF/").directory);
    // The archive starts with the mimetype entry's uncompressed text.
    EXPECT_EQ("application/epub+zip", readFile(bookPath(*task, ".epub")).substr(38, 20));
    // Saved as complete before the chapter files went into the archive.
    EXPECT_EQ((std::vector<std::string>{"00001.cfg", "00001.zip"}), filesIn(dataFolder()));
    EXPECT_EQ(STAGE_COMPLETE, CTask(task->id).stage);
}

TEST_F(EpubBookTest, StyleSheetsAndContainerAreTheFixedTexts) {
    auto task = makeTask("t", "s", {}, {});
    auto items = writeAndRead(*task);
    EXPECT_EQ("@page {\r\n    margin-bottom: 5pt;\r\n    margin-top: 5pt\r\n    }",
              itemNamed(items, "page_styles.css").data);
    EXPECT_EQ(crlf(".calibre {\n    display: block;\n    font-size: 1em;\n    margin-bottom: 0;\n"
                   "margin-left: 5pt;\n    margin-right: 5pt;\n    margin-top: 0;\n"
                   "padding-left: 0;\n    padding-right: 0\n    }\n.calibre1 {\n"
                   "    display: block;\n    margin-bottom: 1em;\n    margin-left: 0;\n"
                   "    margin-right: 0;\nmargin-top: 1em\n    }"),
              itemNamed(items, "stylesheet.css").data);
    EXPECT_EQ(crlf("<?xml version=\"1.0\"?>\n<container version=\"1.0\" "
                   "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n<rootfiles>\n"
                   "<rootfile full-path=\"content.opf\" "
                   "media-type=\"application/oebps-package+xml\"/>\n</rootfiles></container>\n"),
              itemNamed(items, "META-INF/container.xml").data);
}

TEST_F(EpubBookTest, PackageContentsAndPagesDescribeEveryChapter) {
    auto task = makeTask(W("长夜"), W("17k.com"), {"\xB5\xDA\xD2\xBB\xD5\xC2", "two"},
                         {"\xD6\xD0\r\n\r\nlast\r\n", "no final line end"});
    task->author = W("某人");
    auto items = writeAndRead(*task);
    const std::string opf = itemNamed(items, "content.opf").data;
    const std::string uuid = identifierIn(opf);
    const std::string title = "\xE9\x95\xBF\xE5\xA4\x9C",
                      chapter0 = "\xE7\xAC\xAC\xE4\xB8\x80\xE7\xAB\xA0";

    EXPECT_EQ(expectedPackage(title, "\xE6\x9F\x90\xE4\xBA\xBA",
                              "<item id=\"h0000\" href=\"0000.html\" "
                              "media-type=\"application/xhtml+xml\" />\n"
                              "<item id=\"h0001\" href=\"0001.html\" "
                              "media-type=\"application/xhtml+xml\" />\n",
                              "<itemref idref=\"h0000\"/>\n<itemref idref=\"h0001\"/>\n"),
              replaceAll(opf, uuid, "UUID"));
    EXPECT_EQ(expectedContents(title,
                               "<navPoint id=\"navPoint-1\" playOrder=\"1\">\n   <navLabel>\n"
                               "            <text>" +
                                   chapter0 +
                                   "</text>\n   </navLabel>\n"
                                   "         <content src=\"0000.html\"/>\n</navPoint>\n"
                                   "<navPoint id=\"navPoint-2\" playOrder=\"2\">\n   <navLabel>\n"
                                   "            <text>two</text>\n   </navLabel>\n"
                                   "         <content src=\"0001.html\"/>\n</navPoint>\n"),
              replaceAll(itemNamed(items, "toc.ncx").data, uuid, "UUID"));
    // Three lines and a final line feed: three paragraphs, the blank one empty.
    EXPECT_EQ(expectedPage(chapter0, paragraphs({"\xE4\xB8\xAD", "", "last"})),
              itemNamed(items, "0000.html").data);
    EXPECT_EQ(expectedPage("two", paragraphs({"no final line end"})),
              itemNamed(items, "0001.html").data);
    EXPECT_EQ((std::vector<std::string>{"00001.cfg", "00001.zip"}), filesIn(dataFolder()));
}

TEST_F(EpubBookTest, EveryBookGetsItsOwnRandomIdentifierInBothPlaces) {
    auto first = makeTask("a", "s", {}, {});
    auto second = makeTask("b", "s", {}, {});
    auto firstItems = writeAndRead(*first);
    auto secondItems = writeAndRead(*second);
    std::string id1 = identifierIn(itemNamed(firstItems, "content.opf").data);
    std::string id2 = identifierIn(itemNamed(secondItems, "content.opf").data);
    EXPECT_TRUE(isLowerCaseV4Uuid(id1)) << id1;
    EXPECT_NE(id1, id2);
    EXPECT_NE(std::string::npos,
              itemNamed(firstItems, "toc.ncx")
                  .data.find("<meta name=\"dtb:uid\" content=\"" + id1 + "\"/>"));
}

TEST_F(EpubBookTest, ABookWithoutChaptersHoldsOneTitlePage) {
    auto task = makeTask(W("空"), "s", {}, {});
    auto items = writeAndRead(*task);
    std::vector<std::string> names;
    for (const ZipItem& item : items) names.push_back(item.name);
    EXPECT_EQ(
        (std::vector<std::string>{"mimetype", "page_styles.css", "stylesheet.css", "content.opf",
                                  "toc.ncx", "0000.html", "META-INF/", "META-INF/container.xml"}),
        names);
    const std::string opf = itemNamed(items, "content.opf").data;
    const std::string title = "\xE7\xA9\xBA";
    EXPECT_EQ(expectedPackage(title, "author",
                              "<item id=\"h0000\" href=\"0000.html\" "
                              "media-type=\"application/xhtml+xml\" />\n",
                              "<itemref idref=\"h0000\"/>\n"),
              replaceAll(opf, identifierIn(opf), "UUID"));
    EXPECT_EQ(expectedContents(title,
                               "<navPoint id=\"navPoint-1\" playOrder=\"1\">\n   <navLabel>\n"
                               "            <text>" +
                                   title +
                                   "</text>\n   </navLabel>\n"
                                   "         <content src=\"0000.html\"/>\n</navPoint>\n"),
              replaceAll(itemNamed(items, "toc.ncx").data, identifierIn(opf), "UUID"));
    EXPECT_EQ(expectedPage(title, paragraphs({title})), itemNamed(items, "0000.html").data);
}

TEST_F(EpubBookTest, AnEmptyChapterPageHoldsOneEmptyParagraph) {
    auto task = makeTask("t", "s", {"c"}, {""});
    auto items = writeAndRead(*task);
    EXPECT_EQ(expectedPage("c", paragraphs({""})), itemNamed(items, "0000.html").data);
}

TEST_F(EpubBookTest, TextIsEscapedSoThatEveryDocumentIsWellFormed) {
    auto task = makeTask(W("A&B <C> &amp; &hellip;"), "s", {"1 < 2 & \x01x"},
                         {"&nbsp;R&D&#160;\x0B<br>\r\n"});
    task->author = W("&quot;Q&quot;");
    auto items = writeAndRead(*task);
    const std::string title = "A&amp;B &lt;C&gt; &amp; &amp;hellip;";
    EXPECT_NE(std::string::npos,
              itemNamed(items, "content.opf").data.find("<dc:title>" + title + "</dc:title>"));
    EXPECT_NE(std::string::npos, itemNamed(items, "content.opf").data.find(">&quot;Q&quot;<"));
    EXPECT_NE(std::string::npos,
              itemNamed(items, "toc.ncx").data.find("<text>1 &lt; 2 &amp; x</text>"));
    EXPECT_EQ(expectedPage("1 &lt; 2 &amp; x", paragraphs({"&amp;nbsp;R&amp;D&#160;&lt;br&gt;"})),
              itemNamed(items, "0000.html").data);
}

TEST_F(EpubBookTest, AnOverLongLineGoesOnInFurtherParagraphsWithoutSplittingACharacter) {
    std::string zhong;
    for (int i = 0; i < 60000; ++i) zhong += "\xD6\xD0";  // 中, 120,000 bytes in GBK
    auto task = makeTask("t", "s", {"c"}, {zhong + "\r\nnext\r\n"});
    auto items = writeAndRead(*task);
    std::string utf8First, utf8Second;
    for (int i = 0; i < 51199; ++i) utf8First += "\xE4\xB8\xAD";
    for (int i = 0; i < 8801; ++i) utf8Second += "\xE4\xB8\xAD";
    EXPECT_TRUE(itemNamed(items, "0000.html").data ==
                expectedPage("c", paragraphs({utf8First, utf8Second, "next"})));
}

TEST_F(EpubBookTest, AMissingChapterAbandonsTheBookAndKeepsEveryChapterFile) {
    auto task = makeTask("t", "s", {"a", "b", "c"}, {"1", Missing, "3"});
    EXPECT_EQ(std::string("ERROR"), thrownText([&] { task->writeEpubBook(); }));
    EXPECT_EQ(std::vector<std::string>(), filesIn(booksFolder()));
    EXPECT_EQ((std::vector<std::string>{"00001-0000.txt", "00001-0002.txt", "00001.cfg"}),
              filesIn(dataFolder()));
}

TEST_F(EpubBookTest, AFolderThatCannotBeMadeThrowsBeforeAnythingIsTouched) {
    writeFile(m_home + "/blocker", "");
    SaveTo = W((m_home + "/blocker/books").c_str());
    auto task = makeTask("t", "s", {"c"}, {"x"});
    EXPECT_EQ(FolderCreateFailedText, thrownText([&] { task->writeEpubBook(); }));
    EXPECT_EQ("x", readFile(chapterFile(*task, 0)));
}

// epubcheck takes seconds a run: three representative books.
TEST_F(EpubBookTest, AnOrdinaryBookPassesEpubcheck) {
    if (!epubcheckAvailable())
        GTEST_SKIP() << "java or epubcheck missing (scripts/deps installs them)";
    auto task = makeTask(W("长夜"), W("17k.com"),
                         {"\xB5\xDA\xD2\xBB\xD5\xC2", "\xB5\xDA\xB6\xFE\xD5\xC2", "three"},
                         {"\xD6\xD0\xCE\xC4\r\n\r\nline\r\n", "", "x\r\ny"});
    task->author = W("某人");
    task->writeEpubBook();
    expectEpubcheckPasses(*task, true);
}

TEST_F(EpubBookTest, ABookWithoutChaptersPassesEpubcheck) {
    if (!epubcheckAvailable())
        GTEST_SKIP() << "java or epubcheck missing (scripts/deps installs them)";
    auto task = makeTask(W("空"), "s", {}, {});
    task->writeEpubBook();
    expectEpubcheckPasses(*task, true);
}

TEST_F(EpubBookTest, ABookOfHostileTextPassesEpubcheck) {
    if (!epubcheckAvailable())
        GTEST_SKIP() << "java or epubcheck missing (scripts/deps installs them)";
    auto task =
        makeTask(W("<A & B> &hellip; &#0; \x01"), "s", {"", "&nbsp;<b>\x02", "&#x1F;"},
                 {"\r\n\r\n",
                  "a & b < c > d &amp; &#65; &hellip;\x1B\r\n" + std::string(150000, 'x') + "\r\n",
                  std::string("\0nul", 4)});
    task->author = "";
    task->writeEpubBook();
    expectEpubcheckPasses(*task, false);
}

TEST_F(EpubBookTest, ACoverOfACoreKindIsTheBooksCoverTheEpub2Way) {
    for (const SimCover& cover : simCovers()) {
        const std::string kind = cover.extension;
        auto task = makeTask(W(("c" + kind).c_str()), "s", {"a"}, {"1\r\n"});
        giveDetails(*task, {"http://img/" + kind, "", ""}, cover.bytes);
        auto items = writeAndRead(*task);
        const std::string opf = itemNamed(items, "content.opf").data;
        if (kind == "webp") {
            // Not a core type of EPUB 2, which epubcheck refuses without a
            // fallback: the book goes without its cover.
            EXPECT_EQ((std::vector<std::string>{"mimetype", "page_styles.css", "stylesheet.css",
                                                "content.opf", "toc.ncx", "0000.html", "META-INF/",
                                                "META-INF/container.xml"}),
                      namesOf(items));
            EXPECT_EQ(std::string::npos, opf.find("cover")) << opf;
            continue;
        }
        const std::string image = "cover." + kind;
        EXPECT_EQ((std::vector<std::string>{"mimetype", "page_styles.css", "stylesheet.css",
                                            "content.opf", "toc.ncx", image, "cover.html",
                                            "0000.html", "META-INF/", "META-INF/container.xml"}),
                  namesOf(items))
            << kind;
        EXPECT_EQ(cover.bytes, itemNamed(items, image).data) << kind;
        EXPECT_TRUE(itemNamed(items, image).stored())
            << kind << ": pictures are compressed already";
        for (const std::string& part :
             {std::string("<meta name=\"cover\" content=\"cover-image\"/>\r\n</metadata>"),
              "<item id=\"cover-image\" href=\"" + image + "\" media-type=\"" + cover.contentType +
                  "\"/>\r\n",
              std::string("<item id=\"cover\" href=\"cover.html\" "
                          "media-type=\"application/xhtml+xml\"/>\r\n"),
              std::string("<spine toc=\"ncx\">\r\n<itemref idref=\"cover\"/>\r\n"
                          "<itemref idref=\"h0000\"/>\r\n</spine>\r\n"),
              std::string("<guide>\r\n<reference type=\"cover\" title=\"封面\" "
                          "href=\"cover.html\"/>\r\n</guide>\r\n</package>")})
            EXPECT_NE(std::string::npos, opf.find(part)) << kind << ": " << part << "\n" << opf;
        EXPECT_NE(
            std::string::npos,
            itemNamed(items, "cover.html").data.find("<img src=\"" + image + "\" alt=\"封面\""))
            << kind;
    }
}

TEST_F(EpubBookTest, IntroKindAndAddressAreInThePackageEscaped) {
    auto task = makeTask("t", "s", {"a"}, {"1"});
    task->bookUrl = "http://book/?a=1&b=2";
    giveDetails(*task, {"", "  <b>好书</b> & more\n第二行 \n", "玄幻 & 连载"}, "");
    auto items = writeAndRead(*task);
    const std::string opf = itemNamed(items, "content.opf").data;
    EXPECT_NE(
        std::string::npos,
        opf.find("</dc:identifier>\r\n"
                 "<dc:description>&lt;b&gt;好书&lt;/b&gt; &amp; more\r\n第二行</dc:description>\r\n"
                 "<dc:subject>玄幻 &amp; 连载</dc:subject>\r\n"
                 "<dc:source>http://book/?a=1&amp;b=2</dc:source>\r\n</metadata>"))
        << opf;
    EXPECT_NE(std::string::npos,
              opf.find("<dc:creator opf:file-as=\"Unknown\" opf:role=\"aut\">author</dc:creator>"));
}

TEST_F(EpubBookTest, EachConversionAppliesToTitlesTextsIntroAndKindButNotTheAuthor) {
    const struct {
        const char* option;
        const char* name;  // the book's file name
        const char* title;
        const char* chapterTitle;
        const char* paragraph;
        const char* intro;
        const char* kind;
    } cases[] = {
        {"none", "软件后台s.epub", "软件后台", "头发", "他看着鼠标和内存。", "内存", "鼠标"},
        {"t", "軟件後臺s.epub", "軟件後臺", "頭髮", "他看着鼠標和內存。", "內存", "鼠標"},
        {"tw", "軟體後臺s.epub", "軟體後臺", "頭髮", "他看著滑鼠和記憶體。", "記憶體", "滑鼠"},
        {"hk", "軟件後台s.epub", "軟件後台", "頭髮", "他看着鼠標和內存。", "內存", "鼠標"},
    };
    for (const auto& c : cases) {
        ChineseConversion = c.option;
        auto task = makeTask(W("软件后台"), "s", {utf8ToGbkString("头发")},
                             {utf8ToGbkString("他看着鼠标和内存。\n")});
        task->author = W("头发");
        giveDetails(*task, {"", "内存", "鼠标"}, "");
        task->writeEpubBook();
        auto items = readZip(booksFolder() + "/" + c.name);
        const std::string opf = itemNamed(items, "content.opf").data;
        const std::string title = c.title, chapter = c.chapterTitle, intro = c.intro;
        EXPECT_NE(std::string::npos, opf.find("<dc:title>" + title + "</dc:title>")) << c.option;
        EXPECT_NE(std::string::npos, opf.find("<dc:description>" + intro + "</dc:description>"))
            << c.option;
        EXPECT_NE(std::string::npos,
                  opf.find("<dc:subject>" + std::string(c.kind) + "</dc:subject>"))
            << c.option;
        EXPECT_NE(std::string::npos, opf.find(">头发</dc:creator>")) << c.option;
        EXPECT_NE(std::string::npos, itemNamed(items, "toc.ncx").data.find("<text>" + chapter))
            << c.option;
        EXPECT_EQ(expectedPage(chapter, paragraphs({c.paragraph})),
                  itemNamed(items, "0000.html").data)
            << c.option;
    }
}

TEST_F(EpubBookTest, AConversionThatCannotBeLoadedFailsTheBookBeforeAnythingIsTouched) {
    const std::string empty = m_home + "/no-opencc";
    std::filesystem::create_directories(empty);
    BookConversion::useConfigurationFolder(empty);
    ChineseConversion = "t";
    auto task = makeTask("t", "s", {"c"}, {"x"});
    giveDetails(*task, {"http://img/never-asked.jpg", "", ""}, "");
    BookDetails wanted = BookDetails::load(task->detailsPath());
    wanted.coverFrom.clear();  // a cover not fetched yet is not asked for either
    ASSERT_TRUE(wanted.save(task->detailsPath()));
    EXPECT_EQ(ChineseConversionFailedText, thrownText([&] { task->writeEpubBook(); }));
    BookConversion::useConfigurationFolder("");
    EXPECT_FALSE(std::filesystem::exists(booksFolder()));
    EXPECT_EQ((std::vector<std::string>{"00001-0000.txt", "00001.book", "00001.cfg"}),
              filesIn(dataFolder()));
    EXPECT_EQ(wanted, BookDetails::load(task->detailsPath()));
}

TEST_F(EpubBookTest, BooksWithACoverOfEachCoreKindPassEpubcheck) {
    if (!epubcheckAvailable())
        GTEST_SKIP() << "java or epubcheck missing (scripts/deps installs them)";
    for (const SimCover& cover : simCovers()) {
        if (std::string(cover.extension) == "webp") continue;
        auto task = makeTask(W("\"长夜\" <&>"), W(cover.extension),
                             {"\xB5\xDA\xD2\xBB\xD5\xC2", "two"}, {"\xD6\xD0\xCE\xC4\r\n", "x"});
        giveDetails(*task, {"http://img/c", "<简介> & 第二行\n", "玄幻"}, cover.bytes);
        task->writeEpubBook();
        expectEpubcheckPasses(*task, true);
    }
}
