// The host program on the desktop: the toolkit's desktop back end shows its windows, and
// its main window lists the modules of the network, each opened with a double click.
// Built only when Qt 5 is there, into the desktop library that the program loads for
// `--gui` (host/DesktopLibrary.h); the headless program needs none of it.
#pragma once

#include "host/Host.h"
#include "host/Live.h"

#include <iosfwd>
#include <memory>
#include <string>

class QListWidget;

// The list in the host's main window: the modules of the session's network, one a line
// ("NAME" and, when it has one, the file name of its world). A double click or Enter on
// a line opens that module, as a user opens a module in the host.
class DesktopHostWindow {
public:
    // The session's main window must have its widget already (a DesktopBackend lives).
    explicit DesktopHostWindow(HostSession& session);
    ~DesktopHostWindow();
    DesktopHostWindow(const DesktopHostWindow&) = delete;
    DesktopHostWindow& operator=(const DesktopHostWindow&) = delete;

    void refresh();  // the list follows the network (it also does so by itself, twice a second)
    QListWidget* list() const;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

struct DesktopRunOptions {
    std::string library;     // empty: the default module library
    std::string script;      // a session script played first; empty: none
    bool trace = false;
    bool exitAfter = false;  // end once the script is played, instead of when the main window closes
};

// `marionette-host run SCRIPT --gui`: plays the script with the windows on the desktop,
// then (unless exitAfter) keeps them open, the scene's clock going on with the wall
// clock, until the user closes the main window. Answers the exit status: 1 when there
// is no display or the script fails (its windows stay open all the same).
int runDesktop(const DesktopRunOptions& options, const char* programPath, std::ostream& out,
               std::ostream& err);

// `marionette-host live NETWORK --gui ...`: the live run with its windows on the desktop.
// The live loop gives the desktop a turn at each of its steps (desktopTurn,
// host/DesktopTurn.h); closing the main window ends the run as a signal does.
int runLiveOnDesktop(const LiveOptions& options, const char* programPath, std::ostream& out,
                     std::ostream& err);
