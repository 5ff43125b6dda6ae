#include "simsites/simjson.h"

#include <cstdio>

std::string simJsonString(const std::string& utf8) {
    std::string out = "\"";
    for (char c : utf8) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                    out += escape;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

std::string simJsonField(const char* name, const std::string& utf8) {
    return std::string("\"") + name + "\":" + simJsonString(utf8);
}

std::string simJsonField(const char* name, long number) {
    return std::string("\"") + name + "\":" + std::to_string(number);
}
