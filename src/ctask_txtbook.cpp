// The plain-text book: every chapter as an empty line, its title and its
// text, GBK with CR LF line ends.
#include "ctask.h"

#include <cstring>
#include <vector>

#include "bookfile.h"
#include "textfile.h"

namespace {

constexpr size_t CopyChunk = 64 * 1024;

// Appends one chapter: a line feed, the title up to its first NUL byte, a
// line feed and the chapter file's text. False when the file could not be
// read or the book not written.
bool appendChapter(CrLfFileWriter& book, const std::string& title, TextFileReader& chapter,
                   std::vector<char>& chunk) {
    book.write("\n", 1);
    book.write(title.c_str(), std::strlen(title.c_str()));
    book.write("\n", 1);
    for (size_t n; (n = chapter.read(chunk.data(), chunk.size())) > 0;) book.write(chunk.data(), n);
    return !chapter.failed() && book.good();
}

}  // namespace

void CTask::writeTxtBook() {
    const wxString path = prepareBookPath(*this, ".txt");
    AtomicFile file(path);
    CrLfFileWriter book(file);
    std::vector<char> chunk(CopyChunk);
    for (size_t position = 0; position < chapters->size(); ++position) {
        TextFileReader chapter(chapterFilePath(static_cast<int>(position)));
        // A chapter whose file is gone is left out; one that is there but
        // cannot be read would be lost with the chapter files, so the book
        // is not made.
        if (chapter.isMissing()) continue;
        if (!chapter.isOpen() || !appendChapter(book, (*chapters)[position].title, chapter, chunk))
            throw BookWriteFailedText;
    }
    if (!file.commit()) throw BookWriteFailedText;
    recordComplete();
    removeChapterFiles(chapters->size());
}
