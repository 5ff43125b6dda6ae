#include "sites/cengin.h"

#include <cstring>

#include "text/gbk.h"

const char* const NetworkErrorText = "NETWORKERROR";

std::string CEngin::utf8ToGbk(const std::string& utf8) {
    const size_t len = std::strlen(utf8.c_str());
    return utf8ToGbkString(len == utf8.size() ? utf8 : utf8.substr(0, len));
}
