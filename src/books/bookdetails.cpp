#include "books/bookdetails.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "store/textfile.h"
#include "text/mediatype.h"
#include "text/utf8text.h"

namespace {

// A file longer than its line and the largest cover is none of ours.
constexpr size_t MaxLineBytes = 1u << 20;

// A damaged file's values may be of any type: what is not of the type
// expected reads as absent.
std::string textOf(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool flagOf(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

size_t countOf(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_number_unsigned() ? it->get<size_t>() : 0;
}

}  // namespace

BookDetails BookDetails::load(const wxString& path) {
    BookDetails details;
    std::ifstream in(nativePath(path), std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    if (size <= 0 || static_cast<size_t>(size) > MaxLineBytes + 1 + MaxCoverBytes) return details;
    std::string bytes(static_cast<size_t>(size), '\0');
    in.seekg(0);
    if (!in.read(&bytes[0], size)) return details;
    const size_t lineEnd = bytes.find('\n');
    if (lineEnd == std::string::npos || lineEnd > MaxLineBytes) return details;
    const nlohmann::json line = nlohmann::json::parse(bytes.substr(0, lineEnd), nullptr, false);
    if (!line.is_object()) return details;
    details.description.coverUrl = textOf(line, "coverUrl");
    details.description.intro = textOf(line, "intro");
    details.description.kind = textOf(line, "kind");
    details.fromBookPage = flagOf(line, "fromBookPage");
    details.coverFrom = textOf(line, "coverFrom");
    // A cover cut short by a damaged file, or one that is no picture, is no
    // cover; the rest of the description stands.
    const size_t coverBytes = countOf(line, "coverBytes");
    if (bytes.size() - lineEnd - 1 == coverBytes && isCover(bytes, lineEnd + 1))
        details.cover = bytes.substr(lineEnd + 1);
    return details;
}

bool BookDetails::save(const wxString& path) const {
    const nlohmann::json line = {{"coverUrl", description.coverUrl}, {"intro", description.intro},
                                 {"kind", description.kind},         {"fromBookPage", fromBookPage},
                                 {"coverFrom", coverFrom},           {"coverBytes", cover.size()}};
    AtomicFile file(path);
    return file.write(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n") &&
           file.write(cover) && file.commit();
}

void BookDetails::takeFromHit(const BookDescription& hit) { take(hit); }

void BookDetails::takeFromBookPage(const BookDescription& page) {
    take(page);
    fromBookPage = true;
}

void BookDetails::take(const BookDescription& said) {
    for (auto [mine, theirs] : {std::make_pair(&description.coverUrl, &said.coverUrl),
                                std::make_pair(&description.intro, &said.intro),
                                std::make_pair(&description.kind, &said.kind)}) {
        const std::string value = trim(*theirs);
        if (!value.empty()) *mine = value;
    }
}

void BookDetails::keepCover(const std::string& bytes) {
    coverFrom = description.coverUrl;
    cover = isCover(bytes, 0) ? bytes : std::string();
}

bool BookDetails::isCover(const std::string& bytes, size_t at) {
    return bytes.size() - at <= MaxCoverBytes && coverMediaType(bytes.substr(at, 12)) != nullptr;
}

const char* BookDetails::coverMediaType(const std::string& bytes) {
    return pictureMediaType(bytes);
}

bool BookDetails::operator==(const BookDetails& other) const {
    return description.coverUrl == other.description.coverUrl &&
           description.intro == other.description.intro &&
           description.kind == other.description.kind && fromBookPage == other.fromBookPage &&
           coverFrom == other.coverFrom && cover == other.cover;
}
