#include "store/zipwriter.h"

#include <ctime>

#include "store/textfile.h"

namespace {

constexpr uint32_t LocalHeaderSignature = 0x04034b50;
constexpr uint32_t CentralHeaderSignature = 0x02014b50;
constexpr uint32_t EndOfDirectorySignature = 0x06054b50;
constexpr size_t LocalHeaderSize = 30;
constexpr size_t CentralHeaderSize = 46;
constexpr size_t ChecksumFieldOffset = 14;  // crc, packed size, raw size
constexpr uint16_t MethodStored = 0;
constexpr uint16_t MethodDeflated = 8;
constexpr uint32_t DosDirectoryAttribute = 0x10;
constexpr unsigned MaxEntries = 0xFFFF;
constexpr long long MaxOffset = 0xFFFFFFFFLL;
constexpr size_t OutChunk = 64 * 1024;
// Deflate with Huffman coding only. In Chinese text as UTF-8 most of what
// deflate can save lies in the repeated lead and continuation bytes of the
// characters, which Huffman coding alone captures: chapter pages shrink to
// about 71% of their size instead of 58-60% with string matching, in a third
// of the time of zlib's fastest level and a quarter of its default level.
constexpr int CompressionLevel = Z_DEFAULT_COMPRESSION;
constexpr int CompressionStrategy = Z_HUFFMAN_ONLY;

void put16(std::string& out, unsigned value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

unsigned get16(const unsigned char* p) { return p[0] | p[1] << 8; }

uint32_t get32(const unsigned char* p) {
    return get16(p) | static_cast<uint32_t>(get16(p + 2)) << 16;
}

// The local time in MS-DOS form: time in the low half, date in the high.
uint32_t dosTimeNow() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    if (local.tm_year < 80) return (1 << 5 | 1) << 16;  // 1980-01-01 00:00
    uint32_t time = local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2;
    uint32_t date = (local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday;
    return date << 16 | time;
}

uint16_t versionNeeded(uint16_t method) { return method == MethodDeflated ? 20 : 10; }

// What a local header tells the central directory about its entry.
struct LocalEntry {
    std::string fields;  // version needed … extra length, as stored
    std::string name;
    uint16_t method = 0;
    uint32_t packedSize = 0;
};

bool readLocalEntry(AtomicFile& file, long long offset, LocalEntry& entry) {
    unsigned char header[LocalHeaderSize];
    if (!file.readAt(offset, reinterpret_cast<char*>(header), sizeof header)) return false;
    if (get32(header) != LocalHeaderSignature) return false;
    entry.fields.assign(reinterpret_cast<char*>(header) + 4, LocalHeaderSize - 4);
    entry.method = static_cast<uint16_t>(get16(header + 8));
    entry.packedSize = get32(header + 18);
    entry.name.assign(get16(header + 26), '\0');
    return entry.name.empty() ||
           file.readAt(offset + LocalHeaderSize, &entry.name[0], entry.name.size());
}

void putCentralHeader(std::string& out, const LocalEntry& entry, uint32_t localOffset) {
    bool directory = !entry.name.empty() && entry.name.back() == '/';
    put32(out, CentralHeaderSignature);
    put16(out, 20);       // made by: MS-DOS, version 2.0
    out += entry.fields;  // version needed … name length, extra length
    put16(out, 0);        // comment length
    put16(out, 0);        // disk
    put16(out, 0);        // internal attributes
    put32(out, directory ? DosDirectoryAttribute : 0);
    put32(out, localOffset);
    out += entry.name;
}

}  // namespace

ZipWriter::ZipWriter(AtomicFile& file) : m_file(file) {
    m_zlibReady = deflateInit2(&m_zlib, CompressionLevel, Z_DEFLATED, -MAX_WBITS, 8,
                               CompressionStrategy) == Z_OK;
    m_good = m_zlibReady && m_file.good();
    m_out.reserve(OutChunk);
}

ZipWriter::~ZipWriter() {
    if (m_zlibReady) deflateEnd(&m_zlib);
}

bool ZipWriter::beginEntry(const std::string& name, bool stored) {
    return beginAnyEntry(name, stored ? MethodStored : MethodDeflated);
}

bool ZipWriter::addDirectory(const std::string& name) {
    return beginAnyEntry(name + "/", MethodStored) && endEntry();
}

bool ZipWriter::beginAnyEntry(const std::string& name, uint16_t method) {
    if (!endEntry()) return false;
    m_headerOffset = m_file.size();
    if (m_entryCount >= MaxEntries || m_headerOffset < 0 || m_headerOffset > MaxOffset)
        return m_good = false;
    std::string header;
    put32(header, LocalHeaderSignature);
    put16(header, versionNeeded(method));
    put16(header, 0);  // flags: sizes are in this header, names ASCII
    put16(header, method);
    put32(header, dosTimeNow());
    put32(header, 0);  // crc, packed and raw size: filled in by endEntry
    put32(header, 0);
    put32(header, 0);
    put16(header, static_cast<unsigned>(name.size()));
    put16(header, 0);  // extra length
    header += name;
    m_good = m_file.write(header);
    m_inEntry = true;
    m_deflating = method == MethodDeflated;
    m_crc = static_cast<uint32_t>(crc32(0, nullptr, 0));
    m_rawSize = m_packedSize = 0;
    ++m_entryCount;
    if (m_deflating) m_good = m_good && deflateReset(&m_zlib) == Z_OK;
    return m_good;
}

bool ZipWriter::write(const char* data, size_t size) {
    if (!m_good || !m_inEntry || size == 0) return m_good && m_inEntry;
    m_crc = static_cast<uint32_t>(
        crc32_z(m_crc, reinterpret_cast<const Bytef*>(data), static_cast<z_size_t>(size)));
    m_rawSize += size;
    if (m_deflating) return deflateInto(data, size, Z_NO_FLUSH);
    m_packedSize += size;
    return m_good = m_file.write(data, size);
}

// Runs the compressor over the data and writes what it gives.
bool ZipWriter::deflateInto(const char* data, size_t size, int flush) {
    m_zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    m_zlib.avail_in = static_cast<uInt>(size);
    int result;
    do {
        m_out.resize(OutChunk);
        m_zlib.next_out = reinterpret_cast<Bytef*>(&m_out[0]);
        m_zlib.avail_out = static_cast<uInt>(m_out.size());
        result = deflate(&m_zlib, flush);
        if (result == Z_STREAM_ERROR) return m_good = false;
        size_t produced = m_out.size() - m_zlib.avail_out;
        m_packedSize += produced;
        if (!m_file.write(m_out.data(), produced)) return m_good = false;
    } while (m_zlib.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    return true;
}

bool ZipWriter::endEntry() {
    if (!m_inEntry) return m_good;
    m_inEntry = false;
    if (!m_good) return false;
    if (m_deflating && !deflateInto(nullptr, 0, Z_FINISH)) return false;
    if (m_rawSize > 0xFFFFFFFFu || m_packedSize > 0xFFFFFFFFu) return m_good = false;
    std::string sizes;
    put32(sizes, m_crc);
    put32(sizes, static_cast<uint32_t>(m_packedSize));
    put32(sizes, static_cast<uint32_t>(m_rawSize));
    return m_good = m_file.patch(m_headerOffset + ChecksumFieldOffset, sizes.data(), sizes.size());
}

bool ZipWriter::writeCentralDirectory() {
    const long long directoryOffset = m_file.size();
    if (directoryOffset < 0 || directoryOffset > MaxOffset) return false;
    std::string out;
    out.reserve(OutChunk);
    long long offset = 0;
    for (unsigned i = 0; i < m_entryCount; ++i) {
        LocalEntry entry;
        if (!readLocalEntry(m_file, offset, entry)) return false;
        // Written in slices, so that the directory's size does not matter.
        if (out.size() + CentralHeaderSize + entry.name.size() > OutChunk) {
            if (!m_file.write(out)) return false;
            out.clear();
        }
        putCentralHeader(out, entry, static_cast<uint32_t>(offset));
        offset += LocalHeaderSize + entry.name.size() + entry.packedSize;
    }
    const long long directorySize =
        m_file.size() + static_cast<long long>(out.size()) - directoryOffset;
    put32(out, EndOfDirectorySignature);
    put16(out, 0);  // this disk
    put16(out, 0);  // disk of the directory
    put16(out, m_entryCount);
    put16(out, m_entryCount);
    put32(out, static_cast<uint32_t>(directorySize));
    put32(out, static_cast<uint32_t>(directoryOffset));
    put16(out, 0);  // comment length
    return m_file.write(out);
}

bool ZipWriter::finish() {
    if (!endEntry()) return false;
    return m_good = writeCentralDirectory();
}
