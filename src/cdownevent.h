#pragma once

#include <wx/event.h>

#include "cdownengin.h"

// Progress of a download task, posted by its worker to the main window.
// Every copy owns its own copy of the chapter list.
class CDownEvent : public wxEvent {
public:
    CDownEvent();
    CDownEvent(wxObject* source, int taskId, int kind, int value, const ChapterList* list);
    CDownEvent(const CDownEvent& other);
    CDownEvent& operator=(const CDownEvent&) = delete;
    ~CDownEvent() override;
    wxEvent* Clone() const override;

    int kind = 0;
    int value = 0;
    int taskId = 0;
    ChapterList* chapters = nullptr;  // owned; only on the index event

private:
    wxDECLARE_DYNAMIC_CLASS(CDownEvent);
};

wxDECLARE_EVENT(EVT_DOWN_PROGRESS, CDownEvent);
