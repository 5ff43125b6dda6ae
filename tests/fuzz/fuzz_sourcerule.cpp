// A book source's rule run on a page, both from the input: the first byte
// says how the rule is used, the rule runs to the first line feed, the page
// is the rest. Any rule that parses, on any page, must give values or
// nothing, never crash or hang.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzsupport.h"
#include "rules/htmldocument.h"
#include "rules/sourcerule.h"
#include "sources/csourcedownengin.h"
#include "sources/sourcepagereader.h"

namespace {

void runRule(unsigned kind, const std::string& rule, const std::string& pageBytes) {
    const std::string page = decodeSourcePage(pageBytes, kind & 4 ? "gbk" : "", "");
    RuleScope scope;
    scope.key = "key";
    try {
        if (kind & 1) {
            SourceRule list(rule, true);
            SourceRule field("text");
            for (const RuleValue& item : list.list(RuleValue::text(page), scope)) {
                field.string(item, scope);
                item.asText();
            }
        } else {
            SourceRule text(rule);
            std::string value = text.string(RuleValue::text(page), scope);
            if (kind & 2) CSourceDownEngin::storedChapterText(htmlToText(value));
        }
    } catch (const ScriptNeeded&) {
        // Needs a script engine the program does not have: refused.
    } catch (const RuleError&) {
        // Does not parse: refused when the source is imported.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool started = (startWxBase(), true);
    (void)started;
    if (size == 0) return 0;
    const std::string input = bytesOf(data + 1, size - 1);
    size_t split = input.find('\n');
    if (split == std::string::npos) return 0;
    runRule(data[0], input.substr(0, split), input.substr(split + 1));
    return 0;
}
