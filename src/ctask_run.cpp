// The download run of a task and its progress events live here: run,
// postProgress, applyProgress, announceEnded and statusText. These bodies
// hold the place until the run is written; they do nothing.
#include "ctask.h"

int CTask::run() { return 0; }

void CTask::postProgress(int, int, const ChapterList*) {}

void CTask::applyProgress(int, int, const ChapterList*) {}

void CTask::announceEnded() {}

wxString statusText(const CTask&) { return wxString(); }
