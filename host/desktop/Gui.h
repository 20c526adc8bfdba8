// The host program on the desktop: the toolkit's desktop back end shows its windows, and
// its main window lists the modules of the network, each opened with a double click.
// Built only when Qt 5 is there, into the desktop library that the program loads for
// `--gui` (host/cli/DesktopLibrary.h); the headless program needs none of it.
// Threads: every call on the host thread, which is Qt's GUI thread.
#pragma once

#include "host/core/Host.h"
#include "host/live/Live.h"

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

class ControllersDesk;
class DesktopUndo;
class FigurePanel;
class TransportBar;
class QAction;
class QListWidget;

// The host's main window on the desktop: the list of the network's modules (one a line,
// "NAME" and, when it has one, the file name of its world; a double click or Enter opens
// that module, as a user opens a module in the host), the panel of the module chosen in
// the list beside it, and the File, Edit and Figure menus. The title names the network's file
// and marks unsaved changes.
struct DesktopWindowOptions {
    // Quit, New network and Open network ask before unsaved changes go.
    bool askBeforeLosingChanges = true;
    // What Quit (and the main window's close box) does once it may: end the loop.
    std::function<void()> quit;
};

class DesktopHostWindow {
public:
    using Options = DesktopWindowOptions;
    // The session's main window must have its widget already (a DesktopBackend lives).
    explicit DesktopHostWindow(HostSession& session, Options options = {});
    ~DesktopHostWindow();
    DesktopHostWindow(const DesktopHostWindow&) = delete;
    DesktopHostWindow& operator=(const DesktopHostWindow&) = delete;

    void refresh();  // the list and the title follow the network (also by themselves, twice a second)
    QListWidget* list() const;
    FigurePanel& panel() const;
    // The take's transport under the panel (host/desktop/DesktopTransport.h), hidden
    // until a take is opened (File > Open take…, or start with a take).
    TransportBar& transport() const;
    // A menu command by its object name: "newNetwork", "openNetwork", "save", "saveAs",
    // "quit", "openTake", "undo", "redo", "newFigure", "openViewer", "renameFigure",
    // "deleteFigure", "mappings"; nullptr for another.
    QAction* action(const std::string& name) const;
    // The steps of undo of what the person did (Edit > Undo, Redo): host/desktop/Undo.h.
    DesktopUndo& undo() const;
    // The window of controller mappings (Controllers > Mappings…, host/desktop/ControllersDesk.h),
    // made on first use; its MIDI ports are opened by the menu, or by the caller.
    ControllersDesk& controllers();

    // What the desktop program does with the file on its command line: a saved network
    // is read (as `load` does); a world gets a Marionette of its own, which is opened and
    // picks it; a take (NAME.session) makes its network and stands at its start on the
    // transport. Throws SessionError.
    void start(const std::string& file);
    // New network: asks first when there are unsaved changes; false when the user keeps them.
    bool newNetwork();
    // The file the network was last read from or saved to (empty: none yet), and
    // whether it has changed since.
    const std::string& networkFile() const;
    bool changed() const;
    // Saves to path through the network's atomic save; on failure a message box says
    // why, the file stays as it was, and the answer is false.
    bool saveTo(const std::string& path);
    // Quit: asks first when there are unsaved changes; then the quit option's action.
    void quit();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

struct DesktopRunOptions {
    std::string library;     // empty: the default module library
    std::string script;      // a session script played first; empty: none
    bool trace = false;
    bool exitAfter = false;  // end once the script is played, instead of when the main window closes
    bool realtime = false;   // the script is a take played at the clock's pace on the transport
    bool desktopProgram = false;  // `desktop`, not `run --gui`
    std::string file;        // a network or a world the desktop program starts with; empty: none
    HostSession::ScriptWrites writes;  // where the script may write besides its own folder
};

// `marionette-host run SCRIPT --gui`: plays the script with the windows on the desktop,
// then (unless exitAfter) keeps them open, the scene's clock going on with the wall
// clock, until the user closes the main window. Answers the exit status: 1 when there
// is no display or the script fails (its windows stay open all the same).
// `marionette-host desktop [FILE]` is the same with no script and FILE started as
// DesktopHostWindow::start does (a FILE that can't be read: exit status 1).
int runDesktop(const DesktopRunOptions& options, const char* programPath, std::ostream& out,
               std::ostream& err);

// `marionette-host live NETWORK --gui ...`: the live run with its windows on the desktop.
// The live loop gives the desktop a turn at each of its steps (desktopTurn,
// host/live/DesktopTurn.h); closing the main window ends the run as a signal does.
int runLiveOnDesktop(const LiveOptions& options, const char* programPath, std::ostream& out,
                     std::ostream& err);
