// CEngin::cleanText over any bytes: a chapter page's text block goes through
// it unchecked. Every step replaces a match with something shorter and the
// last one collapses runs of line ends, so the text never grows and never
// keeps three line-end bytes in a row.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzsupport.h"
#include "sites/cengin.h"

namespace {

bool hasThreeLineEndsInARow(const std::string& text) {
    int run = 0;
    for (char c : text) {
        run = (c == '\r' || c == '\n') ? run + 1 : 0;
        if (run >= 3) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string html = bytesOf(data, size);
    readAsTheEngineCallerDoes([&] {
        const std::string text = CEngin::cleanText(html);
        FUZZ_CHECK(text.size() <= html.size());
        FUZZ_CHECK(!hasThreeLineEndsInARow(text));
    });
    return 0;
}
