// Takes on the desktop, below the module list and the panel: a Record button that starts
// and stops a take (named by the time, beside the network or in a folder the user
// chooses; its length shows while it records), the take's timeline (host/desktop/
// TimelineView.h), and File > Export motion…, which writes the take (the current one or
// one chosen) as BVH at the frames a second asked, through `run TAKE --bvh --fps` of this
// program; File > Trim take…, which writes the part of a take between two times as a take
// of its own (host/takes/Trim.h) and opens it on the transport. Layers: while the take on
// the transport plays, Layer records the joints chosen in the timeline (or every joint
// the hand touches) over it (host/takes/Layering.h); the take's file is written anew,
// the player reads it again, and each layer is one step of Edit > Undo. The widgets are found and
// added by the window's object names, so the window itself needs no line for them.
// Threads: the host thread (Qt's GUI thread).
#pragma once

#include "host/core/Host.h"

#include <functional>
#include <memory>
#include <string>

class DesktopHostWindow;
class QAction;
class QComboBox;
class QLabel;
class QPushButton;
class TakePlayer;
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
    QAction* trimAction() const;  // File > Trim take…
    TimelineView& timeline() const;
    TakeSwitch& takes() const;

    // The take shown in the timeline and exported by default ("" none): the last one
    // recorded here, or one shown.
    const std::string& currentTake() const;
    void showTake(const std::string& path);  // throws SessionError for one that can't be read
    // Writes take as BVH into bvh by running this program (`run TAKE --bvh BVH --fps FPS`;
    // fps 0: the run's default); false when it failed (a message box said why, unless
    // quiet). Waits for it, the window kept alive.
    bool exportMotion(const std::string& take, const std::string& bvh, double fps = 0, bool quiet = false);
    // Where takes go now (the folder chosen, else beside the network, else the world).
    std::string takesFolder() const;
    void setTakesFolder(const std::string& folder);
    // The network's file when the window has none of its own (a live run's network).
    void setNetworkFile(const std::string& network);
    // The player of the take open on the transport (nullptr: none): what layers play over.
    void setPlayer(std::function<TakePlayer*()> player);
    QPushButton* layerButton() const;
    QComboBox* layerJoints() const;  // 0: the joints chosen in the timeline; 1: every joint the hand touches
    QLabel* layerStatus() const;
    bool layering() const;
    // Turns the Record button once: a tick's work now (the tests' clock is the session's).
    void tick();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};
