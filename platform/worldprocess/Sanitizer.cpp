#include "platform/worldprocess/Scene.h"

// Under LeakSanitizer: what Coin and OSMesa keep for the whole life of the process
// (Coin's global realTime field, OSMesa's driver state) is not a leak. Scenes, nodes
// and fields that Coin makes for a world are not covered: a world left unreleased is
// still reported.
#if defined(__SANITIZE_ADDRESS__)
#define WORLDVIEWER_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WORLDVIEWER_LSAN 1
#endif
#endif

#ifdef WORLDVIEWER_LSAN
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:SoSFTime::createInstance\n"
           "leak:libOSMesa.so\n";
}
#endif

// Under ThreadSanitizer: Mesa's drawing threads are not built with it, and what it sees
// of their locks from outside is not ours to judge.
#if defined(__SANITIZE_THREAD__)
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "called_from_lib:libOSMesa.so\n"
           "race:libOSMesa.so\n";
}
#endif

// Nothing else here is called by name: a program calls this so that the linker keeps
// the suppressions above, which it would otherwise leave out of the static library.
void worldviewer::detail::keepSanitizerSettings() {}
