// The panel of a module in the desktop program's main window: one slider per joint input,
// one button per top input ("freeze", "behavior N") and a "Rest" button. What a person
// does on it reaches the figure through the host's delivery point (HostSession::send),
// exactly as a session's `send`; what the figure gets from anyone (a script, OSC, this
// panel) moves the panel's sliders, without being sent again.
// Threads: the host thread, which is Qt's GUI thread.
#pragma once

#include <QWidget>

#include <map>
#include <memory>
#include <string>

class DesktopUndo;
class HostSession;
class QSlider;

class FigurePanel : public QWidget {
public:
    FigurePanel(HostSession& session, QWidget* parent);
    ~FigurePanel() override;

    // The module shown (empty: none); the panel is rebuilt for it.
    void showModule(const std::string& name);
    const std::string& module() const;
    // Rebuilds when the module's ports or its window's bindings have changed (after a
    // pick, a load, a delete); it also does so by itself, five times a second.
    void follow();

    // The slider of joint input i, or nullptr.
    QSlider* slider(int input) const;
    // What the value label of joint input i says: "45291  57.5°", "45291  unbound". Values
    // that arrive are shown at the next frame of the view.
    QString valueText(int input) const;
    // Values that a drag gives wait for the next frame of the view (afxqt::framesPerSecond):
    // each input gets at most one a frame, the last one given.
    int pendingValues() const;
    // No value waits to be sent, nor to be shown.
    bool settled() const;

    // What a person does on the panel becomes steps of undo (none: no steps): a drag of a
    // slider one step, from its press to its release; keys, the wheel and clicks beside
    // the handle one step a frame at most; Rest one; a pose recalled one.
    void setUndo(DesktopUndo* undo);
    // Sends what a drag still holds and closes its step (before an undo, say).
    void finishStep();
    // A figure got another name: what it got so far stays with it.
    void renamed(const std::string& from, const std::string& to);

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};
