#pragma once

#include <string>
#include <vector>

#include "cengin.h"
#include "csearchevent.h"

// Searches the free section of the Qidian site (UTF-8 pages).
class CqidianEngin : public CEngin {
public:
    static const char* const BaseUrl;      // free section, no trailing slash
    static const char* const FilesBaseUrl; // chapter script files

    explicit CqidianEngin(const wxString& key);
    void search(CURL* handle, const wxString& keyword, int searchType) override;
    CDownEngin* newDownEngin() override;
};
