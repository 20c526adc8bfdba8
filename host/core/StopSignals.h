// SIGINT and SIGTERM during a run: they only raise a flag that the run reads between two
// steps, so a run always ends with its files whole (frames, videos, takes).
// Threads: the flag is set by a signal handler and read on the host thread.
#pragma once

// Catches the two signals for its lifetime (the flag cleared); the old handlers come
// back after. One at a time.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
};

int stopSignal();  // the signal that came (SIGINT or SIGTERM), 0 while none has
const char* signalName(int signal);  // "SIGINT", "SIGTERM"
