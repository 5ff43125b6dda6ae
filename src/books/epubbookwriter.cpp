// All text in an EPUB book is UTF-8 with CR LF line ends; chapters are
// streamed line by line, so memory does not grow with the book.
#include "books/epubbookwriter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "books/bookconversion.h"
#include "books/bookdetails.h"
#include "books/bookfile.h"
#include "books/chaptertexts.h"
#include "books/convertedtexts.h"
#include "store/textfile.h"
#include "store/zipwriter.h"
#include "text/gbk.h"
#include "text/xmltext.h"

namespace {

// A chapter line is read in pieces of at most this many bytes; a longer line
// goes on in further paragraphs.
constexpr size_t MaxParagraphBytes = 102399;
constexpr size_t FlushBytes = 64 * 1024;

const char* const ParagraphStart = "<p class=\"calibre1\">";
const char* const ParagraphEnd = "</p>\r\n";

const char* const PageStyles = "@page {\n    margin-bottom: 5pt;\n    margin-top: 5pt\n    }";
const char* const TextStyles =
    ".calibre {\n    display: block;\n    font-size: 1em;\n    margin-bottom: 0;\n"
    "margin-left: 5pt;\n    margin-right: 5pt;\n    margin-top: 0;\npadding-left: 0;\n"
    "    padding-right: 0\n    }\n.calibre1 {\n    display: block;\n    margin-bottom: 1em;\n"
    "    margin-left: 0;\n    margin-right: 0;\nmargin-top: 1em\n    }";

const char* const OpfNamespace = "http://www.idpf.org/2007/opf";
const char* const XsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";
const char* const DctermsNamespace = "http://purl.org/dc/terms/";
const char* const CalibreNamespace = "http://calibre.kovidgoyal.net/2009/metadata";
const char* const DcNamespace = "http://purl.org/dc/elements/1.1/";
const char* const NcxNamespace = "http://www.daisy.org/z3986/2005/ncx/";
const char* const XhtmlNamespace = "http://www.w3.org/1999/xhtml";

// Writes text entries into the archive: LF becomes CR LF, and small pieces
// are gathered before they go to the compressor. Errors are remembered by
// the archive and checked once at the end.
class EntryWriter {
public:
    explicit EntryWriter(ZipWriter& zip) : m_zip(zip) { m_buffer.reserve(2 * FlushBytes); }

    void begin(const std::string& name, bool stored = false) {
        flush();
        m_zip.beginEntry(name, stored);
        m_encoder = CrLfEncoder();
    }
    void directory(const std::string& name) {
        flush();
        m_zip.addDirectory(name);
    }
    void put(const std::string& text) {
        m_encoder.append(text, m_buffer);
        if (m_buffer.size() >= FlushBytes) flush();
    }
    void put(const char* text) { put(std::string(text)); }
    // Bytes as they are (a picture), straight to the archive.
    void putBytes(const std::string& bytes) {
        flush();
        m_zip.write(bytes.data(), bytes.size());
    }
    // One paragraph of chapter text (GBK, no line feed), converted straight
    // into the buffer.
    void putParagraph(const std::string& gbkLine) {
        m_buffer += ParagraphStart;
        appendXmlTextFromGbk(m_buffer, gbkLine, m_scratch);
        m_buffer += ParagraphEnd;
        m_encoder = CrLfEncoder();  // the buffer ends in a complete line end
        if (m_buffer.size() >= FlushBytes) flush();
    }
    void flush() {
        if (!m_buffer.empty()) m_zip.write(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
    }

private:
    ZipWriter& m_zip;
    CrLfEncoder m_encoder;
    std::string m_buffer;
    std::string m_scratch;
};

std::string fourDigits(size_t position) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d", static_cast<int>(position));
    return text;
}

std::string quoted(const char* value) { return std::string("\"") + value + "\""; }

std::string paragraph(const std::string& text) { return ParagraphStart + text + "</p>\n"; }

// The pages of the book: one per chapter. EPUB readers (and epubcheck) need
// at least one page in the reading order, so a book without chapters gets a
// single title page instead.
class BookPages {
public:
    BookPages(const ChapterList& chapters, size_t chapterCount, const std::string& bookTitle,
              const BookConversion& conversion)
        : m_chapters(chapters),
          m_chapterCount(chapterCount),
          m_bookTitle(bookTitle),
          m_conversion(conversion) {}

    size_t count() const { return m_chapterCount == 0 ? 1 : m_chapterCount; }
    bool isTitlePage() const { return m_chapterCount == 0; }
    // The title of page k as XML text, converted as the book is.
    std::string titleOf(size_t k) const {
        return isTitlePage() ? m_bookTitle
                             : xmlTextFromGbk(m_conversion.stored(m_chapters[k].title));
    }

private:
    const ChapterList& m_chapters;
    size_t m_chapterCount;
    std::string m_bookTitle;
    const BookConversion& m_conversion;
};

// The cover's picture as the book holds it. EPUB 2 readers need only show
// the core image types (JPEG, PNG, GIF), and epubcheck refuses any other
// without a fallback the program cannot make: a WebP cover stays out.
struct BookCover {
    std::string fileName;  // "cover.jpg"
    const char* mediaType = nullptr;
    const std::string* bytes = nullptr;
};

std::optional<BookCover> coverOf(const BookDetails& details) {
    const struct {
        const char* mediaType;
        const char* fileName;
    } core[] = {
        {"image/jpeg", "cover.jpg"}, {"image/png", "cover.png"}, {"image/gif", "cover.gif"}};
    const char* type = BookDetails::coverMediaType(details.cover);
    for (const auto& c : core)
        if (type != nullptr && std::strcmp(type, c.mediaType) == 0)
            return BookCover{c.fileName, c.mediaType, &details.cover};
    return std::nullopt;
}

const char* const CoverPageName = "cover.html";

// What the package document says of the book, each as XML text.
struct BookMetadata {
    std::string title, author, identifier;
    std::string intro, kind;  // empty: left out
    std::string source;       // the book's address
    std::optional<BookCover> cover;
};

// Text a site gave (UTF-8 that may hold bytes that are none) as XML text,
// converted as the book is.
std::string xmlTextFromSite(const std::string& text, const BookConversion& conversion) {
    return xmlTextFromGbk(utf8ToGbkString(conversion.utf8(text)));
}

void writeMetadata(EntryWriter& out, const BookMetadata& book) {
    out.put("<dc:publisher>Create by Tomeferry</dc:publisher>\n");
    out.put("<dc:language>zh-cn</dc:language>\n");
    out.put("<dc:creator opf:file-as=\"Unknown\" opf:role=\"aut\">" + book.author +
            "</dc:creator>\n");
    out.put("<dc:title>" + book.title + "</dc:title>\n");
    out.put("<dc:identifier id=\"uuid_id\" opf:scheme=\"uuid\">" + book.identifier +
            "</dc:identifier>\n");
    if (!book.intro.empty()) out.put("<dc:description>" + book.intro + "</dc:description>\n");
    if (!book.kind.empty()) out.put("<dc:subject>" + book.kind + "</dc:subject>\n");
    out.put("<dc:source>" + book.source + "</dc:source>\n");
    if (book.cover) out.put("<meta name=\"cover\" content=\"cover-image\"/>\n");
}

void writePackage(EntryWriter& out, const BookMetadata& book, const BookPages& pages) {
    out.put("<?xml version='1.0' encoding='utf-8'?>\n");
    out.put("<package xmlns=" + quoted(OpfNamespace) +
            " version=\"2.0\" unique-identifier=\"uuid_id\">");
    out.put("<metadata xmlns:xsi=" + quoted(XsiNamespace) + " xmlns:opf=" + quoted(OpfNamespace) +
            " xmlns:dcterms=" + quoted(DctermsNamespace) + " xmlns:calibre=" +
            quoted(CalibreNamespace) + " xmlns:dc=" + quoted(DcNamespace) + ">");
    writeMetadata(out, book);
    out.put("</metadata>\n");
    out.put("<manifest>\n");
    out.put("<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\" />\n");
    out.put("<item href=\"page_styles.css\" id=\"page_css\" media-type=\"text/css\"/>\n");
    out.put("<item href=\"stylesheet.css\" id=\"css\" media-type=\"text/css\"/>\n");
    if (book.cover) {
        out.put("<item id=\"cover-image\" href=\"" + book.cover->fileName + "\" media-type=\"" +
                book.cover->mediaType + "\"/>\n");
        out.put("<item id=\"cover\" href=\"" + std::string(CoverPageName) +
                "\" media-type=\"application/xhtml+xml\"/>\n");
    }
    for (size_t k = 0; k < pages.count(); ++k) {
        std::string nnnn = fourDigits(k);
        out.put("<item id=\"h" + nnnn + "\" href=\"" + nnnn +
                ".html\" media-type=\"application/xhtml+xml\" />\n");
    }
    out.put("</manifest>\n");
    out.put("<spine toc=\"ncx\">\n");
    if (book.cover) out.put("<itemref idref=\"cover\"/>\n");
    for (size_t k = 0; k < pages.count(); ++k)
        out.put("<itemref idref=\"h" + fourDigits(k) + "\"/>\n");
    out.put("</spine>\n");
    // Readers open a book at its cover through the guide.
    if (book.cover)
        out.put("<guide>\n<reference type=\"cover\" title=\"\xE5\xB0\x81\xE9\x9D\xA2\" href=\"" +
                std::string(CoverPageName) + "\"/>\n</guide>\n");
    out.put("</package>\n");
}

void writeTableOfContents(EntryWriter& out, const std::string& title, const std::string& identifier,
                          const BookPages& pages) {
    out.put("<ncx xmlns=" + quoted(NcxNamespace) + " version=\"2005-1\">\n");
    out.put("<head>\n");
    out.put("  <meta name=\"dtb:uid\" content=\"" + identifier + "\"/>\n");
    out.put(" <meta name=\"dtb:depth\" content=\"2\"/>\n");
    out.put("<meta name=\"dtb:totalPageCount\" content=\"0\"/>\n");
    out.put("<meta name=\"dtb:maxPageNumber\" content=\"0\"/>\n");
    out.put("</head>\n");
    out.put("<docTitle>\n<text>" + title + "</text>\n</docTitle>\n");
    out.put("<navMap>\n");
    for (size_t k = 0; k < pages.count(); ++k) {
        std::string m = std::to_string(k + 1);
        out.put("<navPoint id=\"navPoint-" + m + "\" playOrder=\"" + m + "\">\n");
        out.put("   <navLabel>\n");
        out.put("            <text>" + pages.titleOf(k) + "</text>\n");
        out.put("   </navLabel>\n");
        out.put("         <content src=\"" + fourDigits(k) + ".html" + "\"/>\n");
        out.put("</navPoint>\n");
    }
    out.put("</navMap>\n");
    out.put("</ncx>\n");
}

void writePageHead(EntryWriter& out, const std::string& title) {
    out.put("<?xml version='1.0' encoding='utf-8'?>\n");
    out.put("<html xmlns=" + quoted(XhtmlNamespace) + ">\n");
    out.put("<head>\n");
    out.put("<title>" + title + "</title>\n");
    out.put("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"/>\n");
    out.put("<link href=\"stylesheet.css\" type=\"text/css\" rel=\"stylesheet\"/>\n");
    out.put("<link href=\"page_styles.css\" type=\"text/css\" rel=\"stylesheet\"/>\n");
    out.put("</head>\n");
    out.put("<body class=\"calibre\">\n");
}

// One chapter page; every line of the chapter becomes a paragraph (a line
// longer than a paragraph takes goes on in the next, never cutting a GBK
// character). An XHTML body must hold a block, so an empty chapter gets one
// empty paragraph.
void writeChapterPage(EntryWriter& out, const std::string& title, const std::string& text) {
    writePageHead(out, title);
    bool any = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        size_t length = end - at;
        if (length > MaxParagraphBytes) {
            length = gbkSafeLength(text.data() + at, MaxParagraphBytes);
            out.putParagraph(text.substr(at, length));
            at += length;
        } else {
            out.putParagraph(text.substr(at, length));
            at = end + 1;
        }
        any = true;
    }
    if (!any) out.put(paragraph(""));
    out.put("</body></html>\n");
}

void writeTitlePage(EntryWriter& out, const std::string& title) {
    writePageHead(out, title);
    out.put(paragraph(title));
    out.put("</body></html>\n");
}

// The cover's page: the picture alone, as large as the screen lets it be.
// Its text is a fixed word: the title is escaped for character data, not
// for an attribute.
void writeCoverPage(EntryWriter& out, const std::string& title, const BookCover& cover) {
    writePageHead(out, title);
    out.put("<div style=\"text-align: center\"><img src=\"" + cover.fileName +
            "\" alt=\"\xE5\xB0\x81\xE9\x9D\xA2\" style=\"max-width: 100%; max-height: 100%\"/>"
            "</div>\n");
    out.put("</body></html>\n");
}

void writeContainer(EntryWriter& out) {
    out.put("<?xml version=\"1.0\"?>\n");
    out.put(
        "<container version=\"1.0\" "
        "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n");
    out.put("<rootfiles>\n");
    out.put("<rootfile full-path=\"content.opf\" media-type=\"application/oebps-package+xml\"/>\n");
    out.put("</rootfiles></container>\n");
}

}  // namespace

void EpubBookWriter::write(const BookOutline& outline, ChapterTexts& texts,
                           const std::string& identifier, bool onlyIfChanged) {
    const BookConversion conversion;
    const wxString path = prepareBookPath(outline.title, outline.site, ".epub");
    const ChapterList& chapters = *outline.chapters;
    const size_t count = std::min(outline.chapterCount, chapters.size());
    const BookDetails& details = outline.details;
    BookMetadata book;
    book.title = xmlTextFromWide(conversion.wide(outline.title));
    book.author = xmlTextFromWide(outline.author);
    book.identifier = identifier;
    book.intro = xmlTextFromSite(details.description.intro, conversion);
    book.kind = xmlTextFromSite(details.description.kind, conversion);
    book.source = xmlText(outline.address);
    book.cover = coverOf(details);

    // A book abandoned by an exception stays in the temporary file, which
    // is removed; the chapter files and any earlier book are untouched.
    AtomicFile file(path);
    ZipWriter zip(file);
    EntryWriter out(zip);

    out.begin("mimetype", true);
    out.put("application/epub+zip");
    out.begin("page_styles.css");
    out.put(PageStyles);
    out.begin("stylesheet.css");
    out.put(TextStyles);
    const BookPages pages(chapters, count, book.title, conversion);
    out.begin("content.opf");
    writePackage(out, book, pages);
    out.begin("toc.ncx");
    writeTableOfContents(out, book.title, identifier, pages);
    if (book.cover) {
        out.begin(book.cover->fileName, true);  // pictures are compressed already
        out.putBytes(*book.cover->bytes);
        out.begin(CoverPageName);
        writeCoverPage(out, book.title, *book.cover);
    }
    if (pages.isTitlePage()) {
        out.begin(fourDigits(0) + ".html");
        writeTitlePage(out, book.title);
    }
    std::string text;
    ConvertedTexts converted(texts, count, conversion);
    for (size_t k = 0; k < count; ++k) {
        ChapterTexts::Read read = converted.text(k, text);
        if (read == ChapterTexts::Read::Missing) throw ChapterMissingText;
        if (read == ChapterTexts::Read::Failed) throw BookWriteFailedText;
        out.begin(fourDigits(k) + ".html");
        writeChapterPage(out, pages.titleOf(k), text);
    }
    out.directory("META-INF");
    out.begin("META-INF/container.xml");
    writeContainer(out);
    out.flush();

    if (!zip.finish() || !(onlyIfChanged ? file.commitUnlessSame(sameEntries) : file.commit()))
        throw BookWriteFailedText;
}
