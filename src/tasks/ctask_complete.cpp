// A downloaded task made complete: its chapters kept in its archive, its
// book made from the archive.
#include "tasks/ctask.h"

#include <algorithm>
#include <string>

#include "books/bookconversion.h"
#include "books/bookdetails.h"
#include "books/bookfile.h"
#include "books/chaptertexts.h"
#include "books/epubbookwriter.h"
#include "books/txtbookwriter.h"
#include "rules/sourcerule.h"
#include "rules/sourceurl.h"
#include "store/chapterarchive.h"
#include "tasks/chapterfiletexts.h"

namespace {

// The address readers are shown: a book source's link without its options.
std::string bookAddress(const wxString& bookUrl, bool ofSource) {
    const std::string url(bookUrl.utf8_str());
    if (!ofSource) return url;
    try {
        return SourceUrl(url).url();
    } catch (const RuleError&) {
        return url;
    }
}

}  // namespace

BookOutline CTask::bookOutline(bool withDetails) const {
    BookOutline book;
    book.title = title;
    book.site = site;
    book.author = author;
    book.address = bookAddress(bookUrl, !sourceUrl.empty());
    book.chapters = chapters.get();
    book.chapterCount = static_cast<size_t>(std::max(chapterCount, 0));
    if (withDetails) book.details = BookDetails::load(detailsPath());
    return book;
}

void CTask::writeTxtFile(ChapterTexts& texts, bool onlyIfChanged) const {
    TxtBookWriter::write(bookOutline(false), texts, onlyIfChanged);
}

void CTask::writeEpubFile(ChapterTexts& texts, const std::string& identifier,
                          bool onlyIfChanged) const {
    EpubBookWriter::write(bookOutline(true), texts, identifier, onlyIfChanged);
}

void CTask::writeTxtBook() {
    completeBook(0);
    removeChapterFiles(chapters->size());
}

void CTask::writeEpubBook() {
    completeBook(1);
    removeChapterFiles(chapters->size());
}

void CTask::completeBook(long format) {
    // A conversion that cannot be loaded fails the book before anything is
    // touched, as a folder that cannot be made does.
    static_cast<void>(BookConversion());
    // Asked before anything is written: a stop meanwhile leaves the task
    // downloaded, and the next start writes the book.
    if (format == 1) learnBookDetailsBeforeEpub();
    // An earlier archive (a book made before, the same task) keeps its EPUB
    // identifier, so readers see the same book.
    ArchiveInfo info = ChapterArchive(archivePath()).info();
    if (info.identifier.empty()) info.identifier = makeBookIdentifier();
    {
        ChapterFileTexts files(*this);
        ChapterArchiveWriter writer(archivePath());
        std::string text;
        for (size_t position = 0; position < chapters->size(); ++position) {
            const ChapterEntry& entry = (*chapters)[position];
            ChapterTexts::Read read = files.text(position, text);
            if (read == ChapterTexts::Read::Failed) throw BookWriteFailedText;
            // An EPUB book needs every chapter: nothing is kept without it.
            if (read == ChapterTexts::Read::Missing && format == 1) throw ChapterMissingText;
            if (!writer.add(entry.url, entry.title,
                            read == ChapterTexts::Read::Text ? &text : nullptr))
                throw BookWriteFailedText;
        }
        if (!writer.commit(info)) throw BookWriteFailedText;
    }
    ChapterArchive archive(archivePath());
    if (!archive.isOpen()) throw BookWriteFailedText;
    ArchiveTexts texts(archive);
    if (format == 0)
        writeTxtFile(texts);
    else if (format == 1)
        writeEpubFile(texts, info.identifier);
    recordComplete();
}
