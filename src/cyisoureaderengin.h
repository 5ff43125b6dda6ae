#pragma once

#include <string>
#include <vector>

#include "cengin.h"
#include "csearchevent.h"

// Searches the Yisou site (GBK pages).
class CyisouReaderEngin : public CEngin {
public:
    static const char* const BaseUrl;  // "http://www.yisou.com/"

    explicit CyisouReaderEngin(const wxString& key);
    void search(CURL* handle, const wxString& keyword, int searchType) override;
    CDownEngin* newDownEngin() override;
};
