#pragma once

#include <string>
#include <vector>

#include "cengin.h"
#include "csearchevent.h"

// Searches the 99reader site (GBK pages).
class C99ReaderEngin : public CEngin {
public:
    static const char* const BaseUrl;  // "http://www.99reader.com/"

    explicit C99ReaderEngin(const wxString& key);
    void search(CURL* handle, const wxString& keyword, int searchType) override;
    CDownEngin* newDownEngin() override;
};
