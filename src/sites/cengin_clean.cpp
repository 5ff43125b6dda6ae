#include "sites/cengin.h"

#include <iterator>

#include <boost/regex.hpp>

namespace {

bool contains(const std::string& text, const char* piece) {
    return text.find(piece) != std::string::npos;
}

bool hasLineEndRun(const std::string& text) {
    int run = 0;
    for (char c : text) {
        run = (c == '\r' || c == '\n') ? run + 1 : 0;
        if (run == 3) return true;
    }
    return false;
}

struct Replacement {
    boost::regex pattern;
    const char* format;
    // False only when the pattern cannot match: the step is then skipped,
    // which leaves the text as the replacement would.
    bool (*mayMatch)(const std::string&);
};

// Compiled once; boost::regex objects may be shared by threads for matching.
const Replacement* cleanupSteps() {
    static const Replacement steps[] = {
        {boost::regex("(&nbsp;)"), "\\x20",
         [](const std::string& t) { return contains(t, "&nbsp;"); }},
        {boost::regex("(<font color=\"[\\s\\S]*?\">|</font>)"), "",
         [](const std::string& t) { return contains(t, "<font color=\"") || contains(t, "</font>"); }},
        {boost::regex("(<br>|<br />|<br/>|<p>)"), "\\r\\n",
         [](const std::string& t) { return contains(t, "<br") || contains(t, "<p>"); }},
        {boost::regex("(&quot;)"), "\\\"",
         [](const std::string& t) { return contains(t, "&quot;"); }},
        // Runs of three or more CR/LF characters. Written as three classes and
        // a plus rather than {3,}: the same matches, found several times
        // faster by Boost's matcher.
        {boost::regex("([\\r\\n][\\r\\n][\\r\\n]+)"), "\\r\\n", hasLineEndRun},
    };
    return steps;
}

}  // namespace

std::string CEngin::cleanText(const std::string& html) {
    const Replacement* steps = cleanupSteps();
    std::string text = html;
    for (int i = 0; i < 5; ++i) {
        if (!steps[i].mayMatch(text)) continue;
        // Appending through a back inserter into reserved room is much cheaper
        // than the string overload, which grows its result a byte at a time.
        std::string out;
        out.reserve(text.size());
        boost::regex_replace(std::back_inserter(out), text.begin(), text.end(), steps[i].pattern,
                             steps[i].format, boost::format_perl);
        text.swap(out);
    }
    return text;
}
