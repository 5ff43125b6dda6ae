#include "c99readerengin.h"

#include "c99readerdownengin.h"

const char* const C99ReaderEngin::BaseUrl = "http://www.99reader.com/";

C99ReaderEngin::C99ReaderEngin(const wxString& key) : CEngin(key) {}

CDownEngin* C99ReaderEngin::newDownEngin() { return new C99ReaderDownEngin; }

void C99ReaderEngin::search(CURL*, const wxString&, int) {}
