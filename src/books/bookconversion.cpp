#include "books/bookconversion.h"

#include <mutex>
#include <stdexcept>

#include "store/settings.h"
#include "text/gbk.h"

const char* const ChineseConversionFailedText =
    "\xBC\xF2\xB7\xB1\xD7\xAA\xBB\xBB\xCA\xA7\xB0\xDC";  // 简繁转换失败

namespace {

std::mutex FolderLock;
std::string& configurationFolder() {
    static std::string folder;
    return folder;
}

ChineseConverter settingsConverter() {
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(FolderLock);
        folder = configurationFolder();
    }
    try {
        return ChineseConverter(std::string(ChineseConversion.utf8_str()), folder);
    } catch (const ChineseConversionUnavailable&) {
        throw ChineseConversionFailedText;
    } catch (const std::invalid_argument&) {
        // Not one of the words: the settings never hold one, but a book is
        // not written another way than asked either.
        throw ChineseConversionFailedText;
    }
}

}  // namespace

BookConversion::BookConversion() : m_converter(settingsConverter()) {}

std::string BookConversion::stored(const std::string& text) const {
    if (!converts()) return text;
    return utf8ToGbkString(m_converter.convert(gbkToUtf8(text)));
}

wxString BookConversion::wide(const wxString& text) const {
    if (!converts()) return text;
    // Measured, not cut at a NUL: a page's title may hold one.
    const wxScopedCharBuffer utf8 = text.utf8_str();
    const std::string converted = m_converter.convert(std::string(utf8.data(), utf8.length()));
    return wxString::FromUTF8(converted.data(), converted.size());
}

void BookConversion::useConfigurationFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(FolderLock);
    configurationFolder() = folder;
}
