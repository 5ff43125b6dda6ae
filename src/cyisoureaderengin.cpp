#include "cyisoureaderengin.h"

#include "cyisoureaderdownengin.h"

const char* const CyisouReaderEngin::BaseUrl = "http://www.yisou.com/";

CyisouReaderEngin::CyisouReaderEngin(const wxString& key) : CEngin(key) {}

CDownEngin* CyisouReaderEngin::newDownEngin() { return new CyisouReaderDownEngin; }

void CyisouReaderEngin::search(CURL*, const wxString&, int) {}
