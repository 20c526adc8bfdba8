// A turn of the desktop for a host loop that is not the desktop's own (the live
// command's): between its steps such a loop lets the windows on the desktop repaint and
// take the user's input. Headless, a turn does nothing.
#pragma once

#include <functional>

class HostSession;

// Set by the desktop while such a loop runs (host/Gui.cpp); empty: headless.
inline std::function<bool(HostSession&)>& desktopTurnHook() {
    static std::function<bool(HostSession&)> hook;
    return hook;
}

// One turn: answers false when the user closed the host's main window, and the loop
// should end.
inline bool desktopTurn(HostSession& session) {
    const auto& hook = desktopTurnHook();
    return hook ? hook(session) : true;
}
