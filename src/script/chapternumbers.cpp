#include "script/chapternumbers.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace {

enum class Kind { AsciiDigit, Digit, Unit, TenThousand, HundredMillion };

struct Numeral {
    const char* utf8;
    Kind kind;
    unsigned value;
};

constexpr Numeral Numerals[] = {
    {"0", Kind::AsciiDigit, 0}, {"1", Kind::AsciiDigit, 1}, {"2", Kind::AsciiDigit, 2},
    {"3", Kind::AsciiDigit, 3}, {"4", Kind::AsciiDigit, 4}, {"5", Kind::AsciiDigit, 5},
    {"6", Kind::AsciiDigit, 6}, {"7", Kind::AsciiDigit, 7}, {"8", Kind::AsciiDigit, 8},
    {"9", Kind::AsciiDigit, 9},
    {"０", Kind::Digit, 0}, {"１", Kind::Digit, 1}, {"２", Kind::Digit, 2},
    {"３", Kind::Digit, 3}, {"４", Kind::Digit, 4}, {"５", Kind::Digit, 5},
    {"６", Kind::Digit, 6}, {"７", Kind::Digit, 7}, {"８", Kind::Digit, 8},
    {"９", Kind::Digit, 9},
    {"零", Kind::Digit, 0}, {"〇", Kind::Digit, 0}, {"一", Kind::Digit, 1}, {"壹", Kind::Digit, 1},
    {"二", Kind::Digit, 2}, {"两", Kind::Digit, 2}, {"兩", Kind::Digit, 2}, {"贰", Kind::Digit, 2},
    {"貳", Kind::Digit, 2}, {"三", Kind::Digit, 3}, {"叁", Kind::Digit, 3}, {"四", Kind::Digit, 4},
    {"肆", Kind::Digit, 4}, {"五", Kind::Digit, 5}, {"伍", Kind::Digit, 5}, {"六", Kind::Digit, 6},
    {"陆", Kind::Digit, 6}, {"七", Kind::Digit, 7}, {"柒", Kind::Digit, 7}, {"八", Kind::Digit, 8},
    {"捌", Kind::Digit, 8}, {"九", Kind::Digit, 9}, {"玖", Kind::Digit, 9},
    {"十", Kind::Unit, 10}, {"拾", Kind::Unit, 10}, {"百", Kind::Unit, 100}, {"佰", Kind::Unit, 100},
    {"千", Kind::Unit, 1000}, {"仟", Kind::Unit, 1000},
    {"万", Kind::TenThousand, 10000}, {"萬", Kind::TenThousand, 10000},
    {"亿", Kind::HundredMillion, 100000000}, {"億", Kind::HundredMillion, 100000000},
};

constexpr const char* CountWords[] = {"章", "节", "回", "卷", "集", "部", "篇", "话"};
constexpr char Ordinal[] = "第";
// Eighteen digits always fit in 64 bits, whatever is multiplied on the way.
constexpr uint64_t Largest = 999999999999999999ULL;

bool startsWithAt(const std::string& text, size_t at, const char* word) {
    return text.compare(at, std::char_traits<char>::length(word), word) == 0;
}

const Numeral* numeralAt(const std::string& text, size_t at) {
    for (const Numeral& numeral : Numerals)
        if (startsWithAt(text, at, numeral.utf8)) return &numeral;
    return nullptr;
}

const char* countWordAt(const std::string& text, size_t at) {
    for (const char* word : CountWords)
        if (startsWithAt(text, at, word)) return word;
    return nullptr;
}

// a * factor + b, none past Largest.
std::optional<uint64_t> scaledSum(uint64_t a, uint64_t factor, uint64_t b) {
    uint64_t product, sum;
    if (__builtin_mul_overflow(a, factor, &product) || __builtin_add_overflow(product, b, &sum) ||
        sum > Largest)
        return std::nullopt;
    return sum;
}

std::optional<uint64_t> digitByDigit(const std::vector<const Numeral*>& numerals) {
    std::optional<uint64_t> value = 0;
    for (const Numeral* numeral : numerals) {
        value = scaledSum(*value, 10, numeral->value);
        if (!value) return std::nullopt;
    }
    return value;
}

// As a number is spoken: digits before a unit multiply it (a unit alone
// counts once, "十二" is 12), 万 closes a group of four digits and 亿 a
// group of eight.
std::optional<uint64_t> spoken(const std::vector<const Numeral*>& numerals) {
    uint64_t total = 0, section = 0, number = 0;
    bool hasNumber = false;
    for (const Numeral* numeral : numerals) {
        std::optional<uint64_t> next;
        switch (numeral->kind) {
        case Kind::AsciiDigit:
        case Kind::Digit:
            next = scaledSum(number, 10, numeral->value);
            if (next) number = *next, hasNumber = true;
            break;
        case Kind::Unit:
            next = scaledSum(hasNumber ? number : 1, numeral->value, section);
            if (next) section = *next, number = 0, hasNumber = false;
            break;
        case Kind::TenThousand: {
            const uint64_t group = section + number;
            next = scaledSum(group == 0 ? 1 : group, numeral->value, total);
            if (next) total = *next, section = 0, number = 0, hasNumber = false;
            break;
        }
        case Kind::HundredMillion: {
            const uint64_t group = total + section + number;
            next = scaledSum(group == 0 ? 1 : group, numeral->value, 0);
            if (next) total = *next, section = 0, number = 0, hasNumber = false;
            break;
        }
        }
        if (!next) return std::nullopt;
    }
    const uint64_t value = total + section + number;
    if (value > Largest) return std::nullopt;
    return value;
}

std::optional<uint64_t> numeralValue(const std::vector<const Numeral*>& numerals) {
    bool hasUnit = false, allAscii = true;
    for (const Numeral* numeral : numerals) {
        hasUnit = hasUnit || numeral->kind > Kind::Digit;
        allAscii = allAscii && numeral->kind == Kind::AsciiDigit;
    }
    if (allAscii) return std::nullopt;
    return hasUnit ? spoken(numerals) : digitByDigit(numerals);
}

// The chapter number written after a "第" that ends at `at`, and where its
// count word ends; none when what follows is no convertible "numeral 章".
struct Converted {
    std::string replacement;
    size_t end;
};

std::optional<Converted> convertAfterOrdinal(const std::string& text, size_t at) {
    std::vector<const Numeral*> numerals;
    size_t i = at;
    while (const Numeral* numeral = numeralAt(text, i)) {
        numerals.push_back(numeral);
        i += std::char_traits<char>::length(numeral->utf8);
    }
    const char* word = numerals.empty() ? nullptr : countWordAt(text, i);
    if (word == nullptr) return std::nullopt;
    const std::optional<uint64_t> value = numeralValue(numerals);
    if (!value) return std::nullopt;
    return Converted{std::to_string(*value) + word, i + std::char_traits<char>::length(word)};
}

}  // namespace

std::string ChapterNumbers::toNumChapter(const std::string& text) {
    const size_t ordinalLength = std::char_traits<char>::length(Ordinal);
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;
    for (size_t at = text.find(Ordinal); at != std::string::npos; at = text.find(Ordinal, at)) {
        at += ordinalLength;
        const std::optional<Converted> converted = convertAfterOrdinal(text, at);
        if (!converted) continue;
        out.append(text, copied, at - copied);
        out += converted->replacement;
        copied = at = converted->end;
    }
    out.append(text, copied, std::string::npos);
    return out;
}
