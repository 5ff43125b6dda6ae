// The engine registry and the five site engines. The engines are defined
// here, in registry order, so that static initialisation registers them in
// that order whatever the link order of the other files.
#include "sites/cengin.h"

#include <memory>
#include <mutex>
#include <vector>

#include "sites/c17kengin.h"
#include "sites/c99readerengin.h"
#include "sites/cbaishukuengin.h"
#include "sites/cdownengin.h"
#include "sites/cqidianengin.h"
#include "sites/cyisoureaderengin.h"

namespace {

// The registered engines and their names, index for index. The program's
// own engines are static objects (held without being owned); book-source
// engines are shared with whoever still uses them. Created by the first
// registration: static engines of other files may register before this
// file's own statics are initialised.
struct Registry {
    std::mutex lock;
    std::vector<std::shared_ptr<CEngin>> engines;
    std::vector<wxString> names;
    size_t siteEngines = 0;  // the program's own, first in the lists
};

Registry* TheRegistry = nullptr;

Registry& registry() {
    if (TheRegistry == nullptr) TheRegistry = new Registry;
    return *TheRegistry;
}

}  // namespace

CEngin::CEngin(const wxString& key) {
    registerEngin(key, this);
    name = key;
}

CEngin::CEngin(const wxString& key, Unregistered) : name(key) {}

CEngin::~CEngin() {
    // Take this engine out so that the registry never holds a dangling
    // pointer; the registry goes with the last engine.
    if (TheRegistry == nullptr) return;
    bool empty = false;
    {
        std::lock_guard<std::mutex> guard(TheRegistry->lock);
        Registry& r = *TheRegistry;
        for (size_t i = 0; i < r.siteEngines; ++i) {
            if (r.engines[i].get() == this) {
                r.engines.erase(r.engines.begin() + static_cast<long>(i));
                r.names.erase(r.names.begin() + static_cast<long>(i));
                --r.siteEngines;
                break;
            }
        }
        empty = r.siteEngines == 0;
    }
    if (empty) {
        delete TheRegistry;
        TheRegistry = nullptr;
    }
}

void CEngin::registerEngin(const wxString& key, CEngin* engin) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // Held, not owned: the program's engines are static objects.
    r.engines.insert(r.engines.begin() + static_cast<long>(r.siteEngines),
                     std::shared_ptr<CEngin>(engin, [](CEngin*) {}));
    r.names.insert(r.names.begin() + static_cast<long>(r.siteEngines), key);
    ++r.siteEngines;
}

void CEngin::setSourceEngines(const std::vector<std::shared_ptr<CEngin>>& engines) {
    Registry& r = registry();
    std::vector<std::shared_ptr<CEngin>> retired;  // released outside the lock
    std::lock_guard<std::mutex> guard(r.lock);
    retired.assign(r.engines.begin() + static_cast<long>(r.siteEngines), r.engines.end());
    r.engines.resize(r.siteEngines);
    r.names.resize(r.siteEngines);
    for (const auto& engin : engines) {
        r.engines.push_back(engin);
        r.names.push_back(engin->name);
    }
}

std::vector<std::shared_ptr<CEngin>> CEngin::snapshot() {
    if (TheRegistry == nullptr) return {};
    std::lock_guard<std::mutex> guard(TheRegistry->lock);
    return TheRegistry->engines;
}

int CEngin::enginCount() {
    if (TheRegistry == nullptr) return 0;
    std::lock_guard<std::mutex> guard(TheRegistry->lock);
    return static_cast<int>(TheRegistry->engines.size());
}

CEngin* CEngin::enginAt(int index) {
    if (TheRegistry == nullptr || index < 0) return nullptr;
    std::lock_guard<std::mutex> guard(TheRegistry->lock);
    if (static_cast<size_t>(index) >= TheRegistry->engines.size()) return nullptr;
    return TheRegistry->engines[static_cast<size_t>(index)].get();
}

CEngin* CEngin::findEngin(const wxString& key) {
    if (TheRegistry == nullptr) return nullptr;
    std::lock_guard<std::mutex> guard(TheRegistry->lock);
    for (size_t i = 0; i < TheRegistry->names.size(); ++i)
        if (TheRegistry->names[i] == key) return TheRegistry->engines[i].get();
    return nullptr;
}

CDownEngin* CEngin::createDownEngin(const wxString& key) {
    std::shared_ptr<CEngin> engin;
    if (TheRegistry != nullptr) {
        std::lock_guard<std::mutex> guard(TheRegistry->lock);
        // The first of that name.
        for (size_t i = 0; i < TheRegistry->names.size(); ++i) {
            if (TheRegistry->names[i] == key) {
                engin = TheRegistry->engines[i];
                break;
            }
        }
    }
    return engin ? engin->newDownEngin() : nullptr;
}

// Registry keys: the sites' domains, and "99Reader".
static CyisouReaderEngin YisouEngin(wxT("yisou.com"));
static CqidianEngin QidianEngin(wxT("qidian.com"));
static CBaishukuEngin BaishukuEngin(wxT("baishuku.com"));
static C99ReaderEngin Reader99Engin(wxT("99Reader"));
static C17kEngin Engin17k(wxT("17k.com"));
