#include "script/scriptcache.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vector>

#include <wx/filefn.h>

#include "script/cryptobox.h"
#include "script/bytecodec.h"
#include "store/datafolder.h"
#include "store/textfile.h"

namespace {

namespace fs = std::filesystem;

long long nowSeconds() { return static_cast<long long>(std::time(nullptr)); }

}  // namespace

ScriptCache& ScriptCache::instance() {
    static ScriptCache* cache = new ScriptCache;  // outlives every thread that runs scripts
    return *cache;
}

std::string ScriptCache::folder() {
    return nativePath(DataFolder + wxFILE_SEP_PATH + "scriptcache");
}

std::string ScriptCache::pathOf(const std::string& key) const {
    // File names from the key's digest: a key is any text a script likes.
    return folder() + "/" + ByteCodec::hexEncode(CryptoBox::digest(key, "MD5"));
}

void ScriptCache::makeRoom(long long adding) {
    std::error_code error;
    struct Entry {
        fs::path path;
        fs::file_time_type time;
        long long size;
    };
    std::vector<Entry> entries;
    long long total = adding;
    for (const auto& item : fs::directory_iterator(folder(), error)) {
        if (!item.is_regular_file(error)) continue;
        const long long size = static_cast<long long>(item.file_size(error));
        entries.push_back({item.path(), item.last_write_time(error), size});
        total += size;
    }
    if (total <= MaxBytes) return;
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.time < b.time; });
    for (const Entry& entry : entries) {
        if (total <= MaxBytes) break;
        fs::remove(entry.path, error);
        total -= entry.size;
    }
}

void ScriptCache::put(const std::string& key, const std::string& value, long long seconds) {
    const long long expires = seconds > 0 ? nowSeconds() + seconds : 0;
    const std::string bytes = std::to_string(expires) + "\n" + value;
    if (static_cast<long long>(bytes.size()) > MaxBytes) return;
    std::lock_guard<std::mutex> guard(m_lock);
    std::error_code error;
    fs::create_directories(folder(), error);
    makeRoom(static_cast<long long>(bytes.size()));
    replaceFileAtomically(wxString::FromUTF8(pathOf(key).c_str()), bytes);
}

std::optional<std::string> ScriptCache::get(const std::string& key) {
    std::lock_guard<std::mutex> guard(m_lock);
    const std::string path = pathOf(key);
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string expiresText;
    std::getline(file, expiresText);
    const long long expires = std::atoll(expiresText.c_str());
    if (expires != 0 && expires < nowSeconds()) {
        file.close();
        std::remove(path.c_str());
        return std::nullopt;
    }
    std::string value((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return value;
}

void ScriptCache::remove(const std::string& key) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::remove(pathOf(key).c_str());
}

void ScriptCache::putMemory(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_memory[key] = value;
}

std::optional<std::string> ScriptCache::getMemory(const std::string& key) const {
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_memory.find(key);
    if (found == m_memory.end()) return std::nullopt;
    return found->second;
}

void ScriptCache::removeMemory(const std::string& key) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_memory.erase(key);
}
