#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// The covers the discovery page has shown, kept in memory so that a book
// chosen again does not ask its site again: at most MaxBytes in all, the
// longest unused going first. Thread-safe.
class CoverCache {
public:
    static constexpr size_t MaxBytes = 16u << 20;

    static CoverCache& instance();

    // The bytes kept for an address (empty: the address gave no picture).
    std::optional<std::string> get(const std::string& url);
    void put(const std::string& url, const std::string& bytes);

private:
    std::mutex m_lock;
    std::list<std::pair<std::string, std::string>> m_entries;  // most recent first
    std::map<std::string, std::list<std::pair<std::string, std::string>>::iterator> m_index;
    size_t m_bytes = 0;
};
