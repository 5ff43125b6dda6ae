#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <wx/string.h>

// Reads the entries of a ZIP archive the program wrote (stored or deflated,
// no ZIP64), one at a time and in any order. A damaged or hostile archive
// reads as not open, or its broken entries as unreadable; nothing in it can
// make the reader take more memory than the entry sizes it is asked for
// allow. Not thread-safe; one reader per thread.
class ZipReader {
public:
    explicit ZipReader(const wxString& path);
    // An archive held in memory (a download), read in place.
    struct InMemory {};
    ZipReader(InMemory, std::string bytes);
    ~ZipReader();
    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    // Whether the archive and its central directory could be read.
    bool isOpen() const { return m_file != nullptr; }
    std::vector<std::string> names() const;
    // The data of the entry with this name into `data`; false when there is
    // none, it is larger than maxBytes, or its data does not check out.
    bool read(const std::string& name, std::string& data, size_t maxBytes) const;

private:
    struct Entry {
        std::string name;
        uint16_t method = 0;
        uint32_t crc = 0;
        uint32_t packedSize = 0;
        uint32_t rawSize = 0;
        uint32_t localOffset = 0;
    };
    bool readDirectory();
    const Entry* find(const std::string& name) const;

    void open();

    std::string m_bytes;  // the archive, when it is read in memory
    FILE* m_file = nullptr;
    long long m_size = 0;
    std::vector<Entry> m_entries;
};
