#pragma once

#include <string>
#include <vector>

#include "cengin.h"
#include "csearchevent.h"

// Searches the Baishuku site (GBK pages).
class CBaishukuEngin : public CEngin {
public:
    static const char* const SearchHostUrl;  // "http://baishuku.com/"
    static const char* const BaseUrl;        // "http://www.baishuku.com/"

    explicit CBaishukuEngin(const wxString& key);
    void search(CURL* handle, const wxString& keyword, int searchType) override;
    CDownEngin* newDownEngin() override;
};
