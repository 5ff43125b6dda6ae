#pragma once

#include <memory>
#include <stdexcept>
#include <string>

namespace opencc {
class SimpleConverter;
}

// Thrown when OpenCC's configuration for a conversion cannot be loaded (the
// package holding its files is missing, or a file is damaged). The text
// names the configuration file.
struct ChineseConversionUnavailable : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Simplified/Traditional conversion of UTF-8 text with OpenCC, chosen by
// the word of the ChineseConversion setting: "none" leaves the text as it
// is, "s" makes Traditional text Simplified (OpenCC's t2s.json), "t"
// makes Simplified text Traditional (s2t.json), "tw" Traditional with
// Taiwan's characters and words (s2twp.json: 软件 → 軟體), "hk" with Hong
// Kong's (s2hk.json).
//
// Loading a configuration takes tens of milliseconds (the Taiwan one over
// a hundred), so each is loaded once, at the first converter that needs
// it, and kept for the life of the program; converters share it and are
// cheap to make and copy. convert() may run on several threads at once,
// on one converter or on many: OpenCC's loaded converters are only read.
class ChineseConverter {
public:
    // Throws std::invalid_argument for a word that is none of the five, and
    // ChineseConversionUnavailable when the configuration cannot be loaded.
    // configFolder is where the configuration files are looked for; "" for
    // OpenCC's own folder (/usr/share/opencc).
    explicit ChineseConverter(const std::string& option,
                              const std::string& configFolder = std::string());

    // The text converted. Bytes that are no UTF-8 character (and NUL bytes)
    // are left as they are; the text on each side of them is converted on
    // its own. "none" returns the text unchanged.
    std::string convert(const std::string& utf8) const;
    // False for "none".
    bool converts() const { return m_opencc != nullptr; }

    // OpenCC's configuration file of an option ("s2twp.json" for "tw"),
    // nullptr for "none"; throws std::invalid_argument for anything else.
    static const char* configurationFile(const std::string& option);

private:
    std::shared_ptr<const opencc::SimpleConverter> m_opencc;  // null: "none"
};
