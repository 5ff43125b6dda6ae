#include "c99readerdownengin.h"

#include "cengin.h"

ChapterList* C99ReaderDownEngin::getChapterList(CURL*, const wxString&) { return nullptr; }

std::string C99ReaderDownEngin::getChapterText(CURL*, const wxString&) { throw NetworkErrorText; }
