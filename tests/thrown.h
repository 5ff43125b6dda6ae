#pragma once

#include <string>

// What an engine operation threw, for checking the program's exception
// values: the text of a thrown narrow text ("" when it threw none), and the
// thrown integer (0 when it threw none).
template <typename Operation>
std::string thrownText(Operation operation) {
    try {
        operation();
    } catch (const char* text) {
        return text;
    }
    return "";
}

template <typename Operation>
int thrownCode(Operation operation) {
    try {
        operation();
    } catch (int code) {
        return code;
    }
    return 0;
}
