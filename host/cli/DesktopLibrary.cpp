/*
 * Loads the desktop back end's library on the first load() and returns the table of entries it
 * answers; the handle stays open between calls, so a later load() only looks the entry up again.
 */
#include "host/cli/DesktopLibrary.h"

#include "host/core/ModuleLibrary.h"

#include <dlfcn.h>

// Loaded with RTLD_NODELETE, so closing gives the handle back but leaves the library's code
// mapped.
DesktopLibrary::~DesktopLibrary() {
    if (handle_) dlclose(handle_);
}

const DesktopEntries* DesktopLibrary::load() {
    const std::string path = ModuleLibrary::besideProgram("libmarionette-desktop.so");
    // Kept to the process's end: Qt's own ends run at exit, after the library's handle goes.
    if (!handle_) handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle_) {
        const char* why = dlerror();
        error_ = "can't load the desktop back end '" + path + "': " + (why ? why : "unknown error");
        return nullptr;
    }
    auto find = reinterpret_cast<DesktopEntriesFunction>(dlsym(handle_, "marionetteDesktop"));
    const DesktopEntries* entries = find ? find() : nullptr;
    if (!entries || entries->version != 1) {
        error_ = "the desktop back end '" + path + "' is not this program's";
        return nullptr;
    }
    return entries;
}
