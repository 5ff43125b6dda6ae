#pragma once

#include <string>

class SimCatalogue;

// What the program keeps for a book of the simulated sites, for checking a
// download against what the sites served. Sites are named as the program's
// registry does ("17k.com", "99Reader", ...). Everything follows the book's
// index as it is at the call (order, titles, texts; see SimCatalogue's
// edits), so that after an edit the expectation is a fresh download of the
// index of today.

// The GBK text the program stores for the chapter now at position number
// (1..count): the clean-up of the chapter's text, or the site's
// paid-chapter marker.
std::string simExpectedChapterText(const SimCatalogue& catalogue, const std::string& siteKey,
                                   int bookId, int number);

// The plain-text book of a whole book, exactly as the TXT writer makes it
// (GBK, CR LF). Meant for books without paid chapters on the GBK sites,
// whose index pages end at the first paid chapter.
std::string simExpectedTxtBook(const SimCatalogue& catalogue, const std::string& siteKey,
                               int bookId);

// What the program stores from the sites it reads through book sources
// ("shuhaige", "qingyun", "xinghe", "zhulin", and "moxiang", "lanting",
// "tingyu", "qiushui" whose sources run scripts, "wanjuan" with its
// discovery and "lingxi" with its login: sites named as SimSites names
// them). These sites serve every chapter's text, paid ones too, and
// what a search hit of theirs leads to is SimSites::bookUrl(site, id).

// The chapter now at position number (1..count) in GBK: the plain text of
// each of the chapter's paragraphs (tags removed, entities decoded,
// no-break spaces as spaces, the sites' advertising lines and repeated
// chapter titles absent), trimmed of ASCII whitespace, U+00A0 and U+3000,
// converted with utf8ToGbkString (characters GBK lacks are dropped); every
// line that is not empty then, followed by CR LF. Throws
// std::invalid_argument for another site name.
std::string simExpectedSourceChapterText(const SimCatalogue& catalogue,
                                         const std::string& simSiteName, int bookId, int number);

// The plain-text book: for every chapter CR LF, its title in GBK, CR LF and
// the chapter's text as above.
std::string simExpectedSourceTxtBook(const SimCatalogue& catalogue, const std::string& simSiteName,
                                     int bookId);
