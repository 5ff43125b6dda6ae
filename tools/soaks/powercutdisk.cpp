#include "soaks/powercutdisk.h"

#include <fcntl.h>

#include <algorithm>

namespace powercut {

namespace {

constexpr int MaxDepth = 64;

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::vector<std::string> components(const std::string& relative) {
    std::vector<std::string> parts;
    size_t from = 0;
    while (from <= relative.size()) {
        size_t at = relative.find('/', from);
        if (at == std::string::npos) at = relative.size();
        if (at > from) parts.push_back(relative.substr(from, at - from));
        from = at + 1;
    }
    return parts;
}

bool chance(std::mt19937_64& random, int percent) {
    return std::uniform_int_distribution<int>(0, 99)(random) < percent;
}

}  // namespace

DiskReplay::DiskReplay(const std::vector<Record>& log, const std::vector<std::string>& folders)
    : m_log(log), m_folders(folders) {
    for (size_t k = 0; k < folders.size(); ++k) {
        Node root;
        root.folder = true;
        m_nodes.push_back(root);
    }
}

bool DiskReplay::fail(size_t index, const std::string& what) {
    m_error = "record " + std::to_string(index) + ": " + what;
    return false;
}

bool DiskReplay::replayTo(size_t cut) {
    cut = std::min(cut, m_log.size());
    for (; m_next < cut; ++m_next)
        if (!apply(m_next, m_log[m_next])) return false;
    return true;
}

bool DiskReplay::locate(const std::string& path, int& folder, std::string& name) const {
    for (size_t k = 0; k < m_folders.size(); ++k) {
        const std::string& root = m_folders[k];
        if (path.compare(0, root.size() + 1, root + "/") != 0) continue;
        const std::vector<std::string> parts = components(path.substr(root.size() + 1));
        if (parts.empty()) return false;
        int at = static_cast<int>(k);
        for (size_t p = 0; p + 1 < parts.size(); ++p) {
            auto it = m_nodes[at].names.find(parts[p]);
            if (it == m_nodes[at].names.end() || !m_nodes[it->second].folder) return false;
            at = it->second;
        }
        folder = at;
        name = parts.back();
        return true;
    }
    return false;
}

int DiskReplay::lookUp(const std::string& path) const {
    for (size_t k = 0; k < m_folders.size(); ++k)
        if (path == m_folders[k]) return static_cast<int>(k);
    int folder;
    std::string name;
    if (!locate(path, folder, name)) return -1;
    auto it = m_nodes[folder].names.find(name);
    return it == m_nodes[folder].names.end() ? -1 : it->second;
}

int DiskReplay::nodeOf(const Record& r) const {
    auto it = m_descriptors.find({r.pid, r.fd});
    return it == m_descriptors.end() ? -1 : it->second;
}

bool DiskReplay::apply(size_t index, const Record& r) {
    if (m_versions != nullptr) noteRelied(index, r);
    switch (r.call) {
        case Call::Open:
            if (!open(r))
                return fail(index, "opens " + r.path + ", which the replay does not have");
            return true;
        case Call::Write: {
            const int node = nodeOf(r);
            if (node < 0) return fail(index, "writes to a descriptor the replay does not know");
            return changeData(node, DataChange{false, r.offset, r.data});
        }
        case Call::Truncate: {
            const int node = r.fd >= 0 ? nodeOf(r) : lookUp(r.path);
            if (node < 0 || m_nodes[node].folder)
                return fail(index, "truncates a file the replay does not have");
            return changeData(node, DataChange{true, r.offset, std::string()});
        }
        case Call::Mkdir:
            if (!makeFolder(r.path)) return fail(index, "cannot make " + r.path);
            return true;
        case Call::Rmdir:
        case Call::Unlink:
            if (!removeName(r.path)) return fail(index, "removes " + r.path + ", unknown");
            if (m_versions != nullptr) noteVersion(index, r.path, -1);
            return true;
        case Call::Rename:
            if (!rename(r)) return fail(index, "renames " + r.path + ", unknown");
            return true;
        case Call::Sync: {
            const int node = nodeOf(r);
            if (node < 0) return fail(index, "syncs a descriptor the replay does not know");
            // sync_file_range writes data out without its size or names:
            // nothing a power cut is sure to keep.
            if (r.flags != SyncFileRange) syncNode(node);
            return true;
        }
        case Call::SyncAll:
            syncAll();
            return true;
        case Call::Close:
            m_descriptors.erase({r.pid, r.fd});
            return true;
        case Call::Step:
            m_step = static_cast<int>(r.offset);
            return true;
        case Call::Unsupported:
            return fail(index, r.path + ": " + r.data + " (not modelled)");
    }
    return fail(index, "an unknown call");
}

bool DiskReplay::open(const Record& r) {
    if ((r.flags & O_TMPFILE) == O_TMPFILE) return false;
    int node = lookUp(r.path);
    if (node < 0) {
        int folder;
        std::string name;
        if ((r.flags & O_CREAT) == 0 || !locate(r.path, folder, name)) return false;
        node = static_cast<int>(m_nodes.size());
        m_nodes.emplace_back();
        m_nodes[folder].names[name] = node;
        m_nodes[folder].unsyncedNames.push_back({NameChange::Add, name, "", node});
    }
    m_descriptors[{r.pid, r.fd}] = node;
    if ((r.flags & O_TRUNC) != 0 && (r.flags & O_ACCMODE) != O_RDONLY && !m_nodes[node].folder)
        changeData(node, DataChange{true, 0, std::string()});
    return true;
}

void DiskReplay::applyData(std::string& data, const DataChange& change) {
    if (change.truncate) {
        data.resize(static_cast<size_t>(change.offset));
        return;
    }
    const size_t end = static_cast<size_t>(change.offset) + change.bytes.size();
    if (data.size() < end) data.resize(end);
    data.replace(static_cast<size_t>(change.offset), change.bytes.size(), change.bytes);
}

bool DiskReplay::changeData(int node, const DataChange& change) {
    if (m_nodes[node].folder || change.offset < 0) return false;
    applyData(m_nodes[node].data, change);
    m_nodes[node].unsyncedData.push_back(change);
    return true;
}

bool DiskReplay::makeFolder(const std::string& path) {
    int folder;
    std::string name;
    if (!locate(path, folder, name) || m_nodes[folder].names.count(name) != 0) return false;
    const int node = static_cast<int>(m_nodes.size());
    m_nodes.emplace_back();
    m_nodes[node].folder = true;
    m_nodes[folder].names[name] = node;
    m_nodes[folder].unsyncedNames.push_back({NameChange::Add, name, "", node});
    return true;
}

bool DiskReplay::removeName(const std::string& path) {
    int folder;
    std::string name;
    if (!locate(path, folder, name)) return false;
    auto it = m_nodes[folder].names.find(name);
    if (it == m_nodes[folder].names.end()) return false;
    m_nodes[folder].unsyncedNames.push_back({NameChange::Remove, name, "", it->second});
    m_nodes[folder].names.erase(it);
    return true;
}

bool DiskReplay::rename(const Record& r) {
    int from, to;
    std::string name, newName;
    if (!locate(r.path, from, name) || !locate(r.otherPath, to, newName)) return false;
    auto it = m_nodes[from].names.find(name);
    if (it == m_nodes[from].names.end()) return false;
    const int node = it->second;
    m_nodes[from].names.erase(it);
    m_nodes[to].names[newName] = node;
    // Within one folder a rename is one change of its names, kept or undone
    // whole; between folders each folder keeps or loses its half.
    if (from == to) {
        m_nodes[from].unsyncedNames.push_back({NameChange::Rename, name, newName, node});
    } else {
        m_nodes[from].unsyncedNames.push_back({NameChange::Remove, name, "", node});
        m_nodes[to].unsyncedNames.push_back({NameChange::Add, newName, "", node});
    }
    if (m_versions != nullptr) {
        noteVersion(m_next, r.path, -1);
        noteVersion(m_next, r.otherPath, node);
    }
    return true;
}

void DiskReplay::syncNode(int node) {
    Node& n = m_nodes[node];
    if (n.folder) {
        n.durableNames = n.names;
        n.unsyncedNames.clear();
    } else {
        n.durableData = n.data;
        n.unsyncedData.clear();
    }
}

void DiskReplay::syncAll() {
    for (size_t k = 0; k < m_nodes.size(); ++k) syncNode(static_cast<int>(k));
}

// --- saved versions ---

void DiskReplay::noteVersion(size_t index, const std::string& path, int node) {
    std::vector<SavedVersion>& list = (*m_versions)[path];
    SavedVersion version;
    version.at = index;
    version.present = node >= 0;
    if (node >= 0) version.bytes = m_nodes[node].data;
    list.push_back(version);
    const Record& r = m_log[index];
    m_openSaves.push_back({path, list.size() - 1, r.pid, r.tid, folderOf(path), -1});
}

// A save is relied on once the thread that made it goes on to anything but
// syncing the folder it was made in; or once the command has ended.
void DiskReplay::noteRelied(size_t index, const Record& r) {
    for (auto it = m_openSaves.begin(); it != m_openSaves.end();) {
        const bool sameThread = r.pid == it->pid && r.tid == it->tid;
        if (r.call != Call::Step && !sameThread) {
            ++it;
            continue;
        }
        if (r.call == Call::Open && r.path == it->folder) {
            it->folderFd = r.fd;
            ++it;
            continue;
        }
        if ((r.call == Call::Sync || r.call == Call::Close) && r.fd == it->folderFd &&
            it->folderFd >= 0) {
            if (r.call == Call::Close) it->folderFd = -2;  // done with the folder
            ++it;
            continue;
        }
        (*m_versions)[it->path][it->version].reliedOnFrom = index;
        it = m_openSaves.erase(it);
    }
}

bool DiskReplay::savedVersions(const std::vector<Record>& log,
                               const std::vector<std::string>& folders,
                               std::map<std::string, std::vector<SavedVersion>>& versions,
                               std::string& error) {
    DiskReplay replay(log, folders);
    versions.clear();
    replay.m_versions = &versions;
    const bool ok = replay.replayTo(log.size());
    error = replay.error();
    return ok;
}

// --- the disks a cut leaves ---

namespace {

// What became of one unsynced write.
enum class WriteFate {
    There,
    Missing,
    Zeroed,    // missing, with the file's size grown: the bytes read back as zeros
    CutShort,  // a prefix there, the rest missing or zeroed
};

WriteFate writeFate(CutFate fate, std::mt19937_64& random) {
    if (fate == CutFate::NamesKeptDataLost) return WriteFate::Zeroed;
    const int pick = std::uniform_int_distribution<int>(0, 99)(random);
    return pick < 40   ? WriteFate::There
           : pick < 60 ? WriteFate::Missing
           : pick < 80 ? WriteFate::Zeroed
                       : WriteFate::CutShort;
}

void growZeroed(std::string& data, int64_t offset, size_t length) {
    const size_t end = static_cast<size_t>(offset) + length;
    if (data.size() < end) data.resize(end, '\0');
}

}  // namespace

std::string DiskReplay::cutData(const Node& node, CutFate fate, std::mt19937_64& random) const {
    std::string data = node.durableData;
    for (const DataChange& change : node.unsyncedData) {
        if (fate == CutFate::AllLost) continue;
        if (change.truncate) {
            if (fate == CutFate::Random && chance(random, 50)) applyData(data, change);
            continue;
        }
        switch (writeFate(fate, random)) {
            case WriteFate::There:
                applyData(data, change);
                break;
            case WriteFate::Missing:
                break;
            case WriteFate::Zeroed:
                growZeroed(data, change.offset, change.bytes.size());
                break;
            case WriteFate::CutShort: {
                if (change.bytes.empty()) break;
                const size_t length =
                    std::uniform_int_distribution<size_t>(0, change.bytes.size() - 1)(random);
                DataChange prefix = change;
                prefix.bytes.resize(length);
                applyData(data, prefix);
                if (chance(random, 50)) growZeroed(data, change.offset, change.bytes.size());
                break;
            }
        }
    }
    return data;
}

std::map<std::string, int> DiskReplay::cutNames(const Node& node, CutFate fate,
                                                std::mt19937_64& random) const {
    std::map<std::string, int> names = node.durableNames;
    for (const NameChange& change : node.unsyncedNames) {
        const bool kept =
            fate == CutFate::NamesKeptDataLost || (fate == CutFate::Random && chance(random, 50));
        if (!kept) continue;
        auto it = names.find(change.name);
        const bool holds = it != names.end() && it->second == change.node;
        switch (change.kind) {
            case NameChange::Add:
                names[change.name] = change.node;
                break;
            case NameChange::Remove:
                if (holds) names.erase(it);
                break;
            case NameChange::Rename:
                if (!holds) break;
                names.erase(it);
                names[change.newName] = change.node;
                break;
        }
    }
    return names;
}

void DiskReplay::collect(int folder, const std::string& path,
                         const std::vector<std::map<std::string, int>>& names,
                         const std::vector<std::string>& data, std::vector<DiskItem>& out,
                         int depth) const {
    if (depth > MaxDepth) return;
    for (const auto& [name, node] : names[folder]) {
        DiskItem item;
        item.path = path + "/" + name;
        item.folder = m_nodes[node].folder;
        if (!item.folder) item.bytes = data[node];
        out.push_back(item);
        if (item.folder) collect(node, item.path, names, data, out, depth + 1);
    }
}

std::vector<DiskItem> DiskReplay::disk(CutFate fate, std::mt19937_64& random) const {
    std::vector<std::map<std::string, int>> names(m_nodes.size());
    std::vector<std::string> data(m_nodes.size());
    for (size_t k = 0; k < m_nodes.size(); ++k) {
        if (m_nodes[k].folder)
            names[k] = cutNames(m_nodes[k], fate, random);
        else
            data[k] = cutData(m_nodes[k], fate, random);
    }
    std::vector<DiskItem> out;
    for (size_t k = 0; k < m_folders.size(); ++k) out.push_back({m_folders[k], true, ""});
    for (size_t k = 0; k < m_folders.size(); ++k)
        collect(static_cast<int>(k), m_folders[k], names, data, out, 0);
    return out;
}

std::vector<DiskItem> DiskReplay::view() const {
    std::vector<std::map<std::string, int>> names(m_nodes.size());
    std::vector<std::string> data(m_nodes.size());
    for (size_t k = 0; k < m_nodes.size(); ++k) {
        names[k] = m_nodes[k].names;
        data[k] = m_nodes[k].data;
    }
    std::vector<DiskItem> out;
    for (size_t k = 0; k < m_folders.size(); ++k) out.push_back({m_folders[k], true, ""});
    for (size_t k = 0; k < m_folders.size(); ++k)
        collect(static_cast<int>(k), m_folders[k], names, data, out, 0);
    return out;
}

size_t DiskReplay::unsyncedWrites() const {
    size_t count = 0;
    for (const Node& n : m_nodes) count += n.unsyncedData.size();
    return count;
}

size_t DiskReplay::unsyncedNames() const {
    size_t count = 0;
    for (const Node& n : m_nodes) count += n.unsyncedNames.size();
    return count;
}

}  // namespace powercut
