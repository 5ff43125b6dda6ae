// The power-cut soak's model of the disk (tools/soaks/powercutdisk.h): from a log
// of calls, which disks a power cut may leave, and which saved versions the
// program relied on.
#include "soaks/powercutdisk.h"

#include <fcntl.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using powercut::Call;
using powercut::CutFate;
using powercut::DiskReplay;
using powercut::Record;

const std::string Folder = "/data";

Record call(Call c, int fd = -1, const std::string& path = "", const std::string& other = "",
            const std::string& data = "", uint32_t flags = 0, int tid = 1) {
    Record r;
    r.call = c;
    r.pid = 7;
    r.tid = tid;
    r.fd = fd;
    r.flags = flags;
    r.path = path.empty() ? path : Folder + "/" + path;
    r.otherPath = other.empty() ? other : Folder + "/" + other;
    r.data = data;
    return r;
}

// The calls of a save: a temporary file written (and synced), renamed over
// `name` (and its folder synced).
std::vector<Record> save(const std::string& name, const std::string& bytes, bool syncData,
                         bool syncFolder, int tid = 1) {
    std::vector<Record> calls = {
        call(Call::Open, 3, "tmp", "", "", O_CREAT | O_WRONLY | O_EXCL, tid),
        call(Call::Write, 3, "", "", bytes, 0, tid),
    };
    if (syncData) calls.push_back(call(Call::Sync, 3, "", "", "", powercut::Fdatasync, tid));
    calls.push_back(call(Call::Close, 3, "", "", "", 0, tid));
    calls.push_back(call(Call::Rename, -1, "tmp", name, "", 0, tid));
    if (syncFolder) {
        Record open = call(Call::Open, 4, "", "", "", O_RDONLY | O_DIRECTORY, tid);
        open.path = Folder;
        calls.push_back(open);
        calls.push_back(call(Call::Sync, 4, "", "", "", powercut::Fsync, tid));
        calls.push_back(call(Call::Close, 4, "", "", "", 0, tid));
    }
    return calls;
}

// A disk as names -> bytes.
std::map<std::string, std::string> disk(const std::vector<Record>& log, CutFate fate,
                                        std::mt19937_64& random) {
    DiskReplay replay(log, {Folder});
    EXPECT_TRUE(replay.replayTo(log.size())) << replay.error();
    std::map<std::string, std::string> files;
    for (const powercut::DiskItem& item : replay.disk(fate, random))
        if (!item.folder) files[item.path.substr(Folder.size() + 1)] = item.bytes;
    return files;
}

using Files = std::map<std::string, std::string>;

}  // namespace

TEST(PowerCutDisk, WhatIsSyncedStaysAndWhatIsNotMayBeLostEachOnItsOwn) {
    const std::string zeros(3, '\0');
    const struct {
        const char* name;
        std::vector<Record> log;
        Files allLost, namesKeptDataLost;
    } cases[] = {
        {"nothing synced", save("f", "abc", false, false), {}, {{"f", zeros}}},
        {"data synced, the folder not", save("f", "abc", true, false), {}, {{"f", "abc"}}},
        {"the folder synced, the data not",
         save("f", "abc", false, true),
         {{"f", ""}},
         {{"f", zeros}}},
        {"both synced", save("f", "abc", true, true), {{"f", "abc"}}, {{"f", "abc"}}},
    };
    std::mt19937_64 random(1);
    for (const auto& c : cases) {
        EXPECT_EQ(c.allLost, disk(c.log, CutFate::AllLost, random)) << c.name;
        EXPECT_EQ(c.namesKeptDataLost, disk(c.log, CutFate::NamesKeptDataLost, random)) << c.name;
    }

    // Unsynced, a disk may hold the temporary file or the saved one or
    // neither, with any prefix of the bytes, zero-filled or not.
    std::set<std::string> seen;
    for (int draw = 0; draw < 300; ++draw) {
        const Files files = disk(save("f", "abcd", false, false), CutFate::Random, random);
        ASSERT_LE(files.size(), 1u);
        if (files.empty()) {
            seen.insert("none");
            continue;
        }
        const std::string& bytes = files.begin()->second;
        const std::string text = bytes.substr(0, bytes.find('\0'));
        EXPECT_EQ(std::string("abcd").substr(0, text.size()), text);
        EXPECT_TRUE(bytes.size() == text.size() || bytes.size() == 4) << "zeros only to the end";
        seen.insert(files.begin()->first + (text == "abcd" ? " whole" : " not whole"));
    }
    EXPECT_EQ(
        (std::set<std::string>{"none", "tmp whole", "tmp not whole", "f whole", "f not whole"}),
        seen);
}

TEST(PowerCutDisk, ASaveIsReliedOnOnceItsThreadGoesOnAndAnUnsyncedRemovalMayBeUndone) {
    // g made, then f saved and its folder synced (g's name with it), then
    // another thread writes to g and the saving thread removes g.
    std::vector<Record> log = {call(Call::Open, 9, "g", "", "", O_CREAT | O_WRONLY)};
    const size_t rename = log.size() + 4;
    for (const Record& r : save("f", "one", true, true)) log.push_back(r);
    log.push_back(call(Call::Write, 9, "", "", "x", 0, 2));
    const size_t goesOn = log.size();
    log.push_back(call(Call::Unlink, -1, "g"));

    std::map<std::string, std::vector<powercut::SavedVersion>> versions;
    std::string error;
    ASSERT_TRUE(DiskReplay::savedVersions(log, {Folder}, versions, error)) << error;
    const std::vector<powercut::SavedVersion>& f = versions[Folder + "/f"];
    ASSERT_EQ(1u, f.size());
    EXPECT_EQ(rename, f[0].at);
    EXPECT_EQ("one", f[0].bytes);
    EXPECT_EQ(goesOn, f[0].reliedOnFrom) << "not at the folder sync, not at another thread's call";
    ASSERT_EQ(1u, versions[Folder + "/g"].size());
    EXPECT_FALSE(versions[Folder + "/g"][0].present);

    std::mt19937_64 random(2);
    EXPECT_EQ((Files{{"f", "one"}, {"g", ""}}), disk(log, CutFate::AllLost, random))
        << "the removal undone, g's unsynced byte lost";
    EXPECT_EQ((Files{{"f", "one"}}), disk(log, CutFate::NamesKeptDataLost, random));
}
