// Takes on the desktop, below the module list and the panel: a Record button that starts
// and stops a take (named by the time, beside the network or in a folder the user
// chooses; its length shows while it records), the take's timeline (host/desktop/
// TimelineView.h), and File > Export motion…, which writes the take (the current one or
// one chosen) as BVH through `run TAKE --bvh` of this program. The widgets are found and
// added by the window's object names, so the window itself needs no line for them.
// Threads: the host thread (Qt's GUI thread).
#pragma once

#include "host/core/Host.h"

#include <memory>
#include <string>

class DesktopHostWindow;
class QAction;
class QLabel;
class QPushButton;
class TakeSwitch;
class TimelineView;

class DesktopTakes {
public:
    // program: this program's file (for Export motion's run). The window's main widget
    // and its File menu must be there.
    DesktopTakes(HostSession& session, DesktopHostWindow& window, std::string program);
    ~DesktopTakes();
    DesktopTakes(const DesktopTakes&) = delete;
    DesktopTakes& operator=(const DesktopTakes&) = delete;

    QPushButton* recordButton() const;
    QLabel* lengthLabel() const;
    QAction* exportAction() const;
    TimelineView& timeline() const;
    TakeSwitch& takes() const;

    // The take shown in the timeline and exported by default ("" none): the last one
    // recorded here, or one shown.
    const std::string& currentTake() const;
    void showTake(const std::string& path);  // throws SessionError for one that can't be read
    // Writes take as BVH into bvh by running this program; false when it failed (a
    // message box said why, unless quiet). Waits for it, the window kept alive.
    bool exportMotion(const std::string& take, const std::string& bvh, bool quiet = false);
    // Where takes go now (the folder chosen, else beside the network, else the world).
    std::string takesFolder() const;
    void setTakesFolder(const std::string& folder);
    // Turns the Record button once: a tick's work now (the tests' clock is the session's).
    void tick();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};
