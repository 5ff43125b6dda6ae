#include "script/sourcestate.h"

#include "script/scriptlog.h"

std::string SourceState::variable() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_variable;
}

void SourceState::setVariable(const std::string& value) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_variable == value) return;
        m_variable = value;
    }
    ++m_generation;
}

std::string SourceState::value(const std::string& key) const {
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_values.find(key);
    return found == m_values.end() ? std::string() : found->second;
}

void SourceState::put(const std::string& key, const std::string& value) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto found = m_values.find(key);
        if (found != m_values.end() && found->second == value) return;
        m_values[key] = value;
    }
    ++m_generation;
}

std::string SourceState::loginHeader() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_loginHeader;
}

void SourceState::putLoginHeader(const std::string& header) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_loginHeader == header) return;
        m_loginHeader = header;
    }
    ++m_generation;
}

void SourceState::removeLoginHeader() { putLoginHeader(std::string()); }

std::map<std::string, std::string> SourceState::loginInfo() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_loginInfo;
}

void SourceState::setLoginInfo(const std::map<std::string, std::string>& info) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_loginInfo == info) return;
        m_loginInfo = info;
        hideSecrets();
    }
    ++m_generation;
}

void SourceState::setSecretFields(const std::vector<std::string>& names) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_secretFields == names) return;
        m_secretFields = names;
        hideSecrets();
    }
    ++m_generation;
}

void SourceState::hideSecrets() const {
    for (const std::string& name : m_secretFields) {
        auto found = m_loginInfo.find(name);
        if (found != m_loginInfo.end()) ScriptLog::hide(found->second);
    }
}

nlohmann::json SourceState::variablesJson() const {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_variable.empty() && m_values.empty()) return nullptr;
    nlohmann::json kept = nlohmann::json::object();
    if (!m_variable.empty()) kept["variable"] = m_variable;
    if (!m_values.empty()) kept["values"] = m_values;
    return kept;
}

namespace {

std::map<std::string, std::string> stringsOf(const nlohmann::json& object) {
    std::map<std::string, std::string> out;
    if (!object.is_object()) return out;
    for (const auto& [key, value] : object.items())
        if (value.is_string()) out[key] = value.get<std::string>();
    return out;
}

std::string stringOf(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::string();
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>()
                                                       : std::string();
}

}  // namespace

void SourceState::loadVariables(const nlohmann::json& kept) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_variable = stringOf(kept, "variable");
    m_values = stringsOf(kept.is_object() && kept.contains("values") ? kept["values"]
                                                                     : nlohmann::json());
}

nlohmann::json SourceState::loginJson() const {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_loginHeader.empty() && m_loginInfo.empty()) return nullptr;
    nlohmann::json kept = nlohmann::json::object();
    if (!m_loginHeader.empty()) kept["header"] = m_loginHeader;
    if (!m_loginInfo.empty()) kept["info"] = m_loginInfo;
    if (!m_secretFields.empty()) kept["secret"] = m_secretFields;
    return kept;
}

void SourceState::loadLogin(const nlohmann::json& kept) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_loginHeader = stringOf(kept, "header");
    m_loginInfo =
        stringsOf(kept.is_object() && kept.contains("info") ? kept["info"] : nlohmann::json());
    m_secretFields.clear();
    if (kept.is_object() && kept.contains("secret") && kept["secret"].is_array())
        for (const nlohmann::json& name : kept["secret"])
            if (name.is_string()) m_secretFields.push_back(name.get<std::string>());
    hideSecrets();
}

namespace {

struct States {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<SourceState>> byKey;
};

States& states() {
    static States* all = new States;  // outlives every thread that reads a source
    return *all;
}

}  // namespace

std::shared_ptr<SourceState> SourceState::of(const std::string& sourceKey) {
    States& all = states();
    std::lock_guard<std::mutex> guard(all.lock);
    auto& state = all.byKey[sourceKey];
    if (!state) state = std::make_shared<SourceState>();
    return state;
}

void SourceState::reset() {
    States& all = states();
    std::lock_guard<std::mutex> guard(all.lock);
    all.byKey.clear();
}
