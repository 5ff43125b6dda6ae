#include "sources/covercache.h"

CoverCache& CoverCache::instance() {
    static CoverCache* cache = new CoverCache;  // outlives every thread that reads covers
    return *cache;
}

std::optional<std::string> CoverCache::get(const std::string& url) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_index.find(url);
    if (found == m_index.end()) return std::nullopt;
    m_entries.splice(m_entries.begin(), m_entries, found->second);
    return found->second->second;
}

void CoverCache::put(const std::string& url, const std::string& bytes) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (bytes.size() > MaxBytes) return;
    auto found = m_index.find(url);
    if (found != m_index.end()) {
        m_bytes -= found->second->second.size();
        m_entries.erase(found->second);
        m_index.erase(found);
    }
    m_entries.emplace_front(url, bytes);
    m_index[url] = m_entries.begin();
    m_bytes += bytes.size();
    while (m_bytes > MaxBytes && !m_entries.empty()) {
        m_bytes -= m_entries.back().second.size();
        m_index.erase(m_entries.back().first);
        m_entries.pop_back();
    }
}
