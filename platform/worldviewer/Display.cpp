/*
 * Reaches the user's X display through a module loaded at run time and called by its table of
 * entries. connectDisplay() checks DISPLAY, gets the table from displayModule() and copies what
 * the module reached into the caller's DisplayConnection, whose deleter later goes back to the
 * same table. The cached table has no lock, so all of this, the deleter included, belongs on one
 * thread.
 */
#include "platform/worldviewer/Display.h"

#include "platform/display/DisplayModule.h"

#include <dlfcn.h>

#include <cstdlib>

namespace worldviewer::detail {

namespace {

// The display module, beside this library, loaded with the first window and kept for
// the process; nullptr with *error set when it can't be (the next window tries again).
const DisplayModuleEntries* displayModule(std::string* error) {
    static const DisplayModuleEntries* loaded = nullptr;  // host thread only
    if (loaded) return loaded;
    std::string path = MARIONETTE_DISPLAY_FILE;
    Dl_info info{};
    // The address of a function in this library tells which file it was loaded from; in a folder
    // /a/lib/ the path becomes /a/lib/ plus the module's name.
    if (dladdr(reinterpret_cast<void*>(&displayNamed), &info) && info.dli_fname) {
        const std::string self = info.dli_fname;
        if (const std::size_t slash = self.find_last_of('/'); slash != std::string::npos)
            path = self.substr(0, slash + 1) + path;
    }
    // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_NODELETE
    // keeps the code mapped for the cached table.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        const char* why = dlerror();
        *error = "can't load the display module '" + path + "': " + (why ? why : "unknown error");
        return nullptr;
    }
    auto find = reinterpret_cast<DisplayModuleFunction>(dlsym(handle, MARIONETTE_DISPLAY_ENTRY));
    const DisplayModuleEntries* found = find ? find() : nullptr;
    // Checked before any entry is called, and cached only after passing.
    if (!found || found->version != 1) {
        *error = "the display module '" + path + "' is not this program's";
        return nullptr;
    }
    return loaded = found;
}

}  // namespace

void DisplayConnection::Disconnect::operator()(xcb_connection_t* connection) const {
    std::string unused;  // only the module makes one, so it is loaded
    if (const DisplayModuleEntries* module = displayModule(&unused)) module->disconnect(connection);
}

bool displayNamed() {
    const char* name = std::getenv("DISPLAY");
    // An empty DISPLAY counts as unset.
    return name && *name;
}

bool connectDisplay(DisplayConnection* connection, std::string* error) {
    if (!displayNamed()) {
        *error = "no display (DISPLAY is not set)";
        return false;
    }
    const DisplayModuleEntries* module = displayModule(error);
    if (!module) return false;
    DisplayReached reached;
    const bool connected = module->connect(std::getenv("DISPLAY"), &reached, error);
    // Copied even when connect failed, so an asker that was opened still has an owner to
    // disconnect it. The reset also disconnects one held from before.
    connection->asker.reset(reached.asker);
    connection->fd = reached.fd;
    connection->screen = reached.screen;
    connection->name = reached.name;
    connection->authName = reached.authName;
    connection->authData = reached.authData;
    return connected;
}

}  // namespace worldviewer::detail
