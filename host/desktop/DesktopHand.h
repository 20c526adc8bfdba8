// The desktop's viewers given the hand: a Ctrl drag on a figure's picture turns the joint
// under the pointer, a Ctrl+Shift drag reaches with the chain above it (see docs/touch.md),
// the joint held and its axis drawn over the picture meanwhile.
// Threads: the host thread (Qt's GUI thread).
#pragma once

#include "host/core/FigureTouch.h"

#include <memory>
#include <string>

class DesktopHand {
public:
    explicit DesktopHand(HostSession& session);  // the desktop's viewers take drags from now on
    ~DesktopHand();                              // and no more
    DesktopHand(const DesktopHand&) = delete;
    DesktopHand& operator=(const DesktopHand&) = delete;

private:
    std::string moduleOf(HWND control) const;  // the figure whose viewer holds it; "" none
    HostSession& session_;
    std::unique_ptr<FigureTouch> held_;
};
