// The toolkit's desktop back end: while a DesktopBackend lives, every window of the
// toolkit's window model is shown by a Qt widget, and what a person does to those widgets
// reaches the model as the driver's user actions. The model stays the one place where
// windows live; the widgets follow it (see docs/desktop.md).
// Threads: the host thread, which is Qt's GUI thread.
#pragma once

#include "platform/toolkit/Afx.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace afxqt {

// True when Qt can reach a desktop: DISPLAY or WAYLAND_DISPLAY is set, or QT_QPA_PLATFORM
// names a platform. Otherwise false, with the reason in why.
bool desktopAvailable(std::string* why = nullptr);

// Call before the QApplication is made. The scenes are drawn by OSMesa, so Qt needs no
// OpenGL of its own: its GLX integration stays off (QT_XCB_GL_INTEGRATION=none, unless
// set), which keeps the system's second OpenGL out of the process.
void prepareApplication();

// Make one after the QApplication and before the first module library starts; end it
// before the QApplication ends. Its end puts the headless back end back in place and
// takes every widget away (the model's windows stay).
class DesktopBackend {
public:
    DesktopBackend();  // throws std::logic_error without a QApplication or with another one alive
    ~DesktopBackend();
    DesktopBackend(const DesktopBackend&) = delete;
    DesktopBackend& operator=(const DesktopBackend&) = delete;
};

// The widget that shows a window (a top-level QWidget for a dialog or a top-level window,
// a QLineEdit, QPushButton or view widget for a control), or nullptr.
QWidget* widgetOf(HWND window);
// The window that a widget (or the nearest of its parents that shows one) shows.
HWND windowOf(const QWidget* widget);

// Called before every frame of the hosted controls (about 30 a second), for instance to
// move the scene's clock with the wall clock. Empty: none. The frames run from the
// application's event loop, including the loops of modal dialogs.
void setFrameHook(std::function<void()> hook);
constexpr int framesPerSecond = 30;

// Taking a figure by the hand in a hosted control's picture: a left drag with Ctrl held
// takes hold of what is under the pointer (with Shift too, a reach), in place of turning
// the camera. Points are pixels of the control's picture (device pixels: x right, y down).
// The pointer's moves reach `move` at most once a frame, just before the frame is drawn.
struct Hand {
    // True when something was taken hold of.
    std::function<bool(HWND control, double x, double y, bool reach)> grab;
    std::function<void(HWND control, double x, double y)> move;
    std::function<void(HWND control)> release;
    // Lines drawn over the picture while holding (x0, y0, x1, y1 each), the first one's
    // start marked: the joint held, its axis, the point held.
    std::function<std::vector<std::array<double, 4>>(HWND control)> overlay;
    // Places marked over the picture at every frame, held or not: the joints pinned.
    std::function<std::vector<std::array<double, 2>>(HWND control)> marks;
    // The P key with the pointer at (x, y) of the picture: pins what is there, or unpins it.
    std::function<void(HWND control, double x, double y)> pin;
    // What a right click at (x, y) offers, in order (an empty text: a separator); none: no menu.
    struct Choice {
        std::string text;
        bool checkable = false, checked = false;
        std::function<void()> act;
    };
    std::function<std::vector<Choice>(HWND control, double x, double y)> menu;
};
void setHand(Hand hand);  // an empty one: drags turn the camera only

// What the close box of a top-level window made without a template does (a dialog's
// close box is its cancel command). Empty: nothing.
void setCloseHandler(std::function<void(HWND)> handler);

}  // namespace afxqt
