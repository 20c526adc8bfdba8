// The host's side of a world process's live window: the connection to the user's X
// display (DISPLAY), made here, so that the world process, which may open no socket,
// only speaks X over a connection it is handed. Host thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct xcb_connection_t;

namespace worldviewer::detail {

struct DisplayConnection {
    int fd = -1;  // a connected stream socket, owned by the caller
    std::uint32_t screen = 0;
    std::string name;                // DISPLAY as given
    std::string authName, authData;  // the cookie the window's process shows; may be empty
    // The host's own connection that asked for the cookie, kept until the window's
    // process has connected: a display whose last client leaves starts afresh, which
    // would drop the cookie and the connection made for the window.
    struct Disconnect {
        void operator()(xcb_connection_t* connection) const;
    };
    std::unique_ptr<xcb_connection_t, Disconnect> asker;
};

// Whether DISPLAY names a display at all.
bool displayNamed();
// Connects to DISPLAY's server. False, with why (the display's name in it), when it can't.
bool connectDisplay(DisplayConnection* connection, std::string* error);

}  // namespace worldviewer::detail
