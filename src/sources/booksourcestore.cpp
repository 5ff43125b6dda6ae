#include "sources/booksourcestore.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

#include <curl/curl.h>
#include <wx/filefn.h>
#include <wx/filename.h>

#include "rules/sourceurl.h"
#include "net/cookiejar.h"
#include "script/sourcestate.h"
#include "sites/cengin.h"
#include "store/datafolder.h"
#include "store/textfile.h"
#include "text/gbk.h"
#include "text/utf8text.h"

namespace {

const char* const FileName = "sources.json";
const char* const LoginsFileName = "logins.json";
const char* const CookiesFileName = "cookies.json";

std::string withoutByteOrderMark(const std::string& bytes) {
    return bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? bytes.substr(3) : bytes;
}

bool readWholeFile(const wxString& path, std::string& bytes, bool& missing) {
    std::error_code error;
    const std::filesystem::path file(nativePath(path));
    missing = !std::filesystem::exists(file, error);
    // A folder in the file's place reads as a damaged file, not a crash.
    if (missing || !std::filesystem::is_regular_file(file, error)) return false;
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The form a name takes in task files and book names, where two names that
// differ only in characters those cannot hold are the same name.
std::string storedForm(const std::string& utf8) {
    return wideToGbk(wxString::FromUTF8(utf8.c_str()));
}

}  // namespace

std::vector<std::string> sourceGroupsOf(const std::string& groupField) {
    std::vector<std::string> groups;
    size_t start = 0;
    for (size_t i = 0; i <= groupField.size(); ++i) {
        if (i == groupField.size() || groupField[i] == ',' || groupField[i] == ';') {
            std::string g = trim(groupField.substr(start, i - start));
            if (!g.empty()) groups.push_back(g);
            start = i + 1;
        }
    }
    return groups;
}

std::string downloadSourceFile(const std::string& address) {
    HttpRequest request;
    request.url = resolveUrl("", address);
    if (request.url.empty()) throw std::runtime_error("not an http or https address: " + address);
    std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle) throw std::runtime_error("no network handle");
    HttpResponse response;
    try {
        response = CEngin::fetch(handle.get(), request);
    } catch (int code) {
        if (code == 2) throw;
        throw std::runtime_error("cannot fetch " + request.url);
    }
    if (response.status >= 400)
        throw std::runtime_error("HTTP " + std::to_string(response.status) + " from " +
                                 request.url);
    return response.body;
}

std::string readSourceFile(const wxString& path) {
    // A folder opens as a stream on some systems and claims any size.
    if (wxFileName::DirExists(path)) throw std::runtime_error("not a file: " + nativePath(path));
    std::ifstream in(nativePath(path), std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("cannot open " + nativePath(path));
    const std::streamoff size = in.tellg();
    if (size < 0) throw std::runtime_error("cannot read " + nativePath(path));
    // A source file is a few megabytes at most; a larger file is something
    // else, and must not take the memory.
    if (static_cast<unsigned long long>(size) > CEngin::MaxBodyBytes)
        throw std::runtime_error("too large for a source file: " + nativePath(path));
    std::string bytes(static_cast<size_t>(size), '\0');
    in.seekg(0);
    if (!in.read(&bytes[0], size)) throw std::runtime_error("cannot read " + nativePath(path));
    return bytes;
}

BookSourceStore::BookSourceStore(const wxString& path) : m_path(path) {}

wxString BookSourceStore::defaultPath() { return DataFolder + wxFILE_SEP_PATH + FileName; }

bool BookSourceStore::load() {
    m_sources.clear();
    m_loadError.clear();
    m_damaged = false;
    std::string bytes;
    bool missing = false;
    if (!readWholeFile(m_path, bytes, missing)) {
        if (missing) return true;
        m_loadError = "cannot read " + nativePath(m_path);
        return false;
    }
    nlohmann::json list = nlohmann::json::parse(withoutByteOrderMark(bytes), nullptr, false);
    if (list.is_discarded() || !list.is_array()) {
        m_damaged = true;
        m_loadError = nativePath(m_path) + " is damaged; it is kept as it is";
        return false;
    }
    for (nlohmann::json& object : list) {
        try {
            m_sources.push_back(std::make_shared<BookSource>(std::move(object)));
        } catch (const std::invalid_argument&) {
            // Not a text source: nothing this program can use.
        }
    }
    loadLogins();
    CookieJar::loadAll(siblingPath(CookiesFileName));
    m_savedStates = stateGeneration();
    return true;
}

wxString BookSourceStore::siblingPath(const char* name) const {
    wxFileName file(m_path);
    file.SetFullName(name);
    return file.GetFullPath();
}

void BookSourceStore::loadLogins() {
    std::string bytes;
    bool missing = false;
    if (!readWholeFile(siblingPath(LoginsFileName), bytes, missing)) return;
    const nlohmann::json logins = nlohmann::json::parse(bytes, nullptr, false);
    if (!logins.is_object()) return;
    for (const auto& [url, login] : logins.items()) SourceState::of(url)->loadLogin(login);
}

uint64_t BookSourceStore::stateGeneration() const {
    uint64_t sum = 0;
    for (const auto& source : m_sources) sum += SourceState::of(source->url())->generation();
    return sum;
}

bool BookSourceStore::saveState() {
    bool ok = CookieJar::saveAll(siblingPath(CookiesFileName));
    const uint64_t generation = stateGeneration();
    if (generation == m_savedStates) return ok;
    nlohmann::json logins = nlohmann::json::object();
    for (const auto& source : m_sources) {
        const nlohmann::json login = SourceState::of(source->url())->loginJson();
        if (!login.is_null()) logins[source->url()] = login;
    }
    // A login is the reader's: the file is theirs alone.
    ok = replaceFileAtomically(siblingPath(LoginsFileName), logins.dump(1) + "\n", 0600) && ok;
    ok = save() && ok;
    if (ok) m_savedStates = generation;
    return ok;
}

bool BookSourceStore::save() {
    if (m_damaged) {
        // What could not be read stays for the reader to look at.
        const wxString aside = m_path + ".damaged";
        if (std::rename(nativePath(m_path).c_str(), nativePath(aside).c_str()) != 0) return false;
        m_damaged = false;
    }
    nlohmann::json list = nlohmann::json::array();
    for (const auto& source : m_sources) list.push_back(source->toJson());
    return replaceFileAtomically(
        m_path, list.dump(1, '\t', false, nlohmann::json::error_handler_t::replace) + "\n");
}

SourceImportReport BookSourceStore::importText(const std::string& bytes) {
    nlohmann::json parsed = nlohmann::json::parse(withoutByteOrderMark(bytes), nullptr, false);
    if (parsed.is_discarded() || !(parsed.is_object() || parsed.is_array()))
        throw std::runtime_error("no book-source file (not a JSON object or array)");
    if (parsed.is_object()) parsed = nlohmann::json::array({parsed});
    SourceImportReport report;
    for (nlohmann::json& object : parsed) {
        std::shared_ptr<BookSource> source;
        try {
            source = std::make_shared<BookSource>(std::move(object));
        } catch (const std::invalid_argument&) {
            ++report.skipped;
            continue;
        }
        ++report.imported;
        switch (source->state()) {
            case BookSource::State::Usable:
                ++report.usable;
                break;
            case BookSource::State::NeedsScript:
                ++report.needScript;
                break;
            case BookSource::State::NeedsWebView:
                ++report.needWebView;
                break;
            case BookSource::State::Invalid:
                ++report.invalid;
                break;
        }
        bool replaced = false;
        for (auto& existing : m_sources) {
            if (existing->url() == source->url()) {
                existing = source;
                replaced = true;
                break;
            }
        }
        if (!replaced) m_sources.push_back(source);
    }
    return report;
}

std::shared_ptr<BookSource> BookSourceStore::find(const std::string& url) const {
    for (const auto& source : m_sources)
        if (source->url() == url) return source;
    return nullptr;
}

std::vector<std::shared_ptr<BookSource>> BookSourceStore::findByName(const std::string& name) const {
    std::vector<std::shared_ptr<BookSource>> found;
    for (const auto& source : m_sources)
        if (source->name() == name || displayName(*source) == name || source->url() == name)
            found.push_back(source);
    return found;
}

bool BookSourceStore::remove(const std::string& url) {
    for (auto it = m_sources.begin(); it != m_sources.end(); ++it) {
        if ((*it)->url() == url) {
            m_sources.erase(it);
            return true;
        }
    }
    return false;
}

std::vector<std::string> BookSourceStore::groups() const {
    std::vector<std::string> all;
    for (const auto& source : m_sources)
        for (const std::string& g : sourceGroupsOf(source->group()))
            if (std::find(all.begin(), all.end(), g) == all.end()) all.push_back(g);
    return all;
}

void BookSourceStore::setGroupSearched(const std::string& group, bool on) {
    for (const auto& source : m_sources) {
        std::vector<std::string> groups = sourceGroupsOf(source->group());
        if (std::find(groups.begin(), groups.end(), group) != groups.end())
            source->setSearched(on);
    }
}

std::string BookSourceStore::displayName(const BookSource& source) const {
    const std::string own = storedForm(source.name());
    for (const auto& other : m_sources) {
        if (other.get() == &source) break;
        if (storedForm(other->name()) == own) return source.name() + " (" + source.host() + ")";
    }
    return source.name();
}
