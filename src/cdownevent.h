#pragma once

#include <wx/event.h>

#include "cdownengin.h"

// What a progress event says (CDownEvent::kind). There is no kind 7.
constexpr int KIND_INDEX = 1;       // the chapter index was read; value = chapter count
constexpr int KIND_CHAPTER = 2;     // a chapter file was written; value = its position
constexpr int KIND_DOWNLOADED = 3;  // every chapter is on disk
constexpr int KIND_COMPLETE = 4;    // the book file is written
constexpr int KIND_GAVE_UP = 5;     // ten failed attempts; value = the stage
constexpr int KIND_ENDED = 6;       // the run or its worker ended
constexpr int KIND_REFRESH = 8;     // only redraw the task's row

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
