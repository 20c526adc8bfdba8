// The renderer's threads across the ready process's fork.
//
// The renderer fixes its thread count when its screen is made (the first canvas) and
// keeps its threads for the life of the process; a fork keeps none of them, so a child
// of the ready process would wait for ever on threads it doesn't have. This program
// therefore defines the thread calls the renderer makes (pthread_create and the
// condition variables, found ahead of the C library's, as the file openers are): what
// each renderer thread was started with is kept, and the renderer's condition variables
// are futex words that record no waiter, so a child can start the same threads anew on
// the same objects. Calls from any other library go to the C library as they are.
// Threads: keepRendererThreads and restartRendererThreads on the main thread, while the
// process has no threads of its own besides the renderer's.
#pragma once

namespace worldprocess {

// In the ready process, before the engine starts: the renderer's threads started from
// here on are kept, to be started anew in each child.
void keepRendererThreads();

// Before a fork (the ready process's of a child, a child's of its view's helper): true
// once every kept (or restarted) thread waits on a condition variable, so holds none of
// the renderer's locks and nothing of it is half done; false if one doesn't within a
// second.
bool rendererThreadsWaiting();

// In a child of the ready process, while it is one thread and before its sandbox's
// filter: the kept threads started anew. The count started (0 when none were kept), or
// -1 if one could not be.
int restartRendererThreads();

// The renderer threads kept (in the ready process) or started anew (in a child).
int rendererThreadCount();

}  // namespace worldprocess
