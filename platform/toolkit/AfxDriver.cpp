// The driver's user actions and the inspection of windows.
#include "platform/toolkit/AfxInternal.h"

using namespace afx;

namespace {

// A control's notification to its dialog; an unhandled click of OK or Cancel is the
// dialog's command, as with a dialog manager's default push buttons.
void notifyParent(HWND dialog, int controlId, int code) {
    // A window with no object attached has nobody to notify, so the action ends here.
    CWnd* object = CWnd::FromHandle(dialog);
    if (!object) return;
    deliver(dialog, [&] {
        // OnNotify may destroy the dialog or detach its object. The handle is therefore looked up
        // again before OnCommand, and an object no longer bound to it is not called.
        const bool handled = object->OnNotify(controlId, code);
        if (!handled && code == BN_CLICKED && (controlId == IDOK || controlId == IDCANCEL) &&
            CWnd::FromHandle(dialog) == object)
            object->OnCommand(controlId);
    });
}

// A disabled window (one under a modal dialog) takes no input.
bool takesInput(HWND window) {
    // Follows parents only, so a disabled dialog blocks its controls, but a disabled owner does
    // not by itself block the windows it owns.
    for (HWND w = window; w; w = w->parent)
        if (!w->enabled) return false;
    return true;
}

}  // namespace

namespace afxdriver {

// A missing control, one of another class or a disabled one makes the click a silent no-op.
void click(HWND dialog, int controlId) {
    HWND button = childById(dialog, controlId);
    if (!button || button->windowClass != "BUTTON" || !takesInput(button)) return;
    notifyParent(dialog, controlId, BN_CLICKED);
}

// Replaces the whole text rather than appending. The text is set before EN_CHANGE goes out, so a
// handler that reads the field sees the new value.
void typeText(HWND dialog, int controlId, const std::string& text) {
    HWND edit = childById(dialog, controlId);
    if (!edit || edit->windowClass != "EDIT" || !takesInput(edit)) return;
    edit->text = text;
    backend().windowChanged(edit);
    notifyParent(dialog, controlId, EN_CHANGE);
}

// Goes straight to OnCommand without OnNotify and needs no button with that id, so IDCANCEL works
// on a dialog without a Cancel button.
void command(HWND dialog, int id) {
    if (!isLive(dialog) || !takesInput(dialog)) return;
    CWnd* object = CWnd::FromHandle(dialog);
    if (!object) return;
    deliver(dialog, [&] { object->OnCommand(id); });
}

void resize(HWND window, int clientWidth, int clientHeight) {
    setClientSize(window, clientWidth, clientHeight);
}

std::vector<HWND> topLevelWindows() {
    std::vector<HWND> result;
    // Owned dialogs are included, because only a parent excludes a window.
    for (const auto& w : allWindows())
        if (w->alive && !w->parent) result.push_back(w.get());
    return result;
}

bool isWindow(HWND window) { return isLive(window); }
// This and the queries below test the handle first and give an empty, false, zero or null answer
// for a dead window.
std::string windowText(HWND window) { return isLive(window) ? window->text : std::string(); }
std::string windowClass(HWND window) {
    return isLive(window) ? window->windowClass : std::string();
}
bool windowVisible(HWND window) { return isLive(window) && window->visible; }
bool windowEnabled(HWND window) { return isLive(window) && window->enabled; }
CRect windowRect(HWND window) { return isLive(window) ? window->rect : CRect(); }
CRect clientRect(HWND window) {
    if (!isLive(window)) return CRect();
    // The window's size minus its frame, with the origin at 0,0. A window narrower than its frame
    // gives width 0, not a negative one.
    const CRect f = frameOf(window);
    return CRect(0, 0, std::max(0, window->rect.Width() - f.left - f.right),
                 std::max(0, window->rect.Height() - f.top - f.bottom));
}
HWND parentOf(HWND window) { return isLive(window) ? window->parent : nullptr; }
HWND ownerOf(HWND window) { return isLive(window) ? window->owner : nullptr; }
// Returns a copy, so a caller can go through it while windows are created or destroyed.
std::vector<HWND> childrenOf(HWND window) {
    return isLive(window) ? window->children : std::vector<HWND>();
}
unsigned windowStyle(HWND window) { return isLive(window) ? window->style : 0; }
HBITMAP buttonImage(HWND button) { return isLive(button) ? button->image : nullptr; }
IUnknown* controlOf(HWND window) { return isLive(window) ? window->control : nullptr; }
HWND activeWindow() { return afx::activeWindow(); }
HWND focusWindow() { return afx::focusWindow(); }

}  // namespace afxdriver
