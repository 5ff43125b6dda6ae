#include "simsites/simrequestlog.h"

void SimRequestLog::add(SimLoggedRequest request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_enabled) m_entries.push_back(std::move(request));
}

std::vector<SimLoggedRequest> SimRequestLog::entries() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
}

size_t SimRequestLog::size() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

void SimRequestLog::clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}

void SimRequestLog::setEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_enabled = enabled;
}
