#pragma once

// Keeps count of the program's worker threads until their OS threads have
// really finished. A detached wx thread deletes its object and then still
// runs library code on its way out; a process that exits meanwhile unloads
// that code under it, or its per-thread data mid-free. Whoever ends
// the process waits here first.

// On the launching thread, before the new thread is asked to run.
void workerWillStart();
// On the launching thread, when the thread could not be run after all.
void workerStartFailed();
// First thing on the new thread: its exit, at the very end of the thread,
// is counted.
void workerRunning();
// Returns once every counted worker thread has finished.
void waitForWorkersToExit();
