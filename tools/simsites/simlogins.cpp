#include "simsites/simlogins.h"

#include "simsites/simcrypto.h"

SimLogins::SimLogins(int answersPerToken) : m_answersPerToken(answersPerToken) {}

std::string SimLogins::issue() {
    const std::string token = simRandomHex(16);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answersLeft[token] = m_answersPerToken;
    return token;
}

SimLogins::Standing SimLogins::standing(const std::string& token) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_answersLeft.find(token);
    if (found == m_answersLeft.end()) return Standing::Unknown;
    return found->second > 0 ? Standing::Valid : Standing::Expired;
}

bool SimLogins::spend(const std::string& token) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_answersLeft.find(token);
    if (found == m_answersLeft.end() || found->second <= 0) return false;
    --found->second;
    return true;
}

void SimLogins::expireAll() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& token : m_answersLeft) token.second = 0;
}
