#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// What a book source's scripts keep between runs besides cookies: the
// source's variable (source.setVariable), their own values (source.put), the
// login header (source.putLoginHeader) and the login's fields. Shared by
// every copy of the source and every thread that reads it; the source store
// keeps it (the variables in sources.json, the login in a file of the
// owner's alone) when generation() has moved on. Thread-safe.
class SourceState {
public:
    std::string variable() const;
    void setVariable(const std::string& value);
    // "" for a key never put.
    std::string value(const std::string& key) const;
    void put(const std::string& key, const std::string& value);

    // The login header: a JSON object of headers every request of the
    // source carries ("" when there is none).
    std::string loginHeader() const;
    void putLoginHeader(const std::string& header);
    void removeLoginHeader();
    // The fields the reader logged in with (name → value).
    std::map<std::string, std::string> loginInfo() const;
    void setLoginInfo(const std::map<std::string, std::string>& info);
    // The fields of the login info that are secret (passwords): their
    // values never show in the scripts' log (ScriptLog::hide).
    void setSecretFields(const std::vector<std::string>& names);

    // The variables as kept: {"variable": …, "values": {…}}; null when
    // there are none. load* take what was kept.
    nlohmann::json variablesJson() const;
    void loadVariables(const nlohmann::json& kept);
    // The login as kept: {"header": …, "info": {…}, "secret": [names]};
    // null when none.
    nlohmann::json loginJson() const;
    void loadLogin(const nlohmann::json& kept);

    // Moves on with every change.
    uint64_t generation() const { return m_generation.load(); }

    // The state of each source, by its address: copies of a source and
    // sources read again share it. Made on first use.
    static std::shared_ptr<SourceState> of(const std::string& sourceKey);
    // Forgets every state (tests).
    static void reset();

private:
    void hideSecrets() const;  // with m_lock held

    mutable std::mutex m_lock;
    std::string m_variable;
    std::map<std::string, std::string> m_values;
    std::string m_loginHeader;
    std::map<std::string, std::string> m_loginInfo;
    std::vector<std::string> m_secretFields;
    std::atomic<uint64_t> m_generation{0};
};
