#include "cbaishukuengin.h"

#include "cbaishukudownengin.h"

const char* const CBaishukuEngin::SearchHostUrl = "http://baishuku.com/";
const char* const CBaishukuEngin::BaseUrl = "http://www.baishuku.com/";

CBaishukuEngin::CBaishukuEngin(const wxString& key) : CEngin(key) {}

CDownEngin* CBaishukuEngin::newDownEngin() { return new CBaishukuDownEngin; }

void CBaishukuEngin::search(CURL*, const wxString&, int) {}
