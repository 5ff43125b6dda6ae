#include "cqidianengin.h"

#include "cqidiandownengin.h"

const char* const CqidianEngin::BaseUrl = "http://free.qidian.com";
const char* const CqidianEngin::FilesBaseUrl = "http://files.qidian.com";

CqidianEngin::CqidianEngin(const wxString& key) : CEngin(key) {}

CDownEngin* CqidianEngin::newDownEngin() { return new CqidianDownEngin; }

void CqidianEngin::search(CURL*, const wxString&, int) {}
