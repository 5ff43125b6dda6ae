#include "text/mediatype.h"

namespace {

bool startsWith(const std::string& bytes, const char* signature, size_t length, size_t at = 0) {
    return bytes.size() >= at + length && bytes.compare(at, length, signature, length) == 0;
}

}  // namespace

const char* pictureMediaType(const std::string& bytes) {
    if (startsWith(bytes, "\xFF\xD8\xFF", 3)) return "image/jpeg";
    if (startsWith(bytes, "\x89PNG\r\n\x1A\n", 8)) return "image/png";
    if (startsWith(bytes, "GIF87a", 6) || startsWith(bytes, "GIF89a", 6)) return "image/gif";
    if (startsWith(bytes, "RIFF", 4) && startsWith(bytes, "WEBP", 4, 8)) return "image/webp";
    return nullptr;
}
