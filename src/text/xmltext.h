#pragma once

#include <string>

#include <wx/string.h>

// Text for the XML documents of an EPUB book. Whatever the text holds, the
// result is well-formed character data:
// - '<' and '>' become "&lt;" and "&gt;";
// - an '&' stays only where it begins one of the five predefined entities
//   (&amp; &lt; &gt; &quot; &apos;) or a character reference to a character
//   XML allows (&#160; &#xA0;); any other '&' becomes "&amp;", so a named
//   entity such as &hellip; shows literally, as in a plain-text book;
// - characters XML 1.0 forbids (control characters other than tab, line
//   feed and carriage return; U+FFFE, U+FFFF) are dropped.

// `utf8` must be valid UTF-8.
std::string xmlText(const std::string& utf8);
// The same for stored text (GBK extended by GB18030, gbk.h) and for a wide
// string.
std::string xmlTextFromGbk(const std::string& gbk);
std::string xmlTextFromWide(const wxString& wide);
// Appending forms for streams of many small pieces; `scratch` is reused
// between calls to hold the UTF-8 form.
void appendXmlText(std::string& out, const char* utf8, size_t size);
void appendXmlTextFromGbk(std::string& out, const std::string& gbk, std::string& scratch);

// Whether XML 1.0 allows the code point in a document.
bool isXmlChar(unsigned long codePoint);
