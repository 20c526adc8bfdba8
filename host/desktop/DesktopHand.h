// The desktop's viewers given the hand: a Ctrl drag on a figure's picture turns the joint
// under the pointer, a Ctrl+Shift drag reaches with the chain above it (see docs/touch.md),
// the joint held and its axis drawn over the picture meanwhile. Each drag is one step of
// undo, from the grab to the release. P, or a right click's menu, pins the joint under the
// pointer (marked while pinned); the menu also sets how far a reach goes; each a step of
// undo too. Pins and depth are the network's (HostSession::pin, setReachDepth).
// Threads: the host thread (Qt's GUI thread).
#pragma once

#include "host/core/FigureTouch.h"
#include "host/desktop/Undo.h"
#include "platform/toolkit/qt/AfxQt.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class DesktopHand {
public:
    // The desktop's viewers take drags from now on; undo, when given, gets their steps.
    explicit DesktopHand(HostSession& session, DesktopUndo* undo = nullptr);
    ~DesktopHand();  // and no more
    DesktopHand(const DesktopHand&) = delete;
    DesktopHand& operator=(const DesktopHand&) = delete;

    // What a right click at (x, y) of the figure's picture offers: pin or unpin the joint
    // there, and the reach's depth. Empty when the figure can't be taken by the hand.
    std::vector<afxqt::Hand::Choice> menu(const std::string& module, double x, double y);
    void togglePin(const std::string& module, double x, double y);

private:
    std::string moduleOf(HWND control) const;  // the figure whose viewer holds it; "" none
    // Pins or unpins a joint, a step of undo.
    void setPin(const std::string& module, int input, const std::string& label, bool on);
    // A change already made, as a step of undo (when there is one).
    void step(const QString& text, std::function<void()> undo, std::function<void()> redo);
    void letGo();                              // the drag ends: its step
    HostSession& session_;
    DesktopUndo* undo_;
    std::unique_ptr<FigureTouch> held_;
    struct Step {
        std::string figure;
        QString text;
        std::vector<int> inputs;
        DesktopUndo::Values before;
    };
    std::optional<Step> step_;
};
