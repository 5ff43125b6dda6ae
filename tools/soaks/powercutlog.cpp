#include "soaks/powercutlog.h"

#include <fstream>
#include <iterator>

namespace powercut {

namespace {

bool take(const std::string& bytes, size_t& at, size_t size, std::string& out) {
    if (bytes.size() - at < size) return false;
    out.assign(bytes, at, size);
    at += size;
    return true;
}

}  // namespace

bool readLog(const std::string& path, std::vector<Record>& records, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    records.clear();
    for (size_t at = 0; at < bytes.size();) {
        RecordHeader h;
        if (bytes.size() - at < sizeof h) {
            error = path + " ends inside a record";
            return false;
        }
        bytes.copy(reinterpret_cast<char*>(&h), sizeof h, at);
        const uint64_t parts = uint64_t{h.pathSize} + h.otherPathSize + h.dataSize;
        if (h.size != sizeof h + parts || bytes.size() - at < h.size) {
            error = path + ": a damaged record at byte " + std::to_string(at);
            return false;
        }
        at += sizeof h;
        Record r;
        r.call = h.call;
        r.pid = h.pid;
        r.tid = h.tid;
        r.fd = h.fd;
        r.flags = h.flags;
        r.offset = h.offset;
        take(bytes, at, h.pathSize, r.path);
        take(bytes, at, h.otherPathSize, r.otherPath);
        take(bytes, at, h.dataSize, r.data);
        records.push_back(std::move(r));
    }
    return true;
}

bool appendStep(const std::string& path, int step) {
    RecordHeader h{};
    h.size = sizeof h;
    h.call = Call::Step;
    h.fd = -1;
    h.offset = step;
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(reinterpret_cast<const char*>(&h), sizeof h);
    return static_cast<bool>(out.flush());
}

}  // namespace powercut
