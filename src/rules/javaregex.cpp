#include "rules/javaregex.h"

#include <boost/regex.hpp>

#include "text/utf8text.h"

namespace {

constexpr char32_t Replacement = 0xFFFD;

using Regex = boost::wregex;
using Flags = boost::regex_constants::syntax_option_type;

std::wstring toWide(const std::u32string& text) { return std::wstring(text.begin(), text.end()); }

std::u32string fromWide(const std::wstring& text) {
    return std::u32string(text.begin(), text.end());
}

std::wstring wide(const std::string& utf8) { return toWide(utf8ToUtf32(utf8)); }

std::string narrow(const std::wstring& text) { return utf32ToUtf8(fromWide(text)); }

// The Han characters, for the script and block classes Java knows by name.
const wchar_t* hanRanges(const std::wstring& name) {
    static const std::wstring Han[] = {L"Han", L"IsHan", L"script=Han", L"sc=Han",
                                       L"IsIdeographic"};
    for (const std::wstring& n : Han)
        if (name == n) return L"\\x{2E80}-\\x{2FDF}\\x{3005}\\x{3007}\\x{3021}-\\x{3029}"
                              L"\\x{3038}-\\x{303B}\\x{3400}-\\x{4DBF}\\x{4E00}-\\x{9FFF}"
                              L"\\x{F900}-\\x{FAFF}\\x{20000}-\\x{3134F}";
    if (name == L"InCJKUnifiedIdeographs" || name == L"InCJK_Unified_Ideographs")
        return L"\\x{4E00}-\\x{9FFF}";
    return nullptr;
}

bool isHex(wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

// Java's pattern syntax where Boost's differs: \uXXXX escapes and the Han
// classes by name. Everything else is the same in both.
std::wstring translatePattern(const std::wstring& java) {
    std::wstring out;
    int classDepth = 0;
    for (size_t i = 0; i < java.size(); ++i) {
        wchar_t c = java[i];
        if (c != L'\\' || i + 1 >= java.size()) {
            if (c == L'[') ++classDepth;
            if (c == L']' && classDepth > 0) --classDepth;
            out += c;
            continue;
        }
        wchar_t next = java[i + 1];
        if (next == L'u' && i + 5 < java.size() && isHex(java[i + 2]) && isHex(java[i + 3]) &&
            isHex(java[i + 4]) && isHex(java[i + 5])) {
            out += L"\\x{" + java.substr(i + 2, 4) + L"}";
            i += 5;
            continue;
        }
        if ((next == L'p' || next == L'P') && i + 2 < java.size() && java[i + 2] == L'{') {
            size_t close = java.find(L'}', i + 3);
            if (close != std::wstring::npos) {
                const wchar_t* ranges = hanRanges(java.substr(i + 3, close - i - 3));
                if (ranges != nullptr && (classDepth == 0 || next == L'p')) {
                    if (classDepth > 0)
                        out += ranges;
                    else
                        out += (next == L'p' ? L"[" : L"[^") + std::wstring(ranges) + L"]";
                    i = close;
                    continue;
                }
            }
        }
        out += c;
        out += next;
        ++i;
    }
    return out;
}

// Java's replacement syntax in Boost's Perl format: $n takes as many digits
// as name an existing group, ${name} is a named group, a backslash makes the
// next character literal; anything else is literal.
std::wstring translateReplacement(const std::wstring& java, unsigned groups) {
    std::wstring out;
    for (size_t i = 0; i < java.size(); ++i) {
        wchar_t c = java[i];
        if (c == L'\\' && i + 1 < java.size()) {
            c = java[++i];
        } else if (c == L'$' && i + 1 < java.size() && java[i + 1] >= L'0' &&
                   java[i + 1] <= L'9') {
            unsigned group = static_cast<unsigned>(java[++i] - L'0');
            while (i + 1 < java.size() && java[i + 1] >= L'0' && java[i + 1] <= L'9' &&
                   group * 10 + static_cast<unsigned>(java[i + 1] - L'0') <= groups)
                group = group * 10 + static_cast<unsigned>(java[++i] - L'0');
            out += L"${" + std::to_wstring(group) + L"}";
            continue;
        } else if (c == L'$' && i + 1 < java.size() && java[i + 1] == L'{') {
            size_t close = java.find(L'}', i + 2);
            if (close != std::wstring::npos) {
                out += L"$+{" + java.substr(i + 2, close - i - 2) + L"}";
                i = close;
                continue;
            }
        }
        if (c == L'$' || c == L'\\') out += L'\\';
        out += c;
    }
    return out;
}

// Runs a match; Boost's complexity limit becomes RegexTooComplex.
template <typename Work>
auto guarded(Work work) -> decltype(work()) {
    try {
        return work();
    } catch (const RegexTooComplex&) {
        throw;
    } catch (const std::runtime_error& e) {
        throw RegexTooComplex(e.what());
    }
}

}  // namespace

struct JavaRegex::Impl {
    Regex regex;
    unsigned groups = 0;
};

JavaRegex::JavaRegex(const std::string& pattern, bool ignoreCase) {
    auto impl = std::make_shared<Impl>();
    // Java: '.' does not cross line ends, '^' and '$' are the text's ends.
    Flags flags = boost::regex_constants::perl | boost::regex_constants::no_mod_s |
                  boost::regex_constants::no_mod_m;
    if (ignoreCase) flags |= boost::regex_constants::icase;
    try {
        impl->regex.assign(translatePattern(wide(pattern)), flags);
    } catch (const std::exception& e) {
        throw JavaRegexError(std::string("bad regular expression: ") + e.what());
    }
    impl->groups = static_cast<unsigned>(impl->regex.mark_count());
    m_impl = std::move(impl);
}

JavaRegex::~JavaRegex() = default;
JavaRegex::JavaRegex(const JavaRegex&) = default;
JavaRegex& JavaRegex::operator=(const JavaRegex&) = default;

bool JavaRegex::search(const std::string& text) const {
    return guarded([&] { return boost::regex_search(wide(text), m_impl->regex); });
}

bool JavaRegex::fullMatch(const std::string& text) const {
    return guarded([&] { return boost::regex_match(wide(text), m_impl->regex); });
}

std::string JavaRegex::replaceAll(const std::string& text, const std::string& replacement) const {
    return guarded([&] {
        return narrow(boost::regex_replace(wide(text), m_impl->regex,
                                           translateReplacement(wide(replacement), m_impl->groups),
                                           boost::format_perl));
    });
}

std::string JavaRegex::replaceFirst(const std::string& text,
                                    const std::string& replacement) const {
    return guarded([&] {
        return narrow(boost::regex_replace(
            wide(text), m_impl->regex, translateReplacement(wide(replacement), m_impl->groups),
            boost::format_perl | boost::format_first_only));
    });
}

std::optional<std::string> JavaRegex::firstMatchReplaced(const std::string& text,
                                                         const std::string& replacement) const {
    const std::wstring subject = wide(text);
    boost::wsmatch match;
    if (!guarded([&] { return boost::regex_search(subject, match, m_impl->regex); }))
        return std::nullopt;
    return narrow(match.format(translateReplacement(wide(replacement), m_impl->groups),
                               boost::format_perl));
}

std::vector<std::vector<std::string>> JavaRegex::allMatches(const std::string& text) const {
    const std::wstring subject = wide(text);
    return guarded([&] {
        std::vector<std::vector<std::string>> out;
        for (boost::wsregex_iterator it(subject.begin(), subject.end(), m_impl->regex), end;
             it != end; ++it) {
            std::vector<std::string> groups;
            for (size_t g = 0; g < it->size(); ++g) groups.push_back(narrow((*it)[g].str()));
            out.push_back(std::move(groups));
        }
        return out;
    });
}

std::u32string utf8ToUtf32(const std::string& utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t n = utf8.size();
    for (size_t i = 0; i < n;) {
        unsigned char b = s[i];
        size_t length = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        char32_t c = length == 1 ? b : length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
        bool valid = length != 0 && i + length <= n;
        for (size_t k = 1; valid && k < length; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) valid = false;
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static const char32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (valid && (c < Least[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)))
            valid = false;
        out += valid ? c : Replacement;
        i += valid ? length : 1;
    }
    return out;
}

std::string utf32ToUtf8(const std::u32string& text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) appendUtf8(out, c);
    return out;
}
