#include "host/cli/OnDemand.h"

#include "host/core/ModuleLibrary.h"

#include <dlfcn.h>

void* entryBeside(const std::string& file, const char* entry, const std::string& what, std::string* error) {
    const std::string path = ModuleLibrary::besideProgram(file);
    // Never unloaded: Qt's and the doors' own ends run at exit, after any handle would go.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        const char* why = dlerror();
        *error = "can't load the " + what + " '" + path + "': " + (why ? why : "unknown error");
        return nullptr;
    }
    void* found = dlsym(handle, entry);
    if (!found) *error = "the " + what + " '" + path + "' is not this program's";
    return found;
}
