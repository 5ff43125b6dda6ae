#pragma once

#include <cstddef>
#include <string>

#include <wx/string.h>

#include "books/bookdetails.h"
#include "sites/cdownengin.h"

// What the book writers need of a book besides its chapters' texts: who
// it is by, where it came from, its chapters' titles in order, and what its
// site says of it. The texts come from a ChapterTexts.
struct BookOutline {
    wxString title;   // as stored; the book and its file name show it converted
    wxString site;    // the site's name, part of the file name
    wxString author;
    std::string address;  // the book's address as readers are shown it (UTF-8)
    // The chapters, in order: their titles (GBK) and how many the book
    // holds (at most the list's length).
    const ChapterList* chapters = nullptr;
    size_t chapterCount = 0;
    // The description and cover an EPUB book carries (none for TXT).
    BookDetails details;
};
