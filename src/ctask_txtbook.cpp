// The plain-text book: every chapter as an empty line, its title and its
// text, GBK with CR LF line ends.
#include "ctask.h"

#include <cstring>
#include <string>

#include "bookfile.h"
#include "chaptertexts.h"
#include "textfile.h"

void CTask::writeTxtFile(ChapterTexts& texts, bool onlyIfChanged) const {
    const wxString path = prepareBookPath(*this, ".txt");
    AtomicFile file(path);
    CrLfFileWriter book(file);
    std::string text;
    for (size_t position = 0; position < chapters->size(); ++position) {
        // A chapter without text is left out; one that is there but cannot
        // be read would be lost with the chapter files, so the book is not
        // made.
        ChapterTexts::Read read = texts.text(position, text);
        if (read == ChapterTexts::Read::Missing) continue;
        if (read == ChapterTexts::Read::Failed) throw BookWriteFailedText;
        const std::string& title = (*chapters)[position].title;
        book.write("\n", 1);
        book.write(title.c_str(), std::strlen(title.c_str()));
        book.write("\n", 1);
        book.write(text);
        if (!book.good()) throw BookWriteFailedText;
    }
    if (!(onlyIfChanged ? file.commitUnlessSame(sameBytes) : file.commit()))
        throw BookWriteFailedText;
}
