#pragma once

#include <string>
#include <vector>

#include "simsites/simcatalogue.h"

// What the sites that readers describe with book sources (shuhaige,
// qingyun, xinghe, zhulin, and moxiang, lanting, tingyu, qiushui whose
// sources run scripts, and wanjuan and lingxi for discovery and logins)
// share. They do not embed a chapter's catalogue HTML whole: each lays the
// chapter out as paragraphs in markup of its own (split over two pages,
// wrapped in <p>, as JSON text), so a chapter is first cut into its
// paragraphs here. The expected texts (simexpected.h) are made from the
// same paragraphs.

// The HTML fragments of a chapter's paragraphs, in order: the pieces of
// chapterHtml between break tags (<br>, <p>, </p>, any case and
// attributes) and line breaks, without the pieces whose text is blank.
std::vector<std::string> simParagraphs(const std::string& chapterHtml);

// A fragment's plain text: tags removed; the entities &nbsp; &quot; &amp;
// &lt; &gt; &apos; and numeric references decoded (others stay as written);
// no-break spaces as spaces; trimmed of ASCII whitespace, U+00A0 and
// U+3000.
std::string simParagraphText(const std::string& fragment);

// The books that site carries whose title or author contains keyword, in
// catalogue order. An empty keyword finds nothing.
std::vector<SimBook> simFindTitleOrAuthor(const SimCatalogue& catalogue, const std::string& site,
                                          const std::string& keyword);

// A book's word count as these sites state it: digits and 字, "0字" when
// the catalogue has none.
std::string simWordCount(const SimBook& book);

// A book's category, one of a few, chosen by its id.
std::string simBookCategory(const SimBook& book);

// The title of the last chapter of a book's index now, or 暂无章节 for a
// book without any.
std::string simLatestChapterTitle(const SimBook& book, const SimCatalogue& catalogue);
