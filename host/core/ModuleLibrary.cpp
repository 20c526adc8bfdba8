/*
 * Loads a module library with dlopen and ties the module types it registers to a tag, so that they
 * can be taken out of the registry again. load brackets dlopen with the registry's beginLibrary
 * and endLibrary and then starts the library's application objects; unload goes back through these
 * steps before dlclose. The path helpers find the library from the environment or from the
 * program's own place.
 */
#include "host/core/ModuleLibrary.h"

#include "platform/host/JHost.h"
#include "platform/toolkit/AfxDriver.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {
// Each attempt to load takes a new tag, a failed one too, so one library's types are never removed
// under another's tag.
int nextTag = 1;
}

ModuleLibrary::~ModuleLibrary() { unload(); }

bool ModuleLibrary::load(const std::string& path) {
    if (handle_) unload();
    error_.clear();
    tag_ = nextTag++;
    JRegistry::instance().beginLibrary(tag_);
    // Static initialisation runs here and registers the library's module types.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    JRegistry::instance().endLibrary();
    if (!handle_) {
        // dlerror may return null, hence the fallback text.
        const char* why = dlerror();
        error_ = "can't load module library '" + path + "': " + (why ? why : "unknown error");
        // Takes out whatever was registered under this tag before the load failed.
        JRegistry::instance().removeLibrary(tag_);
        return false;
    }
    path_ = path;
    afxdriver::startLibraryApps();
    return true;
}

void ModuleLibrary::unload() {
    if (!handle_) return;
    afxdriver::stopLibraryApps();
    // Removed while the library is still mapped: after dlclose its code and static data may be
    // gone, and the registry must not hold on to them.
    JRegistry::instance().removeLibrary(tag_);
    dlclose(handle_);
    handle_ = nullptr;
}

std::string ModuleLibrary::defaultPath() {
    // A variable that is set but empty counts as not set.
    if (const char* chosen = std::getenv("MARIONETTE_LIBRARY"); chosen && *chosen) return chosen;
    return besideProgram("libmarionette.so");
}

std::string ModuleLibrary::besideProgram(const std::string& file) {
    // The libraries are installed in the lib/ folder beside the program's, as the build
    // lays them out.
    char self[4096];
    // readlink writes no ending zero, so one byte is kept free for it. A program at
    // /opt/m/bin/host gives /opt/m/bin/../lib/FILE.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length > 0) {
        self[length] = '\0';
        std::string dir(self);
        dir = dir.substr(0, dir.find_last_of('/'));
        return dir + "/../lib/" + file;
    }
    // Without the program's path the bare name is returned, which leaves dlopen to its own search.
    return file;
}

void* ModuleLibrary::symbol(const char* name) const {
    return handle_ ? dlsym(handle_, name) : nullptr;
}
