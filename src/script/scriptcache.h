#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

// What scripts keep for later (`cache`, java.cacheFile, a jsLib's files):
// values by key, each with an expiry, in the data folder's scriptcache
// folder (one file per key, written atomically), MaxBytes in all: the
// oldest go first when it is full. Values kept only in memory
// (cache.putMemory) live as long as the process. Thread-safe.
class ScriptCache {
public:
    static constexpr long long MaxBytes = 64LL << 20;

    // The process's cache, in the data folder as it is now.
    static ScriptCache& instance();

    // seconds <= 0: no expiry.
    void put(const std::string& key, const std::string& value, long long seconds = 0);
    // The value unless it is missing or expired (an expired one goes).
    std::optional<std::string> get(const std::string& key);
    void remove(const std::string& key);

    void putMemory(const std::string& key, const std::string& value);
    std::optional<std::string> getMemory(const std::string& key) const;
    void removeMemory(const std::string& key);

    // The folder, for tests.
    static std::string folder();

private:
    std::string pathOf(const std::string& key) const;
    void makeRoom(long long adding);

    mutable std::mutex m_lock;
    std::map<std::string, std::string> m_memory;
};
