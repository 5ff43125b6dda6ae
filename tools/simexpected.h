#pragma once

#include <string>

class SimCatalogue;

// What the program keeps for a book of the simulated sites, for checking a
// download against what the sites served. Sites are named as the program's
// registry does ("17k.com", "99Reader", ...).

// The GBK text the program stores for one chapter (number 1..count): the
// clean-up of the chapter's text, or the site's paid-chapter marker.
std::string simExpectedChapterText(const SimCatalogue& catalogue, const std::string& siteKey,
                                   int bookId, int number);

// The plain-text book of a whole book, exactly as the TXT writer makes it
// (GBK, CR LF). Meant for books without paid chapters on the GBK sites,
// whose index pages end at the first paid chapter.
std::string simExpectedTxtBook(const SimCatalogue& catalogue, const std::string& siteKey,
                               int bookId);
