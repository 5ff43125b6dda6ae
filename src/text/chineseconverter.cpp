#include "text/chineseconverter.h"

#include <map>
#include <mutex>

#include <opencc/SimpleConverter.hpp>

namespace {

// The loaded configurations by the path they were loaded from. A failed
// load is not kept: installing the missing package mends it while the
// program runs.
std::mutex LoadedLock;
std::map<std::string, std::shared_ptr<const opencc::SimpleConverter>>& loaded() {
    static std::map<std::string, std::shared_ptr<const opencc::SimpleConverter>> all;
    return all;
}

std::shared_ptr<const opencc::SimpleConverter> load(const std::string& file,
                                                    const std::string& folder) {
    const std::string path = folder.empty() ? file : folder + "/" + file;
    // Held while loading: two books starting together load a
    // configuration once, and the second waits for the first.
    std::lock_guard<std::mutex> lock(LoadedLock);
    auto& all = loaded();
    auto found = all.find(path);
    if (found != all.end()) return found->second;
    std::shared_ptr<const opencc::SimpleConverter> converter;
    try {
        converter = std::make_shared<const opencc::SimpleConverter>(path);
    } catch (const std::exception& e) {
        throw ChineseConversionUnavailable("OpenCC's configuration " + file +
                                           " cannot be loaded: " + e.what());
    } catch (...) {
        throw ChineseConversionUnavailable("OpenCC's configuration " + file +
                                           " cannot be loaded");
    }
    all.emplace(path, converter);
    return converter;
}

// The length of the UTF-8 character that starts at text[i], or 0 when the
// bytes there are none: a stray or overlong byte, a surrogate, a number
// above U+10FFFF, a character cut off by the text's end, or NUL. OpenCC
// must only ever see characters: it reads past the end of a text that
// ends inside one, throws at other bad bytes, and stops at a NUL.
size_t characterLength(const std::string& text, size_t i) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead == 0) return 0;
    if (lead < 0x80) return 1;
    // Lead bytes C0, C1 and F5 to FF start no character at all.
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (lead < 0xC2 || lead > 0xF4) return 0;
    static const char32_t Smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    char32_t code = lead & (0x7F >> length);
    if (length > text.size() - i) return 0;
    for (size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        code = code << 6 | (next & 0x3F);
    }
    if (code < Smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

}  // namespace

const char* ChineseConverter::configurationFile(const std::string& option) {
    if (option == "none") return nullptr;
    if (option == "s") return "t2s.json";
    if (option == "t") return "s2t.json";
    if (option == "tw") return "s2twp.json";
    if (option == "hk") return "s2hk.json";
    throw std::invalid_argument("no Chinese conversion \"" + option +
                                "\" (none, s, t, tw or hk)");
}

ChineseConverter::ChineseConverter(const std::string& option, const std::string& configFolder) {
    if (const char* file = configurationFile(option)) m_opencc = load(file, configFolder);
}

std::string ChineseConverter::convert(const std::string& utf8) const {
    if (!m_opencc) return utf8;
    std::string out;
    out.reserve(utf8.size() + utf8.size() / 8);
    size_t runStart = 0, i = 0;
    auto flushRun = [&] {
        if (i > runStart) out += m_opencc->Convert(utf8.substr(runStart, i - runStart));
    };
    while (i < utf8.size()) {
        const size_t length = characterLength(utf8, i);
        if (length > 0) {
            i += length;
            continue;
        }
        flushRun();
        out += utf8[i++];
        runStart = i;
    }
    flushRun();
    return out;
}
