#include "script/scriptlog.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <set>

namespace {

thread_local ScriptLog::Capture* CurrentCapture = nullptr;

std::mutex CountsLock;
std::map<std::string, int>& lineCounts() {
    static std::map<std::string, int>* counts = new std::map<std::string, int>;
    return *counts;
}

std::mutex SecretsLock;
std::set<std::string>& secrets() {
    static std::set<std::string>* all = new std::set<std::string>;
    return *all;
}

std::string hidden(std::string line) {
    std::lock_guard<std::mutex> guard(SecretsLock);
    for (const std::string& secret : secrets()) {
        for (size_t at = line.find(secret); at != std::string::npos;
             at = line.find(secret, at + 3))
            line.replace(at, secret.size(), "***");
    }
    return line;
}

// One line of the log: line feeds inside a message would start lines that
// look like the program's own.
std::string oneLine(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (c == '\n' || c == '\r') c = ' ';
    return out;
}

}  // namespace

std::string ScriptLog::withoutSecrets(const std::string& text) { return hidden(text); }

void ScriptLog::hide(const std::string& secret) {
    if (secret.size() < MinSecretBytes) return;
    std::lock_guard<std::mutex> guard(SecretsLock);
    secrets().insert(secret);
}

void ScriptLog::note(const std::string& sourceName, const std::string& given) {
    const std::string line = hidden(given);
    if (CurrentCapture != nullptr) {
        CurrentCapture->m_lines.push_back(line);
        return;
    }
    int count = 0;
    {
        std::lock_guard<std::mutex> guard(CountsLock);
        count = ++lineCounts()[sourceName];
    }
    if (count > MaxLinesPerSource + 1) return;
    if (count == MaxLinesPerSource + 1) {
        std::fprintf(stderr, "tomeferry: %s: (further lines of this source are left out)\n",
                     oneLine(sourceName).c_str());
        return;
    }
    std::fprintf(stderr, "tomeferry: %s: %s\n", oneLine(sourceName).c_str(),
                 oneLine(line).c_str());
}

ScriptLog::Capture::Capture() : m_previous(CurrentCapture) { CurrentCapture = this; }

ScriptLog::Capture::~Capture() { CurrentCapture = m_previous; }

std::vector<std::string> ScriptLog::Capture::take() {
    std::vector<std::string> lines;
    lines.swap(m_lines);
    return lines;
}
