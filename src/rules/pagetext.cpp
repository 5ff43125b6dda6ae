#include "rules/pagetext.h"

#include <cctype>

#include "text/gbk.h"
#include "text/utf8text.h"

namespace {

// The first 4 KiB hold a page's <meta> charset if it has one.
constexpr size_t MetaWindow = 4096;

bool isGbkName(const std::string& charset) {
    std::string c = asciiLower(charset);
    return c == "gbk" || c == "gb2312" || c == "gb18030" || c == "x-gbk" || c == "cp936";
}

}  // namespace

std::string charsetIn(const std::string& text) {
    std::string lower = asciiLower(text);
    size_t at = lower.find("charset=");
    if (at == std::string::npos) return std::string();
    size_t start = at + 8;
    while (start < lower.size() && (lower[start] == '"' || lower[start] == '\'' || lower[start] == ' '))
        ++start;
    size_t end = start;
    while (end < lower.size() && (std::isalnum(static_cast<unsigned char>(lower[end])) ||
                                  lower[end] == '-' || lower[end] == '_'))
        ++end;
    return lower.substr(start, end - start);
}

std::string decodeSourcePage(const std::string& bytes, const std::string& charsetOption,
                             const std::string& contentType) {
    std::string charset = charsetOption;
    if (charset.empty()) charset = charsetIn(contentType);
    if (charset.empty()) {
        std::string head = bytes.substr(0, MetaWindow);
        size_t meta = asciiLower(head).find("<meta");
        while (meta != std::string::npos && charset.empty()) {
            size_t end = head.find('>', meta);
            charset = charsetIn(head.substr(meta, end == std::string::npos ? std::string::npos
                                                                           : end - meta));
            meta = asciiLower(head).find("<meta", meta + 5);
        }
    }
    if (isGbkName(charset)) return gbkToUtf8(bytes);
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return bytes.substr(3);
    return bytes;
}
