#pragma once

#include <wx/event.h>

#include "sites/cdownengin.h"

// What a progress event says (CDownEvent::kind). There is no kind 7.
constexpr int KIND_INDEX = 1;       // the chapter index was read; value = chapter count
constexpr int KIND_CHAPTER = 2;     // a chapter file was written; value = its position
constexpr int KIND_DOWNLOADED = 3;  // every chapter is on disk
constexpr int KIND_COMPLETE = 4;    // the book file is written
constexpr int KIND_GAVE_UP = 5;     // ten failed attempts; value = the stage
constexpr int KIND_ENDED = 6;       // the run or its worker ended
constexpr int KIND_REFRESH = 8;     // only redraw the task's row
// A complete task checking its book for new chapters.
constexpr int KIND_UPDATE_CHECKING = 9;   // the check has begun
constexpr int KIND_UPDATE_FETCHING = 10;  // value = chapters this check fetches
constexpr int KIND_UPDATE_CHAPTER = 11;   // value = chapters fetched so far
constexpr int KIND_UPDATE_DONE = 12;      // value = new chapters; carries the new index
constexpr int KIND_UPDATE_FAILED = 13;    // the old book and index stay
constexpr int KIND_UPDATE_STOPPED = 14;   // stopped; the old book and index stay
// A failed attempt's wait before the next; value = seconds left (0: over).
constexpr int KIND_BACKOFF = 15;
// A chapter of an earlier KIND_CHAPTER could not be made durable (its sync
// failed): not done after all; value = its position.
constexpr int KIND_CHAPTER_LOST = 16;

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
    ChapterList* chapters = nullptr;  // owned; only on the index and update-done events

private:
    wxDECLARE_DYNAMIC_CLASS(CDownEvent);
};

wxDECLARE_EVENT(EVT_DOWN_PROGRESS, CDownEvent);
