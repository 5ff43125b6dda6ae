#include "cqidiandownengin.h"

#include "cengin.h"

ChapterList* CqidianDownEngin::getChapterList(CURL*, const wxString&) { return nullptr; }

std::string CqidianDownEngin::getChapterText(CURL*, const wxString&) { throw NetworkErrorText; }
