#pragma once

#include <string>

// The media type of a picture by its first bytes (image/jpeg, image/png,
// image/gif, image/webp); nullptr for anything else (an error page sent in
// place of a cover, say).
const char* pictureMediaType(const std::string& bytes);
