#include "store/zipreader.h"

#include <algorithm>

#include <zlib.h>

#include "store/textfile.h"

namespace {

constexpr uint32_t LocalHeaderSignature = 0x04034b50;
constexpr uint32_t CentralHeaderSignature = 0x02014b50;
constexpr uint32_t EndOfDirectorySignature = 0x06054b50;
constexpr size_t LocalHeaderSize = 30;
constexpr size_t CentralHeaderSize = 46;
constexpr size_t EndOfDirectorySize = 22;
constexpr size_t MaxCommentSize = 0xFFFF;
constexpr uint16_t MethodStored = 0;
constexpr uint16_t MethodDeflated = 8;

unsigned get16(const unsigned char* p) { return p[0] | p[1] << 8; }

uint32_t get32(const unsigned char* p) {
    return get16(p) | static_cast<uint32_t>(get16(p + 2)) << 16;
}

bool readAt(FILE* file, long long offset, void* into, size_t size) {
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 &&
           fread(into, 1, size, file) == size;
}

bool inflateRaw(const std::string& packed, std::string& data, size_t rawSize) {
    z_stream zlib{};
    if (inflateInit2(&zlib, -MAX_WBITS) != Z_OK) return false;
    // One byte more than the entry says it holds: a stream that would give
    // more does not check out.
    data.assign(rawSize + 1, '\0');
    zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    zlib.avail_in = static_cast<uInt>(packed.size());
    zlib.next_out = reinterpret_cast<Bytef*>(&data[0]);
    zlib.avail_out = static_cast<uInt>(data.size());
    int rc = inflate(&zlib, Z_FINISH);
    bool ok = rc == Z_STREAM_END && zlib.total_out == rawSize;
    inflateEnd(&zlib);
    data.resize(rawSize);
    return ok;
}

}  // namespace

ZipReader::ZipReader(const wxString& path) {
    m_file = std::fopen(nativePath(path).c_str(), "rb");
    open();
}

ZipReader::ZipReader(InMemory, std::string bytes) : m_bytes(std::move(bytes)) {
    if (!m_bytes.empty()) m_file = fmemopen(&m_bytes[0], m_bytes.size(), "rb");
    open();
}

void ZipReader::open() {
    if (m_file == nullptr) return;
    if (fseeko(m_file, 0, SEEK_END) != 0 || (m_size = ftello(m_file)) < 0 || !readDirectory()) {
        std::fclose(m_file);
        m_file = nullptr;
        m_entries.clear();
    }
}

ZipReader::~ZipReader() {
    if (m_file != nullptr) std::fclose(m_file);
}

// The end-of-directory record sits in the last 22 bytes plus a comment of
// at most 64 KiB; the central directory it points to lists every entry.
bool ZipReader::readDirectory() {
    const size_t tail = static_cast<size_t>(
        std::min<long long>(m_size, EndOfDirectorySize + MaxCommentSize));
    if (tail < EndOfDirectorySize) return false;
    std::string end(tail, '\0');
    if (!readAt(m_file, m_size - static_cast<long long>(tail), &end[0], tail)) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(end.data());
    size_t at = tail - EndOfDirectorySize + 1;
    do {
        --at;
        if (get32(bytes + at) == EndOfDirectorySignature) break;
    } while (at > 0);
    if (get32(bytes + at) != EndOfDirectorySignature) return false;
    const unsigned count = get16(bytes + at + 10);
    const uint32_t directorySize = get32(bytes + at + 12);
    const uint32_t directoryOffset = get32(bytes + at + 16);
    if (static_cast<long long>(directoryOffset) + directorySize > m_size) return false;
    std::string directory(directorySize, '\0');
    if (directorySize > 0 && !readAt(m_file, directoryOffset, &directory[0], directorySize))
        return false;
    const auto* d = reinterpret_cast<const unsigned char*>(directory.data());
    size_t pos = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (pos + CentralHeaderSize > directory.size() ||
            get32(d + pos) != CentralHeaderSignature)
            return false;
        Entry entry;
        entry.method = static_cast<uint16_t>(get16(d + pos + 10));
        entry.crc = get32(d + pos + 16);
        entry.packedSize = get32(d + pos + 20);
        entry.rawSize = get32(d + pos + 24);
        const size_t nameLength = get16(d + pos + 28);
        const size_t extra = get16(d + pos + 30) + get16(d + pos + 32);
        entry.localOffset = get32(d + pos + 42);
        if (pos + CentralHeaderSize + nameLength + extra > directory.size()) return false;
        entry.name.assign(directory, pos + CentralHeaderSize, nameLength);
        pos += CentralHeaderSize + nameLength + extra;
        m_entries.push_back(std::move(entry));
    }
    return true;
}

std::vector<std::string> ZipReader::names() const {
    std::vector<std::string> out;
    for (const Entry& e : m_entries) out.push_back(e.name);
    return out;
}

const ZipReader::Entry* ZipReader::find(const std::string& name) const {
    for (const Entry& e : m_entries)
        if (e.name == name) return &e;
    return nullptr;
}

bool ZipReader::read(const std::string& name, std::string& data, size_t maxBytes) const {
    data.clear();
    const Entry* entry = find(name);
    if (m_file == nullptr || entry == nullptr || entry->rawSize > maxBytes) return false;
    unsigned char header[LocalHeaderSize];
    if (!readAt(m_file, entry->localOffset, header, sizeof header) ||
        get32(header) != LocalHeaderSignature)
        return false;
    const long long start =
        static_cast<long long>(entry->localOffset) + LocalHeaderSize + get16(header + 26) +
        get16(header + 28);
    if (start + entry->packedSize > m_size) return false;
    std::string packed(entry->packedSize, '\0');
    if (entry->packedSize > 0 && !readAt(m_file, start, &packed[0], packed.size())) return false;
    bool ok = false;
    if (entry->method == MethodStored && entry->packedSize == entry->rawSize) {
        data = std::move(packed);
        ok = true;
    } else if (entry->method == MethodDeflated) {
        ok = inflateRaw(packed, data, entry->rawSize);
    }
    if (ok && crc32(0L, reinterpret_cast<const Bytef*>(data.data()),
                    static_cast<uInt>(data.size())) != entry->crc)
        ok = false;
    if (!ok) data.clear();
    return ok;
}
