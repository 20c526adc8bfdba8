// A turn of the desktop for a host loop that is not the desktop's own (the live
// command's): between its steps such a loop lets the windows on the desktop repaint and
// take the user's input. The loop is handed the turn; headless, it is handed none.
#pragma once

#include <functional>

class HostSession;

// One turn, on the host thread: answers false when the user closed the host's main
// window, and the loop should end. Empty: headless, nothing to do.
using DesktopTurn = std::function<bool(HostSession&)>;
