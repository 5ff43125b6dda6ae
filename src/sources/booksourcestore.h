#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <wx/string.h>

#include "sources/booksource.h"

// What an import found.
struct SourceImportReport {
    int imported = 0;      // sources taken (new ones and replacements)
    int usable = 0;        // of those, ready to search and download
    int needScript = 0;    // need a script engine (disabled)
    int needWebView = 0;   // need a web view (disabled)
    int invalid = 0;       // a rule does not parse (disabled)
    int skipped = 0;       // no text source (other bookSourceType, no address)
};

// The imported book sources, kept in one file of the data folder
// (sources.json: a JSON array of source objects as imported, with this
// program's switches in them), written atomically like every other file.
// Main thread only.
class BookSourceStore {
public:
    // The store of the file at `path`; nothing is read yet.
    explicit BookSourceStore(const wxString& path);

    // Reads the file. A missing file is an empty list. A file that does not
    // read is reported (false, loadError) and kept: the list is empty, and
    // the first save moves the damaged file aside (beside it, ".damaged")
    // instead of writing over it.
    bool load();
    const std::string& loadError() const { return m_loadError; }
    // Writes the list; false when the file could not be written.
    bool save();
    // Keeps what the sources' scripts changed since the last call: their
    // variables (in sources.json), their logins (logins.json) and cookies
    // (cookies.json), those two readable by their owner only. Each file is
    // written only when something in it changed. False when a write failed.
    bool saveState();

    // Reads a source file's text (one object or an array of them, UTF-8,
    // with or without a byte-order mark) and takes its text sources; a
    // source whose address is already here replaces it in its place. Throws
    // std::runtime_error when the text is no JSON. The caller saves.
    SourceImportReport importText(const std::string& bytes);

    const std::vector<std::shared_ptr<BookSource>>& sources() const { return m_sources; }
    // The source with this address, or null.
    std::shared_ptr<BookSource> find(const std::string& url) const;
    // The sources whose name is `name` (as stored or as shown), or whose
    // address is `name`.
    std::vector<std::shared_ptr<BookSource>> findByName(const std::string& name) const;
    bool remove(const std::string& url);
    // The groups in first-seen order (a source's bookSourceGroup may list
    // several, separated by ',' or ';').
    std::vector<std::string> groups() const;
    // Switches searching on or off for every source of a group.
    void setGroupSearched(const std::string& group, bool on);

    // The name a source's hits and tasks show: its name, or, when an
    // earlier source shows the same, its name and host.
    std::string displayName(const BookSource& source) const;

    // sources.json in the data folder.
    static wxString defaultPath();

private:
    wxString siblingPath(const char* name) const;
    void loadLogins();
    uint64_t stateGeneration() const;

    wxString m_path;
    std::vector<std::shared_ptr<BookSource>> m_sources;
    uint64_t m_savedStates = 0;
    std::string m_loadError;
    bool m_damaged = false;
};

// The text of a source file shared as a link: fetched like any page (http
// or https only, the body limit, redirects limited). Throws
// std::runtime_error saying what went wrong; the integer 2 when the calling
// worker thread is asked to stop.
std::string downloadSourceFile(const std::string& address);

// The text of a source file on disk, up to the same limit as a fetched one.
// Throws std::runtime_error saying what went wrong (missing, unreadable, too
// large).
std::string readSourceFile(const wxString& path);

// The groups a bookSourceGroup names.
std::vector<std::string> sourceGroupsOf(const std::string& groupField);
