// The window model: window records, parent/owner/child structure, visibility,
// placement, activation, hosted controls and the delivery of notifications.
#include "platform/toolkit/AfxInternal.h"

#include <dlfcn.h>

#include <algorithm>
#include <typeinfo>
#include <unordered_set>

namespace afx {
namespace {

// The toolkit's one set of window lists. Destroying a window splices its node from windows to
// retired, which moves no memory, so the record's address and its stored iterator stay valid.
struct WindowState {
    AfxWindowList windows;  // the living ones, creation order
    // Records of destroyed windows stay allocated, so that a stale handle never points at
    // freed memory; they are kept apart, so that scans cost only the living windows.
    AfxWindowList retired;
    // Holds the address of each record newWindow has made, and destroyWindow doesn't take it out.
    // isLive can so look a handle up by address before it reads anything through it.
    std::unordered_set<const AfxWindow*> known;
    std::list<AfxWindow*> activation;  // top-level windows, last activated at the back
    AfxWindow* focus = nullptr;
};

// Never destroyed: windows may still be destroyed by static destructors of other
// libraries that run after this library's.
WindowState& state() {
    static auto* s = new WindowState;
    return *s;
}

// inActivation may be used only while activated is true. The flag makes a second call harmless,
// where erasing the same iterator twice would be undefined.
void deactivate(HWND window) {
    if (!window->activated) return;
    state().activation.erase(window->inActivation);
    window->activated = false;
}

// Sets the window rectangle; the hosted control follows a new size, and with notify the
// window's object hears of it.
void placeWindow(HWND window, const CRect& rect, bool notify) {
    // A copy, since the next line overwrites the rectangle and the size comparison needs the old
    // one.
    const CRect before = window->rect;
    window->rect = rect;
    const bool resized = before.Width() != rect.Width() || before.Height() != rect.Height();
    CRect client;
    if (CWnd* object = window->attached) {
        object->GetClientRect(&client);
    } else {
        CRect f = frameOf(window);
        client = CRect(0, 0, std::max(0, rect.Width() - f.left - f.right),
                       std::max(0, rect.Height() - f.top - f.bottom));
    }
    // The new rectangle is already stored, so client is the new client area. A move without a size
    // change doesn't reach the control.
    if (window->controlSite && resized)
        window->controlSite->SetExtent(client.Width(), client.Height());
    // The back end hears of the change before OnSize runs, so its own view of the window is up to
    // date when the handler starts.
    backend().windowChanged(window);
    if (notify && window->attached) {
        CWnd* object = window->attached;
        deliver(window, [&] { object->OnSize(SIZE_RESTORED, client.Width(), client.Height()); });
    }
}

}  // namespace

const AfxWindowList& allWindows() { return state().windows; }

// Keeps window->image and the image's shownBy list in step. inImage belongs to the old image's
// list, so it is erased there before it is replaced. The back end isn't told here; SetBitmap does
// that itself.
void showImage(HWND window, HBITMAP image) {
    if (window->image == image) return;
    if (window->image) window->image->shownBy.erase(window->inImage);
    window->image = image;
    if (image) window->inImage = image->shownBy.insert(image->shownBy.end(), window);
}

void forgetImage(HBITMAP image) {
    if (!image) return;
    // Clears the field directly instead of calling showImage, which would erase nodes from the
    // list this loop is walking.
    for (AfxWindow* window : image->shownBy) window->image = nullptr;
    image->shownBy.clear();
}

// The order of the tests matters: null first, then the address lookup, and alive last, so a value
// that was never a window is turned down without being read through.
bool isLive(HWND window) {
    return window && state().known.count(window) != 0 && window->alive;
}

std::string libraryOfAddress(const void* address) {
    Dl_info info{};
    if (address && dladdr(address, &info) != 0 && info.dli_fname) return info.dli_fname;
    return std::string();
}

// The pointer must come from a CWnd pointer, since the cast back from void makes no adjustment for
// a class with several bases.
std::string libraryOfObject(const void* object) {
    if (!object) return std::string();
    // The type information of a class lives with its code, so this names the library
    // that defines the object's most derived class.
    const CWnd* wnd = static_cast<const CWnd*>(object);
    std::string library = libraryOfAddress(&typeid(*wnd));
    // If the type information can't be placed, the object's own address is tried. That finds a
    // library only for an object in a library's static data; one on the heap gives "".
    return library.empty() ? libraryOfAddress(object) : library;
}

// A parent or owner that is null or no longer living counts as none. The record is complete and
// listed, with object and library set, before the back end hears of it, because the back end may
// read all of it at once.
HWND newWindow(const std::string& windowClass, CWnd* object, HWND parent, HWND owner, int id,
               const std::string& text, unsigned style, const CRect& rect) {
    auto record = std::make_unique<AfxWindow>();
    HWND window = record.get();
    window->windowClass = windowClass;
    window->id = id;
    window->text = text;
    window->style = style;
    // A negative size becomes zero with the corner kept: left 10 and right 4 are stored as 10 and
    // 10.
    window->rect = CRect(rect.left, rect.top, rect.left + std::max(0, rect.Width()),
                         rect.top + std::max(0, rect.Height()));
    window->visible = (style & afxstyle::visible) != 0;
    window->parent = isLive(parent) ? parent : nullptr;
    window->owner = isLive(owner) ? owner : nullptr;
    if (window->parent) window->parent->children.push_back(window);
    if (window->owner) window->inOwner = window->owner->owned.insert(window->owner->owned.end(), window);
    state().known.insert(window);
    window->record = state().windows.insert(state().windows.end(), std::move(record));
    if (object) {
        object->m_hWnd = window;
        window->attached = object;
        window->library = libraryOfObject(object);
    } else if (window->parent) {
        // A window made without an object takes its parent's library. With neither, the name stays
        // empty until Attach fills it.
        window->library = window->parent->library;
    }
    backend().windowChanged(window);
    return window;
}

void destroyWindow(HWND window) {
    // The destroying flag stops a second entry while the first is still running, for instance when
    // a control's Close or a child's PostNcDestroy asks for the same window to be destroyed.
    if (!isLive(window) || window->destroying) return;
    window->destroying = true;
    // Owned pop-ups go with their owner, then the children, before the window itself.
    const std::vector<AfxWindow*> owned(window->owned.begin(), window->owned.end());
    for (AfxWindow* w : owned) destroyWindow(w);
    // A copy, because each child takes itself out of window->children as it goes.
    std::vector<AfxWindow*> children = window->children;
    for (AfxWindow* child : children) destroyWindow(child);

    // The field is cleared before Close, so code that Close calls back into finds no site on the
    // record. This releases the reference from QueryInterface; the factory's own reference follows
    // below.
    if (IAfxControl* site = window->controlSite) {
        window->controlSite = nullptr;
        site->Close();
        site->Release();
    }
    if (IUnknown* control = window->control) {
        window->control = nullptr;
        control->Release();
    }
    if (AfxWindow* parent = window->parent) {
        auto& c = parent->children;
        c.erase(std::remove(c.begin(), c.end(), window), c.end());
    }
    if (AfxWindow* owner = window->owner) owner->owned.erase(window->inOwner);
    deactivate(window);
    if (state().focus == window) state().focus = nullptr;
    // From here isLive is false. The windowChanged call below therefore tells the back end that
    // the window is gone, and the desktop one drops its widget.
    window->alive = false;
    window->visible = false;
    // Takes the window off the image's list, so a later forgetImage doesn't visit a retired
    // record.
    showImage(window, nullptr);
    backend().windowChanged(window);
    state().retired.splice(state().retired.end(), state().windows, window->record);
    // This comes last, when the record is retired and both links are cut, because PostNcDestroy
    // may delete the object. Nothing may touch object after that call.
    if (CWnd* object = window->attached) {
        window->attached = nullptr;
        object->m_hWnd = nullptr;
        object->PostNcDestroy();
    }
}

// Looks at direct children only. If two share an id, the first in tab order is found, so
// reordering children can change the answer.
HWND childById(HWND window, int id) {
    if (!isLive(window)) return nullptr;
    for (AfxWindow* child : window->children)
        if (child->alive && child->id == id) return child;
    return nullptr;
}

// Climbs parents but not owners: an owned pop-up is its own top-level window.
HWND topLevelOf(HWND window) {
    if (!isLive(window)) return nullptr;
    while (window->parent) window = window->parent;
    return window;
}

// Activating a child activates its top-level window. Taking that out first keeps it in the list
// once: with A then B activated, activating A again gives B, A.
void activate(HWND window) {
    HWND top = topLevelOf(window);
    if (!top) return;
    deactivate(top);
    top->inActivation = state().activation.insert(state().activation.end(), top);
    top->activated = true;
}

HWND activeWindow() {
    auto& a = state().activation;
    for (auto it = a.rbegin(); it != a.rend(); ++it)
        if (isLive(*it)) return *it;
    return nullptr;
}

// A handle that isn't living clears the focus rather than leaving it where it was.
void setFocus(HWND window) { state().focus = isLive(window) ? window : nullptr; }
HWND focusWindow() { return isLive(state().focus) ? state().focus : nullptr; }

// The result holds four insets, not a place. A thick frame with a caption gives 4, 22, 4, 4, the
// top being 4 + 18. A child has at most a one-unit border, whatever its other style bits.
CRect frameOf(HWND window) {
    if (!window) return CRect();
    const unsigned style = window->style;
    int border = 0;
    if (style & afxstyle::child) {
        border = (style & afxstyle::border) ? 1 : 0;
    } else if (style & afxstyle::thickframe) {
        border = 4;
    } else if (style & afxstyle::border) {
        border = 1;
    }
    // Compared with the whole caption value, so a style that has only some of its bits doesn't
    // count as a caption.
    const bool hasCaption =
        !(style & afxstyle::child) && (style & afxstyle::caption) == afxstyle::caption;
    return CRect(border, border + (hasCaption ? 18 : 0), border, border);
}

void setClientSize(HWND window, int width, int height) {
    if (!isLive(window)) return;
    width = std::max(0, width);
    height = std::max(0, height);
    const CRect f = frameOf(window);
    const CRect r = window->rect;
    // The reverse of GetClientRect: a 300 by 200 client area inside insets 4, 22, 4, 4 needs a 308
    // by 226 window. The top left corner stays.
    const CRect placed(r.left, r.top, r.left + width + f.left + f.right,
                       r.top + height + f.top + f.bottom);
    // The user's resize always reaches the handler, even at the same size.
    placeWindow(window, placed, false);
    // placeWindow was told not to notify, so OnSize runs once, from here. Capturing by reference
    // is fine because deliver runs the handler before it returns.
    if (CWnd* object = window->attached)
        deliver(window, [&] { object->OnSize(SIZE_RESTORED, width, height); });
}

// Two references are held on success, the factory's and the one from QueryInterface; destroyWindow
// releases both. Each failure path releases what it has so far, and the record is filled only once
// InitState has succeeded.
bool attachControl(HWND window, const GUID& clsid, const std::uint8_t* stateData,
                   std::size_t stateSize) {
    if (!isLive(window) || !AfxControlContainerEnabled()) return false;
    AfxControlFactory factory = afxFindControlFactory(clsid);
    if (!factory) return false;
    IUnknown* control = nullptr;
    try {
        control = factory();
    } catch (...) {
        return false;
    }
    if (!control) return false;
    void* site = nullptr;
    if (FAILED(control->QueryInterface(IID_IAfxControl, &site)) || !site) {
        control->Release();
        return false;
    }
    auto* controlSite = static_cast<IAfxControl*>(site);
    // Without state data the size is passed as 0, whatever the caller gave.
    if (FAILED(controlSite->InitState(stateData, stateData ? stateSize : 0))) {
        controlSite->Release();
        control->Release();
        return false;
    }
    window->control = control;
    window->controlSite = controlSite;
    const CRect f = frameOf(window);
    controlSite->SetExtent(std::max(0, window->rect.Width() - f.left - f.right),
                           std::max(0, window->rect.Height() - f.top - f.bottom));
    return true;
}

void reportFailure(HWND window, const std::string& text) {
    messageBox(isLive(window) ? window : nullptr, text, appName(), MB_OK | MB_ICONERROR);
}

// Keeps exceptions from a handler out of the toolkit's own code and, on the desktop, out of Qt's
// event loop. The handler's remaining steps are lost, but the caller goes on as if it had
// returned.
void deliver(HWND window, const std::function<void()>& handler) {
    try {
        handler();
    } catch (const CException& e) {
        reportFailure(window, e.text());
    } catch (const std::exception& e) {
        reportFailure(window, e.what());
    } catch (...) {
        // An exception of another type carries no text that could be read, so a default CException
        // supplies it.
        reportFailure(window, CException().text());
    }
}

int messageBox(HWND owner, const std::string& text, const std::string& caption,
               unsigned type) {
    // An owner that has been destroyed is dropped, so back ends get a living window or null.
    afxdriver::MessageBoxRecord record{text, caption, type, isLive(owner) ? owner : nullptr};
    return backend().messageBox(record);
}

}  // namespace afx

using namespace afx;

// ---------------------------------------------------------------- CWnd

CWnd::CWnd() = default;

CWnd::~CWnd() {
    // A window now attached to another object is left alone. When this does destroy the window,
    // the derived parts of the object are already gone, so CWnd's own PostNcDestroy is the one
    // that runs.
    if (isLive(m_hWnd) && m_hWnd->attached == this) destroyWindow(m_hWnd);
    m_hWnd = nullptr;
}

CWnd* CWnd::FromHandle(HWND window) { return isLive(window) ? window->attached : nullptr; }

bool CWnd::CreateTopLevel(const char* title, const CRect& rect, CWnd* owner) {
    // An object stands for one living window at a time; once that is destroyed, the object can
    // create another.
    if (isLive(m_hWnd)) return false;
    newWindow("TOPLEVEL", this, nullptr, owner ? owner->m_hWnd : nullptr, 0, title ? title : "",
              afxstyle::popup | afxstyle::caption | afxstyle::sysmenu | afxstyle::thickframe,
              rect);
    return true;
}

bool CWnd::CreateControl(const GUID& clsid, const char* windowName, unsigned style,
                         const CRect& rect, CWnd* parent, int id, const std::uint8_t* stateData,
                         std::size_t stateSize) {
    if (isLive(m_hWnd)) return false;
    HWND parentWindow = parent && isLive(parent->m_hWnd) ? parent->m_hWnd : nullptr;
    // The child style has to be set before the record is made, as frameOf uses it to choose the
    // insets and so the control's first size.
    if (parentWindow) style |= afxstyle::child;
    HWND window = newWindow("CONTROL", this, parentWindow, nullptr, id,
                            windowName ? windowName : "", style, rect);
    if (!attachControl(window, clsid, stateData, stateSize)) {
        // Detaching first means destroyWindow finds no object, so a failed creation doesn't call
        // PostNcDestroy on the caller's object.
        Detach();
        destroyWindow(window);
        return false;
    }
    return true;
}

bool CWnd::DestroyWindow() {
    if (!isLive(m_hWnd)) return false;
    destroyWindow(m_hWnd);
    return true;
}

int CWnd::GetDlgCtrlID() const { return isLive(m_hWnd) ? m_hWnd->id : 0; }

HWND CWnd::GetDlgItem(int id) const { return childById(m_hWnd, id); }

bool CWnd::Attach(HWND window) {
    // Neither side may be taken already: a window has one object and an object one window. Detach
    // the old one first.
    if (isLive(m_hWnd) || !isLive(window) || window->attached) return false;
    window->attached = this;
    m_hWnd = window;
    if (window->library.empty()) window->library = libraryOfObject(this);
    return true;
}

// The window lives on without an object. The handle is returned even when its window has been
// destroyed, so the caller may need isLive.
HWND CWnd::Detach() {
    HWND window = m_hWnd;
    if (isLive(window) && window->attached == this) window->attached = nullptr;
    m_hWnd = nullptr;
    return window;
}

void CWnd::SetWindowText(const char* text) {
    if (!isLive(m_hWnd)) return;
    m_hWnd->text = text ? text : "";
    backend().windowChanged(m_hWnd);
}

std::string CWnd::GetWindowText() const { return isLive(m_hWnd) ? m_hWnd->text : std::string(); }

// Returns whether the window was visible before, not whether the call worked. The style bit is
// kept in step with the visible field.
bool CWnd::ShowWindow(int command) {
    if (!isLive(m_hWnd)) return false;
    const bool wasVisible = m_hWnd->visible;
    if (command == SW_HIDE) {
        m_hWnd->visible = false;
        m_hWnd->style &= ~afxstyle::visible;
        // A hidden window is no longer the active one; the one activated before it is.
        if (!m_hWnd->parent) deactivate(m_hWnd);
    } else {
        m_hWnd->visible = true;
        m_hWnd->style |= afxstyle::visible;
        // Other show commands make the window visible without changing which one is active.
        if (!m_hWnd->parent && (command == SW_SHOWNORMAL || command == SW_SHOW)) activate(m_hWnd);
    }
    backend().windowChanged(m_hWnd);
    return wasVisible;
}

bool CWnd::IsWindowVisible() const {
    // A window counts as visible only if its whole chain of parents is; the owner isn't asked.
    for (HWND w = isLive(m_hWnd) ? m_hWnd : nullptr; w; w = w->parent)
        if (!w->visible) return false;
    return isLive(m_hWnd);
}

bool CWnd::EnableWindow(bool enable) {
    if (!isLive(m_hWnd)) return false;
    // The result tells of the state before: true if the window was disabled, whichever way it is
    // being set now.
    const bool wasDisabled = !m_hWnd->enabled;
    m_hWnd->enabled = enable;
    backend().windowChanged(m_hWnd);
    return wasDisabled;
}

bool CWnd::IsWindowEnabled() const { return isLive(m_hWnd) && m_hWnd->enabled; }

CWnd* CWnd::GetParent() const { return isLive(m_hWnd) ? FromHandle(m_hWnd->parent) : nullptr; }

void CWnd::MoveWindow(int x, int y, int width, int height, bool) {
    if (!isLive(m_hWnd)) return;
    const CRect r(x, y, x + std::max(0, width), y + std::max(0, height));
    // Worked out before placeWindow stores the new rectangle. A pure move gives no OnSize, unlike
    // setClientSize, which calls it even at the same size.
    const bool resized = r.Width() != m_hWnd->rect.Width() || r.Height() != m_hWnd->rect.Height();
    placeWindow(m_hWnd, r, resized);
}

bool CWnd::SetWindowPos(const CWnd* insertAfter, int x, int y, int width, int height,
                        unsigned flags) {
    if (!isLive(m_hWnd)) return false;
    HWND window = m_hWnd;
    // Starts from the present rectangle, so a part whose flag says not to change it keeps its
    // values.
    CRect r = window->rect;
    if (!(flags & SWP_NOMOVE)) r = CRect(x, y, x + r.Width(), y + r.Height());
    if (!(flags & SWP_NOSIZE)) r = CRect(r.left, r.top, r.left + std::max(0, width),
                                         r.top + std::max(0, height));
    if (!(flags & SWP_NOZORDER) && window->parent) {
        auto& c = window->parent->children;
        c.erase(std::remove(c.begin(), c.end(), window), c.end());
        HWND after = insertAfter ? insertAfter->m_hWnd : nullptr;
        auto at = std::find(c.begin(), c.end(), after);
        // With children A, B, C, placing A after B leaves B, C and then gives B, A, C. Without
        // insertAfter, or with one that isn't a sibling, the window goes to the front.
        c.insert(at == c.end() ? c.begin() : at + 1, window);
    }
    const bool resized = r.Width() != window->rect.Width() || r.Height() != window->rect.Height();
    placeWindow(window, r, resized);
    if (!(flags & SWP_NOACTIVATE) && !window->parent) activate(window);
    return true;
}

void CWnd::GetClientRect(CRect* rect) const {
    if (!rect) return;
    if (!isLive(m_hWnd)) {
        *rect = CRect();
        return;
    }
    const CRect f = frameOf(m_hWnd);
    *rect = CRect(0, 0, std::max(0, m_hWnd->rect.Width() - f.left - f.right),
                  std::max(0, m_hWnd->rect.Height() - f.top - f.bottom));
}

void CWnd::GetWindowRect(CRect* rect) const {
    if (rect) *rect = isLive(m_hWnd) ? m_hWnd->rect : CRect();
}

CWnd* CWnd::GetOwner() const {
    if (!isLive(m_hWnd)) return nullptr;
    // A window without an owner answers with its parent, so a child control gets the object of the
    // window it sits in.
    return FromHandle(m_hWnd->owner ? m_hWnd->owner : m_hWnd->parent);
}

CWnd* CWnd::GetActiveWindow() { return FromHandle(activeWindow()); }

CWnd* CWnd::SetActiveWindow() {
    // Read before activate changes the order, so the caller can give activation back to the
    // earlier window.
    CWnd* before = GetActiveWindow();
    if (isLive(m_hWnd)) activate(m_hWnd);
    return before;
}

int CWnd::MessageBox(const char* text, const char* caption, unsigned type) {
    return messageBox(m_hWnd, text ? text : "", caption ? caption : appName(), type);
}

// No reference is added for the caller: the pointer is good only while the window lives, unless
// the caller adds its own.
IUnknown* CWnd::GetControlUnknown() const { return isLive(m_hWnd) ? m_hWnd->control : nullptr; }

VARIANT CWnd::InvokeHelper(DISPID id, std::uint16_t flags, std::initializer_list<VARIANT> args) {
    IUnknown* control = GetControlUnknown();
    if (!control) throw COleDispatchException("The window hosts no control.", E_FAIL);
    void* dispatch = nullptr;
    const HRESULT hr = control->QueryInterface(IID_IDispatch, &dispatch);
    // A QueryInterface that reports success but gives no pointer is treated as a failure too, with
    // E_NOINTERFACE in place of its success code.
    if (FAILED(hr) || !dispatch)
        throw COleDispatchException("The control has no dispatch interface.",
                                    FAILED(hr) ? hr : E_NOINTERFACE);
    COleDispatchDriver driver(static_cast<IDispatch*>(dispatch));
    return driver.InvokeHelper(id, flags, args);
}

void CWnd::SetProperty(DISPID id, const VARIANT& value) {
    InvokeHelper(id, DISPATCH_PROPERTYPUT, {value});
}

// These defaults do nothing, so the window code can call them on any object without asking what it
// handles.
void CWnd::OnSize(unsigned, int, int) {}
bool CWnd::OnNotify(int, int) { return false; }
void CWnd::OnCommand(int) {}
void CWnd::PostNcDestroy() {}

// ---------------------------------------------------------------- controls

HBITMAP CButton::SetBitmap(HBITMAP image) {
    if (!isLive(m_hWnd)) return nullptr;
    // The earlier image goes back to the caller, as the button doesn't own it and nothing here
    // frees it.
    HBITMAP before = m_hWnd->image;
    showImage(m_hWnd, image);
    backend().windowChanged(m_hWnd);
    return before;
}

HBITMAP CButton::GetBitmap() const { return isLive(m_hWnd) ? m_hWnd->image : nullptr; }

int AfxMessageBox(const char* text, unsigned type) {
    CWinApp* app = AfxGetApp();
    // The main window owns the box if the application has one, otherwise the active window; if
    // neither is living, the box has no owner.
    HWND owner = app && app->m_pMainWnd ? app->m_pMainWnd->m_hWnd : activeWindow();
    return messageBox(owner, text ? text : "", appName(), type);
}
