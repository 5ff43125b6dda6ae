#pragma once

#include <string>

#include <wx/string.h>

#include "text/chineseconverter.h"

// The text thrown when OpenCC's configuration for the conversion the
// settings ask for cannot be loaded (GBK, like the book writers' other
// texts): 简繁转换失败. A book is not written another way than asked.
extern const char* const ChineseConversionFailedText;

// The Simplified/Traditional conversion books are written with (the
// ChineseConversion setting). It applies to what a reader sees of a book as
// the book is written (its title, chapter titles and texts, an EPUB's intro
// and kind), never to what the program keeps: chapter files, task files and
// archives stay as the site gave them, so a book can be written again
// another way. "none" gives every text back unchanged.
class BookConversion {
public:
    // The setting's conversion; throws ChineseConversionFailedText when its
    // configuration cannot be loaded.
    BookConversion();

    bool converts() const { return m_converter.converts(); }
    // Stored text (GBK extended by GB18030, gbk.h) converted, in stored form.
    std::string stored(const std::string& text) const;
    std::string utf8(const std::string& text) const { return m_converter.convert(text); }
    wxString wide(const wxString& text) const;

    // Where OpenCC's configuration files are looked for from now on; "" (as
    // at the start) for OpenCC's own folder. Tests point it at a folder
    // without them.
    static void useConfigurationFolder(const std::string& folder);

private:
    ChineseConverter m_converter;
};
