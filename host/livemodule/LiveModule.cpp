// The live module's one exported name: the `live` command's calls (host/live/LiveModule.h).
#include "host/livemodule/LiveModule.h"

#include "host/live/Live.h"

namespace {

int runCommand(const LiveOptions& options, std::ostream& out, std::ostream& err) {
    return runLive(options, out, err);
}

const LiveModuleEntries entries{1, &checkLiveOptions, &runCommand, &writeRecordedMotion};

}  // namespace

extern "C" __attribute__((visibility("default"))) const LiveModuleEntries* marionetteLive() { return &entries; }
