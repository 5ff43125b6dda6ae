// The engine registry and the five site engines. The engines are defined
// here, in registry order, so that static initialisation registers them in
// that order whatever the link order of the other files.
#include "cengin.h"

#include <vector>

#include "c17kengin.h"
#include "c99readerengin.h"
#include "cbaishukuengin.h"
#include "cdownengin.h"
#include "cqidianengin.h"
#include "cyisoureaderengin.h"

namespace {

// Created by the first registration: static engines of other files may
// register before this file's own statics are initialised.
std::vector<CEngin*>* Engines = nullptr;
std::vector<wxString>* Names = nullptr;

}  // namespace

CEngin::CEngin(const wxString& key) {
    registerEngin(key, this);
    name = key;
}

CEngin::~CEngin() {
    // Take this engine out so that the registry never holds a dangling
    // pointer; the lists go with the last engine.
    if (Engines == nullptr) return;
    for (size_t i = 0; i < Engines->size(); ++i) {
        if ((*Engines)[i] == this) {
            Engines->erase(Engines->begin() + static_cast<long>(i));
            Names->erase(Names->begin() + static_cast<long>(i));
            break;
        }
    }
    if (Engines->empty()) {
        delete Engines;
        delete Names;
        Engines = nullptr;
        Names = nullptr;
    }
}

void CEngin::registerEngin(const wxString& key, CEngin* engin) {
    if (Engines == nullptr) {
        Engines = new std::vector<CEngin*>;
        Names = new std::vector<wxString>;
    }
    Engines->push_back(engin);
    Names->push_back(key);
}

int CEngin::enginCount() { return Engines ? static_cast<int>(Engines->size()) : 0; }

CEngin* CEngin::enginAt(int index) {
    if (index < 0 || index >= enginCount()) return nullptr;
    return (*Engines)[static_cast<size_t>(index)];
}

CEngin* CEngin::findEngin(const wxString& key) {
    for (int i = 0; i < enginCount(); ++i)
        if ((*Names)[static_cast<size_t>(i)] == key) return (*Engines)[static_cast<size_t>(i)];
    return nullptr;
}

CDownEngin* CEngin::createDownEngin(const wxString& key) {
    CEngin* engin = findEngin(key);
    return engin ? engin->newDownEngin() : nullptr;
}

// Registry keys: the sites' domains, and "99Reader".
static CyisouReaderEngin YisouEngin(wxT("yisou.com"));
static CqidianEngin QidianEngin(wxT("qidian.com"));
static CBaishukuEngin BaishukuEngin(wxT("baishuku.com"));
static C99ReaderEngin Reader99Engin(wxT("99Reader"));
static C17kEngin Engin17k(wxT("17k.com"));
