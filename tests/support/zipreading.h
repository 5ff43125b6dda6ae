#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/string.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

// One entry of an archive as wxWidgets' ZIP reader gives it back.
struct ZipItem {
    std::string name;  // with '/' between folders
    int method;        // wxZIP_METHOD_STORE or wxZIP_METHOD_DEFLATE
    bool directory;
    std::string data;

    bool stored() const { return method == wxZIP_METHOD_STORE; }
    bool operator==(const ZipItem& o) const {
        return name == o.name && method == o.method && directory == o.directory && data == o.data;
    }
};

inline std::ostream& operator<<(std::ostream& out, const ZipItem& item) {
    return out << item.name << " method " << item.method << " dir " << item.directory << " "
               << item.data.size() << " bytes";
}

// Every entry of the archive, in order; fails the test when an entry's data
// does not match its size and checksum.
inline std::vector<ZipItem> readZip(const std::string& path) {
    std::vector<ZipItem> items;
    wxFFileInputStream file(wxString::FromUTF8(path));
    wxZipInputStream zip(file);
    std::unique_ptr<wxZipEntry> entry;
    while (entry.reset(zip.GetNextEntry()), entry) {
        ZipItem item{std::string(entry->GetName(wxPATH_UNIX).utf8_str()), entry->GetMethod(),
                     entry->IsDir(), ""};
        char buffer[4096];
        while (zip.Read(buffer, sizeof buffer).LastRead() > 0)
            item.data.append(buffer, zip.LastRead());
        EXPECT_TRUE(zip.Eof()) << item.name << ": checksum or size does not match";
        items.push_back(item);
    }
    return items;
}

// The names of the entries, in order.
inline std::vector<std::string> namesOf(const std::vector<ZipItem>& items) {
    std::vector<std::string> names;
    for (const ZipItem& item : items) names.push_back(item.name);
    return names;
}

// The entry called `name`; nullptr when there is none.
inline const ZipItem* findItem(const std::vector<ZipItem>& items, const std::string& name) {
    for (const ZipItem& item : items)
        if (item.name == name) return &item;
    return nullptr;
}

// The entry called `name`, or one whose data says there is none (for
// comparisons that should fail readably).
inline const ZipItem& itemNamed(const std::vector<ZipItem>& items, const std::string& name) {
    static const ZipItem none{"", -1, false, "<no such entry>"};
    const ZipItem* item = findItem(items, name);
    return item != nullptr ? *item : none;
}
