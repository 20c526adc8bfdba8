#include "host/core/StopSignals.h"

#include "platform/worldviewer/WorldViewer.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t caught = 0;
struct sigaction oldInt {};
struct sigaction oldTerm {};

extern "C" void onStopSignal(int signal) { caught = signal; }

}  // namespace

StopSignals::StopSignals() {
    caught = 0;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a signal wakes a run from its wait
    sigaction(SIGINT, &action, &oldInt);
    sigaction(SIGTERM, &action, &oldTerm);
    // A world being read when the signal comes is given up at once.
    worldviewer::setCancelCheck([] { return caught != 0; });
}

StopSignals::~StopSignals() {
    worldviewer::setCancelCheck(nullptr);
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
}

int stopSignal() { return caught; }

const char* signalName(int signal) {
    if (signal == SIGINT) return "SIGINT";
    if (signal == SIGTERM) return "SIGTERM";
    return "a signal";
}
