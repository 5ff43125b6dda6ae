#include "cyisoureaderdownengin.h"

#include "cengin.h"

ChapterList* CyisouReaderDownEngin::getChapterList(CURL*, const wxString&) { return nullptr; }

std::string CyisouReaderDownEngin::getChapterText(CURL*, const wxString&) { throw NetworkErrorText; }
