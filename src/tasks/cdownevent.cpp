#include "tasks/cdownevent.h"

wxDEFINE_EVENT(EVT_DOWN_PROGRESS, CDownEvent);
wxIMPLEMENT_DYNAMIC_CLASS(CDownEvent, wxEvent);

namespace {

// A copy whose strings share no storage with the source's.
ChapterList* copyList(const ChapterList* list) {
    if (list == nullptr) return nullptr;
    ChapterList* copy = new ChapterList;
    copy->reserve(list->size());
    for (const ChapterEntry& e : *list)
        copy->push_back(ChapterEntry{std::string(e.title.data(), e.title.size()),
                                     std::string(e.url.data(), e.url.size()), e.done});
    return copy;
}

}  // namespace

CDownEvent::CDownEvent() : wxEvent(0, EVT_DOWN_PROGRESS) {}

CDownEvent::CDownEvent(wxObject* source, int id, int k, int v, const ChapterList* list)
    : wxEvent(0, EVT_DOWN_PROGRESS), kind(k), value(v), taskId(id), chapters(copyList(list)) {
    SetEventObject(source);
}

CDownEvent::CDownEvent(const CDownEvent& other)
    : wxEvent(other),
      kind(other.kind),
      value(other.value),
      taskId(other.taskId),
      chapters(copyList(other.chapters)) {}

CDownEvent::~CDownEvent() { delete chapters; }

wxEvent* CDownEvent::Clone() const { return new CDownEvent(*this); }
