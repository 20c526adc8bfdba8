// The display module, libmarionette-display.so: the host's connection to the user's X
// display for a world process's live window (xcb, Xau) behind two calls.
// platform/worldviewer/Display.cpp loads it for the first window, so that a host that
// shows none neither links nor maps those libraries. Host thread only.
#pragma once

#include <cstdint>
#include <string>

struct xcb_connection_t;

// What reaching the display gave (platform/worldviewer/Display.h says what each is for).
struct DisplayReached {
    int fd = -1;  // a connected stream socket, the caller's
    std::uint32_t screen = 0;
    std::string name;
    std::string authName, authData;
    xcb_connection_t* asker = nullptr;  // the caller's too, given back to disconnect
};

struct DisplayModuleEntries {
    int version;  // 1
    // Connects to the display named (DISPLAY as given). False, with why (the display's
    // name in it), when it can't; asker may be set either way.
    bool (*connect)(const char* name, DisplayReached* reached, std::string* error);
    void (*disconnect)(xcb_connection_t* asker);
};
using DisplayModuleFunction = const DisplayModuleEntries* (*)();
// The module's file, beside the world viewer's library, and its one exported name.
#define MARIONETTE_DISPLAY_FILE "libmarionette-display.so"
#define MARIONETTE_DISPLAY_ENTRY "marionetteDisplay"
