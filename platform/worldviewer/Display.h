// The host's side of a world process's live window: the connection to the user's X
// display (DISPLAY), made here, so that the world process, which may open no socket,
// only speaks X over a connection it is handed. Host thread only.
#pragma once

#include <cstdint>
#include <string>

namespace worldviewer::detail {

struct DisplayConnection {
    int fd = -1;  // a connected stream socket, owned by the caller
    std::uint32_t screen = 0;
    std::string name;                // DISPLAY as given
    std::string authName, authData;  // the cookie the display's own clients use; may be empty
};

// Whether DISPLAY names a display at all.
bool displayNamed();
// Connects to DISPLAY's server. False, with why (the display's name in it), when it can't.
bool connectDisplay(DisplayConnection* connection, std::string* error);

}  // namespace worldviewer::detail
