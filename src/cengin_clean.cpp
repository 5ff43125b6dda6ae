#include "cengin.h"

#include <boost/regex.hpp>

namespace {

struct Replacement {
    boost::regex pattern;
    const char* format;
};

// Compiled once; boost::regex objects may be shared by threads for matching.
const Replacement* cleanupSteps() {
    static const Replacement steps[] = {
        {boost::regex("(&nbsp;)"), "\\x20"},
        {boost::regex("(<font color=\"[\\s\\S]*?\">|</font>)"), ""},
        {boost::regex("(<br>|<br />|<br/>|<p>)"), "\\r\\n"},
        {boost::regex("(&quot;)"), "\\\""},
        {boost::regex("([\\r\\n]{3,})"), "\\r\\n"},
    };
    return steps;
}

}  // namespace

std::string CEngin::cleanText(const std::string& html) {
    const Replacement* steps = cleanupSteps();
    std::string text = html;
    for (int i = 0; i < 5; ++i)
        text = boost::regex_replace(text, steps[i].pattern, steps[i].format,
                                    boost::format_perl);
    return text;
}
