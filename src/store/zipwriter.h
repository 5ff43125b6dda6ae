#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <zlib.h>

class AtomicFile;

// Writes a ZIP archive into an AtomicFile with memory that does not grow
// with the number of entries: each entry's sizes and checksum are filled
// into its local header once its data is written, and finish() builds the
// central directory by reading those headers back from the file.
//
// Entries are stored or deflated (Huffman coding only), dated with the
// local time when begun. Names must be ASCII. Up to 65,535 entries and
// 4 GiB; beyond that, or after any write error, the writer fails.
class ZipWriter {
public:
    explicit ZipWriter(AtomicFile& file);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Ends the current entry and begins a file entry.
    bool beginEntry(const std::string& name, bool stored = false);
    // Ends the current entry and adds a directory entry ("name/").
    bool addDirectory(const std::string& name);
    // Data of the current file entry.
    bool write(const char* data, size_t size);
    // Ends the current entry and writes the central directory. The archive
    // is complete when this returns true; the file is not committed.
    bool finish();
    bool good() const { return m_good; }

private:
    bool endEntry();
    bool beginAnyEntry(const std::string& name, uint16_t method);
    bool deflateInto(const char* data, size_t size, int flush);
    bool writeCentralDirectory();

    AtomicFile& m_file;
    z_stream m_zlib{};
    bool m_zlibReady = false;
    bool m_good = true;
    bool m_inEntry = false;
    bool m_deflating = false;
    long long m_headerOffset = 0;
    uint32_t m_crc = 0;
    uint64_t m_rawSize = 0;
    uint64_t m_packedSize = 0;
    unsigned m_entryCount = 0;
    std::string m_out;
};
