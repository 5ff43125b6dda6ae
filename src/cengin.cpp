#include "cengin.h"

#include <cstring>

#include "gbk.h"

const char* const NetworkErrorText = "NETWORKERROR";

std::string CEngin::utf8ToGbk(const std::string& utf8) {
    initCodeTables();
    size_t len = std::strlen(utf8.c_str());
    if (len == 0) return std::string();
    std::string out(len + 1, '\0');
    char* buf = &out[0];
    size_t n = 0;
    utf8ToGbkBuf(utf8.data(), len, &buf, &n);
    out.resize(n);
    return out;
}
