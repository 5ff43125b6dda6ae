#pragma once

#include <cstddef>
#include <string>

#include <wx/string.h>

#include "sites/cdownengin.h"

// A task's book description and cover, kept for its EPUB book in a small
// file beside the task file (CTask::detailsPath): one line of JSON with the
// description, then the cover's bytes as they were fetched. A task without
// the file has no description (the program's own sites give none) and its
// book is written as always. Written atomically; removed with the task.
class BookDetails {
public:
    BookDescription description;
    // Whether the description is the book page's (read once for a book; a
    // search hit's stands until then).
    bool fromBookPage = false;
    // The cover address last fetched ("" when none was) and what that gave:
    // an image, or nothing when the fetch failed or gave no image. A cover
    // is fetched once per address, so rewriting a book never asks the site.
    std::string coverFrom;
    std::string cover;

    // The largest cover taken; a bigger one is no cover.
    static constexpr size_t MaxCoverBytes = 5u << 20;

    // Reads the file; a missing or damaged one gives empty details.
    static BookDetails load(const wxString& path);
    bool save(const wxString& path) const;

    // Takes what a search hit says, or what the book's own page says; a
    // value either leaves out stays as it was. Blanks around a value are
    // the page's layout and go.
    void takeFromHit(const BookDescription& hit);
    void takeFromBookPage(const BookDescription& page);
    // Whether the cover address has not been fetched yet.
    bool coverWanted() const {
        return !description.coverUrl.empty() && coverFrom != description.coverUrl;
    }
    // Keeps what fetching the cover address gave: bytes that are an image of
    // at most MaxCoverBytes, else nothing.
    void keepCover(const std::string& bytes);

    // The media type of an image by its first bytes (image/jpeg, image/png,
    // image/gif, image/webp); nullptr for anything else.
    static const char* coverMediaType(const std::string& bytes);

    bool operator==(const BookDetails& other) const;
    bool operator!=(const BookDetails& other) const { return !(*this == other); }

private:
    void take(const BookDescription& said);
    // Whether bytes[at, end) are a cover the book can take.
    static bool isCover(const std::string& bytes, size_t at);
};
