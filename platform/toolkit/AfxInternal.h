// The toolkit's inner parts, shared by its source files: the window records, the
// toolkit's state, and the interface behind which a back end (headless now, a desktop
// one later) does what only it can do: run the file dialog, show a message box, paint.
#pragma once

#include "platform/toolkit/Afx.h"
#include "platform/toolkit/AfxDriver.h"

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct AfxWindow;
using AfxWindowList = std::list<std::unique_ptr<AfxWindow>>;

// One window. HWND is a pointer to one of these; records are kept after their window is
// destroyed (alive false), so a handle that outlived its window never points at freed
// memory or at a newer window.
struct AfxWindow {
    std::string windowClass;  // "DIALOG", "EDIT", "BUTTON", "CONTROL", "TOPLEVEL"
    int id = 0;
    std::string text;
    unsigned style = 0;
    CRect rect;  // window rectangle, relative to the parent's (or owner's) client area
    bool visible = false;
    bool enabled = true;
    bool alive = true;
    bool destroying = false;
    AfxWindow* parent = nullptr;
    AfxWindow* owner = nullptr;
    std::vector<AfxWindow*> children;  // tab order, which is also the stacking order
    CWnd* attached = nullptr;
    IUnknown* control = nullptr;        // hosted control: the factory's reference
    IAfxControl* controlSite = nullptr;  // and the toolkit's interface on it
    HBITMAP image = nullptr;            // a button's image, not owned (set with afx::showImage)
    std::string library;                // the library whose code made the window
    std::string fileFolder;  // the folder of the last file its open-file dialogs chose
    // Where the window stands in the toolkit's lists, so that destroying it takes it out
    // of each at once rather than by a search: the list of windows (living, then
    // retired), its owner's owned pop-ups, and the activation order (when in it).
    AfxWindowList::iterator record;
    std::list<AfxWindow*> owned;  // living pop-ups this window owns, creation order
    std::list<AfxWindow*>::iterator inOwner;
    std::list<AfxWindow*>::iterator inActivation;
    bool activated = false;
    std::list<AfxWindow*>::iterator inImage;  // in image->shownBy, while image is set
};

struct AfxImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0xAARRGGBB, top row first
    std::list<AfxWindow*> shownBy;      // the buttons showing it
};

namespace afx {

struct FileDialogRequest {
    HWND owner = nullptr;
    std::string filter;
    std::string defaultExtension;
    std::string fileName;
    unsigned flags = 0;
    std::string folder;  // where the dialog starts: the owner's last folder; empty: the back end's
};

class Backend {
public:
    virtual ~Backend() = default;
    virtual void start() {}
    virtual void fileDialogOpened(const FileDialogRequest&) {}
    // What the user typed or chose in the open-file dialog; nullopt: cancelled. Asked
    // again after a refused answer, as the real dialog stays open.
    virtual std::optional<std::string> fileDialogAnswer(const FileDialogRequest& request) = 0;
    virtual void fileDialogOutcome(const std::string& outcome) = 0;
    virtual int messageBox(const afxdriver::MessageBoxRecord& record) = 0;
    virtual void windowChanged(HWND) {}  // something visible changed: repaint
};
// The back end in use: the headless one unless another was set (before the first
// library starts; nullptr: the headless one again).
Backend& backend();
void setBackend(Backend* other);

// ---- window model (AfxWindow.cpp)
// A new record; object (if any) is attached to it and names the window's library.
HWND newWindow(const std::string& windowClass, CWnd* object, HWND parent, HWND owner, int id,
               const std::string& text, unsigned style, const CRect& rect);
void destroyWindow(HWND window);
const AfxWindowList& allWindows();  // the living windows, creation order
// Shows image (or none) on a button; forgetImage takes an image that is about to go off
// every button showing it.
void showImage(HWND window, HBITMAP image);
void forgetImage(HBITMAP image);
bool isLive(HWND window);
HWND childById(HWND window, int id);
HWND topLevelOf(HWND window);
void activate(HWND window);
HWND activeWindow();
void setFocus(HWND window);
HWND focusWindow();
CRect frameOf(HWND window);  // left, top, right, bottom insets of the client area
void setClientSize(HWND window, int width, int height);
// Creates the hosted control for an existing window record; false and the control
// released when it can't be made.
bool attachControl(HWND window, const GUID& clsid, const std::uint8_t* state,
                   std::size_t stateSize);
// The library (path) that holds the code of object's dynamic type, or "".
std::string libraryOfObject(const void* object);
std::string libraryOfAddress(const void* address);

// Runs a notification handler of window; a failure leaving it goes to a message box.
void deliver(HWND window, const std::function<void()>& handler);
void reportFailure(HWND window, const std::string& text);
int messageBox(HWND owner, const std::string& text, const std::string& caption,
               unsigned type);

// ---- application (AfxApp.cpp)
std::string appName();

// ---- dialogs (AfxDialog.cpp)
void setTemplateError(const std::string& error);

// ---- dispatch (AfxCom.cpp)
}  // namespace afx

AfxControlFactory afxFindControlFactory(const GUID& clsid);
VARIANT afxInvoke(IDispatch* dispatch, DISPID id, std::uint16_t flags,
                  std::initializer_list<VARIANT> args);
