#include "store/zipwriter.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/string.h>

#include "store/textfile.h"
#include "support/sandbox.h"
#include "support/zipreading.h"

namespace {

class ZipWriterTest : public Sandbox {
protected:
    std::string archive() const { return m_home + "/a.zip"; }
};

}  // namespace

TEST_F(ZipWriterTest, EntriesReadBackWithTheirNamesMethodsAndData) {
    std::string big;
    for (unsigned i = 0; big.size() < 300000; ++i) big += std::to_string(i * 2654435761u) + "\n";
    {
        AtomicFile file(wxString::FromUTF8(archive()));
        ZipWriter zip(file);
        ASSERT_TRUE(zip.beginEntry("mimetype", true));
        ASSERT_TRUE(zip.write("application/epub+zip", 20));
        ASSERT_TRUE(zip.beginEntry("empty"));
        ASSERT_TRUE(zip.beginEntry("big.txt"));
        for (size_t at = 0; at < big.size(); at += 1000)
            ASSERT_TRUE(zip.write(big.data() + at, std::min<size_t>(1000, big.size() - at)));
        ASSERT_TRUE(zip.addDirectory("META-INF"));
        ASSERT_TRUE(zip.beginEntry("META-INF/stored", true));
        ASSERT_TRUE(zip.write(big.data(), 70000));
        ASSERT_TRUE(zip.finish());
        ASSERT_TRUE(file.commit());
    }
    std::vector<ZipItem> expected = {
        {"mimetype", wxZIP_METHOD_STORE, false, "application/epub+zip"},
        {"empty", wxZIP_METHOD_DEFLATE, false, ""},
        {"big.txt", wxZIP_METHOD_DEFLATE, false, big},
        {"META-INF/", wxZIP_METHOD_STORE, true, ""},
        {"META-INF/stored", wxZIP_METHOD_STORE, false, big.substr(0, 70000)},
    };
    EXPECT_EQ(expected, readZip(archive()));
    std::string bytes = readFile(archive());
    EXPECT_EQ("mimetypeapplication/epub+zip", bytes.substr(30, 28));
    EXPECT_LT(bytes.size(), big.size());  // the big entry is compressed
    // An independent reader finds every checksum right.
    EXPECT_EQ(0, std::system(("unzip -tq '" + archive() + "' >/dev/null").c_str()));
}

TEST_F(ZipWriterTest, AnArchiveWithoutEntriesIsJustTheEndRecord) {
    AtomicFile file(wxString::FromUTF8(archive()));
    ZipWriter zip(file);
    ASSERT_TRUE(zip.finish());
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(std::string("PK\x05\x06", 4) + std::string(18, '\0'), readFile(archive()));
}

TEST_F(ZipWriterTest, MoreEntriesThanTheFormatCountsFail) {
    AtomicFile file(wxString::FromUTF8(archive()));
    ZipWriter zip(file);
    for (unsigned i = 0; i < 0xFFFF; ++i) ASSERT_TRUE(zip.beginEntry("e", true)) << i;
    EXPECT_FALSE(zip.beginEntry("one too many", true));
    EXPECT_FALSE(zip.finish());
}
