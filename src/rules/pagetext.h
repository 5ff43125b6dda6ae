#pragma once

#include <string>

// A page's bytes as UTF-8 text. The charset is the address option's, else
// the Content-Type header's, else the page's <meta> charset, else UTF-8;
// GBK (gbk, gb2312, gb18030) is read with the program's own tables.
std::string decodeSourcePage(const std::string& bytes, const std::string& charsetOption,
                             const std::string& contentType);

// The value after "charset=" in a Content-Type header or a meta tag, lower
// case; "" when there is none.
std::string charsetIn(const std::string& text);
