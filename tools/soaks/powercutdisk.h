#pragma once

// The disk a power cut may leave, rebuilt from a recorded run
// (powercutlog.h) after the model of the published crash-consistency
// checkers (ALICE, CrashMonkey) for the weakest common mode, ext4's
// data=writeback:
//
// - a file's data is on the disk for good once the file was synced
//   (fsync, fdatasync) after the write; a folder's names (files created,
//   renamed, removed in it) once the folder was synced after the change;
//   sync and syncfs make everything durable;
// - every change not synced yet may each be lost on its own: a write may be
//   there, missing, cut short, or missing with the file's size grown (its
//   bytes zero: the size is journalled, the data is not); a new name, a
//   rename or a removal may be undone.
//
// The replay follows the program's calls in order (the program's view of
// its files) and beside it what is durable, so that any number of disks can
// be drawn at a cut point.

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "soaks/powercutlog.h"

namespace powercut {

// How the changes not synced at the cut fare.
enum class CutFate {
    AllLost,            // every one of them undone
    NamesKeptDataLost,  // names as the program left them, unsynced data zeroed
    Random,             // each on its own
};

// A file or folder of a rebuilt disk: its path (absolute, as recorded).
struct DiskItem {
    std::string path;
    bool folder = false;
    std::string bytes;
};

// One content a path was given by a rename into place (or its removal):
// the record that did it, from which record on the program relied on it,
// and the bytes.
struct SavedVersion {
    size_t at = 0;
    size_t reliedOnFrom = SIZE_MAX;  // SIZE_MAX: not within the log
    bool present = true;
    std::string bytes;
};

class DiskReplay {
public:
    // The recorded folders exist, empty and durable, before the first record.
    DiskReplay(const std::vector<Record>& log, const std::vector<std::string>& folders);

    // Applies the records up to (not including) `cut`; cut points may only
    // grow. False, with error() saying why, at a record the model cannot
    // follow (a file it does not know, a call it cannot model).
    bool replayTo(size_t cut);
    const std::string& error() const { return m_error; }
    size_t position() const { return m_next; }
    // The command the records up to the cut belong to (Step records), or -1.
    int step() const { return m_step; }
    // What a power cut just before record position() may leave, every folder
    // and file under the recorded folders; the folders themselves first.
    std::vector<DiskItem> disk(CutFate fate, std::mt19937_64& random) const;
    // The files and folders as the program sees them at the cut: every
    // change there.
    std::vector<DiskItem> view() const;
    // Changes not yet durable at the cut: data writes and name changes.
    size_t unsyncedWrites() const;
    size_t unsyncedNames() const;

    // Every content each path was given or lost by a rename into place or
    // a removal, in order, over the whole log (a full replay of its own).
    static bool savedVersions(const std::vector<Record>& log,
                              const std::vector<std::string>& folders,
                              std::map<std::string, std::vector<SavedVersion>>& versions,
                              std::string& error);

private:
    struct DataChange {
        bool truncate = false;
        int64_t offset = 0;  // truncate: the new length
        std::string bytes;
    };
    struct NameChange {
        enum Kind { Add, Remove, Rename } kind = Add;
        std::string name, newName;
        int node = -1;
    };
    struct Node {
        bool folder = false;
        std::string data, durableData;
        std::vector<DataChange> unsyncedData;
        std::map<std::string, int> names, durableNames;
        std::vector<NameChange> unsyncedNames;
    };

    bool apply(size_t index, const Record& r);
    bool open(const Record& r);
    bool changeData(int node, const DataChange& change);
    bool makeFolder(const std::string& path);
    bool removeName(const std::string& path);
    bool rename(const Record& r);
    void syncNode(int node);
    void syncAll();
    // The folder node and the last name of `path`; false outside the
    // recorded folders or under a folder the replay does not have.
    bool locate(const std::string& path, int& folder, std::string& name) const;
    int lookUp(const std::string& path) const;
    int nodeOf(const Record& r) const;
    bool fail(size_t index, const std::string& what);
    void noteVersion(size_t index, const std::string& path, int node);
    void noteRelied(size_t index, const Record& r);

    static void applyData(std::string& data, const DataChange& change);
    std::string cutData(const Node& node, CutFate fate, std::mt19937_64& random) const;
    std::map<std::string, int> cutNames(const Node& node, CutFate fate,
                                        std::mt19937_64& random) const;
    void collect(int folder, const std::string& path,
                 const std::vector<std::map<std::string, int>>& names,
                 const std::vector<std::string>& data, std::vector<DiskItem>& out, int depth) const;

    const std::vector<Record>& m_log;
    std::vector<std::string> m_folders;
    std::vector<Node> m_nodes;                         // the recorded folders first
    std::map<std::pair<int, int>, int> m_descriptors;  // (pid, fd) -> node
    size_t m_next = 0;
    int m_step = -1;
    std::string m_error;

    // Filled when asked for (savedVersions).
    std::map<std::string, std::vector<SavedVersion>>* m_versions = nullptr;
    // Versions whose save is not yet relied on: by the thread that renamed
    // them, with the folder it may still sync.
    struct OpenSave {
        std::string path;
        size_t version;
        int pid, tid;
        std::string folder;
        int folderFd = -1;
    };
    std::vector<OpenSave> m_openSaves;
};

}  // namespace powercut
