#include "books/txtbookwriter.h"

#include <string>

#include "books/bookconversion.h"
#include "books/bookfile.h"
#include "books/chaptertexts.h"
#include "books/convertedtexts.h"
#include "store/settings.h"
#include "store/textfile.h"
#include "text/gbk.h"

namespace {

enum class TxtEncoding { Gbk, Gb18030, Utf8 };

TxtEncoding txtEncodingSetting() {
    if (TextEncoding == "utf-8") return TxtEncoding::Utf8;
    if (TextEncoding == "gb18030") return TxtEncoding::Gb18030;
    return TxtEncoding::Gbk;
}

// Writes stored text (converted already) in the book's encoding: GB18030
// is the stored form itself; GBK is what books always were, the characters
// only GB18030 holds left out; UTF-8 is converted (`scratch` holds it).
bool writeInEncoding(CrLfFileWriter& book, TxtEncoding encoding, const std::string& stored,
                     std::string& scratch) {
    switch (encoding) {
    case TxtEncoding::Gb18030:
        return book.write(stored);
    case TxtEncoding::Utf8:
        gbkToUtf8(stored, scratch);
        return book.write(scratch);
    case TxtEncoding::Gbk:
        break;
    }
    return book.write(plainGbk(stored));
}

}  // namespace

void TxtBookWriter::write(const BookOutline& outline, ChapterTexts& texts, bool onlyIfChanged) {
    const TxtEncoding encoding = txtEncodingSetting();
    const BookConversion conversion;
    const wxString path = prepareBookPath(outline.title, outline.site, ".txt");
    AtomicFile file(path);
    CrLfFileWriter book(file);
    // A UTF-8 book starts with a byte-order mark: Windows' editors and many
    // readers would take it for the local code page without one.
    if (encoding == TxtEncoding::Utf8) book.write("\xEF\xBB\xBF", 3);
    std::string text, scratch;
    const ChapterList& chapters = *outline.chapters;
    ConvertedTexts converted(texts, chapters.size(), conversion);
    for (size_t position = 0; position < chapters.size(); ++position) {
        // A chapter without text is left out; one that is there but cannot
        // be read would be lost with the chapter files, so the book is not
        // made.
        ChapterTexts::Read read = converted.text(position, text);
        if (read == ChapterTexts::Read::Missing) continue;
        if (read == ChapterTexts::Read::Failed) throw BookWriteFailedText;
        const std::string title = chapters[position].title.c_str();
        book.write("\n", 1);
        writeInEncoding(book, encoding, conversion.stored(title), scratch);
        book.write("\n", 1);
        writeInEncoding(book, encoding, text, scratch);
        if (!book.good()) throw BookWriteFailedText;
    }
    if (!(onlyIfChanged ? file.commitUnlessSame(sameBytes) : file.commit()))
        throw BookWriteFailedText;
}
