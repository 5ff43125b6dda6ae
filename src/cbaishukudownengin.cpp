#include "cbaishukudownengin.h"

#include "cengin.h"

ChapterList* CBaishukuDownEngin::getChapterList(CURL*, const wxString&) { return nullptr; }

std::string CBaishukuDownEngin::getChapterText(CURL*, const wxString&) { throw NetworkErrorText; }
