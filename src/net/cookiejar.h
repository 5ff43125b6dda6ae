#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <wx/string.h>

typedef void CURL;
typedef void CURLSH;

// The cookies of one book source. Every request of the source keeps the
// cookies its answers set and sends them back (libcurl's cookie engine,
// shared by every handle of the source through a share handle), whichever
// thread makes it: the search, the tasks' connections, the source's
// scripts. Scripts read and change them too (`cookie`). Whoever keeps them
// across runs takes lines() after a change (generation() moved on) and
// gives them back with load(). Thread-safe.
class CookieJar {
public:
    CookieJar();
    ~CookieJar();
    CookieJar(const CookieJar&) = delete;
    CookieJar& operator=(const CookieJar&) = delete;

    // The share handle a transfer of the source is given (CURLOPT_SHARE).
    CURLSH* share() const { return m_share; }

    // The cookies a request to `url` would carry, as a Cookie header's
    // value: "name=value; name2=value2" (expired ones left out).
    std::string cookieHeaderFor(const std::string& url) const;
    // The value of one of those cookies; "" when there is none.
    std::string value(const std::string& url, const std::string& name) const;
    // Takes "name=value; name2=value2" as cookies of the address's host.
    void set(const std::string& url, const std::string& cookies);
    // Forgets the cookies of the address's registrable domain (its
    // subdomains' included: "b.example.com" and "example.com" for
    // "http://a.example.com/").
    void removeFor(const std::string& url);
    // Forgets every cookie (a source's logout).
    void clear();

    // The cookies in the Netscape format libcurl reads, one per line;
    // session cookies (no expiry) included.
    std::vector<std::string> lines() const;
    void load(const std::vector<std::string>& lines);

    // Moves on with every change (a response that set a cookie, set,
    // removeFor, load).
    uint64_t generation() const { return m_generation.load(); }
    void noteChange() { ++m_generation; }

    // The jar of each book source, by its address, made on first use and
    // kept for the process's life; a source read again (re-imported, its
    // engines made anew) finds its cookies.
    static std::shared_ptr<CookieJar> of(const std::string& sourceKey);
    // Every jar's cookies in one file (JSON: source address → lines),
    // readable by its owner only and written durably. loadAll fills the
    // jars from it once (a missing or damaged file gives none); saveAll
    // writes it when a jar changed since the last load or save. False when
    // it could not be written.
    static void loadAll(const wxString& path);
    static bool saveAll(const wxString& path);
    // Forgets every jar (tests).
    static void reset();

private:
    struct Cookie {
        std::string domain;  // as libcurl keeps it; a leading '.' is kept off
        bool tailMatch = false;
        std::string path;
        bool secure = false;
        long long expires = 0;  // 0: the session's
        std::string name, value;
    };
    std::vector<Cookie> cookies() const;
    static bool matches(const Cookie& cookie, const std::string& host, const std::string& path,
                        bool https);

    CURLSH* m_share = nullptr;
    // A handle of the jar's own, attached to the share, for reading and
    // changing the cookies outside any transfer.
    CURL* m_reader = nullptr;
    mutable std::mutex m_readerLock;
    std::mutex m_shareLock;
    std::atomic<uint64_t> m_generation{0};

    static void lockShare(CURL*, int, int, void* jar);
    static void unlockShare(CURL*, int, void* jar);
};
