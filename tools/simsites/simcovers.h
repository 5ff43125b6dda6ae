#pragma once

#include <string>
#include <vector>

// The covers the simulated sites serve: a tiny picture of each kind sites
// give (JPEG, PNG, GIF, WebP), each a whole, valid file.
struct SimCover {
    const char* extension;    // "jpg", as the address ends
    const char* contentType;  // "image/jpeg"
    std::string bytes;
};

// Every kind, in the order JPEG, PNG, GIF, WebP.
const std::vector<SimCover>& simCovers();
// The cover of a book on a site that shows covers: the kinds take turns by
// the book's id, so a few books show every kind.
const SimCover& simCoverOf(int bookId);
