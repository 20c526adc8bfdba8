// The window toolkit as a module library sees it: the application object, the list of
// run-time classes, windows and dialogs built from template resources, controls, the
// open-file dialog, message boxes, hosted controls reached by dispatch id and
// interface queries, and the toolkit's exceptions.
// Threads: the host thread only, as the module library calls it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// ---------------------------------------------------------------- component objects

using HRESULT = std::int32_t;
using DISPID = std::int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009u);
constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline bool FAILED(HRESULT hr) { return hr < 0; }

struct GUID {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::uint8_t data4[8] = {};
    constexpr bool operator==(const GUID& other) const {
        if (data1 != other.data1 || data2 != other.data2 || data3 != other.data3) return false;
        for (int i = 0; i < 8; ++i)
            if (data4[i] != other.data4[i]) return false;
        return true;
    }
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; ok false for anything else.
    static GUID parse(const char* text, bool* ok = nullptr);
    std::string text() const;  // upper case, with braces
};

struct IUnknown {
    virtual HRESULT QueryInterface(const GUID& iid, void** object) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};
inline constexpr GUID IID_IUnknown{0x00000000, 0x0000, 0x0000,
                                   {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

struct IDispatch;

// An automation value.
class VARIANT {
public:
    enum class Type { empty, boolean, int32, float32, float64, string, dispatch };
    VARIANT() = default;
    VARIANT(bool value);
    VARIANT(int value);
    VARIANT(float value);
    VARIANT(double value);
    VARIANT(const char* value);  // narrow text, handed over as a string
    VARIANT(const std::string& value);
    VARIANT(IDispatch* value);   // takes a reference of its own
    VARIANT(const VARIANT& other);
    VARIANT& operator=(const VARIANT& other);
    ~VARIANT();

    Type type() const { return type_; }
    bool boolValue() const { return b_; }
    int intValue() const { return i_; }
    float floatValue() const { return f_; }
    double doubleValue() const { return d_; }
    const std::string& stringValue() const { return s_; }
    IDispatch* dispatchValue() const { return p_; }
    IDispatch* detachDispatch();  // hands the reference to the caller

private:
    Type type_ = Type::empty;
    bool b_ = false;
    int i_ = 0;
    float f_ = 0;
    double d_ = 0;
    std::string s_;
    IDispatch* p_ = nullptr;
};

constexpr std::uint16_t DISPATCH_METHOD = 1;
constexpr std::uint16_t DISPATCH_PROPERTYGET = 2;
constexpr std::uint16_t DISPATCH_PROPERTYPUT = 4;

struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(unsigned* count) = 0;
    virtual HRESULT GetTypeInfo(unsigned index, void** info) = 0;
    virtual HRESULT GetIDsOfNames(const char* const* names, unsigned count, DISPID* ids) = 0;
    // args in call order (the first argument first). On failure, errorText (when given)
    // receives the callee's description of it.
    virtual HRESULT Invoke(DISPID id, std::uint16_t flags, const VARIANT* args,
                           unsigned argCount, VARIANT* result, std::string* errorText) = 0;

protected:
    ~IDispatch() = default;
};
inline constexpr GUID IID_IDispatch{0x00020400, 0x0000, 0x0000,
                                    {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// What the toolkit asks of a control it hosts.
struct IAfxControl : IUnknown {
    // The initial state record from the dialog template; data nullptr: the defaults.
    virtual HRESULT InitState(const std::uint8_t* data, std::size_t size) = 0;
    virtual HRESULT SetExtent(int width, int height) = 0;  // pixels
    virtual HRESULT Close() = 0;                           // the window goes away

protected:
    ~IAfxControl() = default;
};
// The toolkit's own interface id.
inline constexpr GUID IID_IAfxControl{0x3F6E2A10, 0x52C4, 0x4B8D,
                                      {0x8E, 0x11, 0x6A, 0x0C, 0x2D, 0x90, 0x17, 0x5B}};

// What a desktop back end asks of a hosted control that shows a view: a picture of a
// size, and a camera the mouse moves. Any control may answer it; one that doesn't is
// shown as an empty area.
struct IAfxView : IUnknown {
    // RGBA bytes, rows top first, width x height of them.
    virtual HRESULT Draw(int width, int height, std::vector<std::uint8_t>* rgba) = 0;
    // Round the point looked at: yaw radians to the right, pitch radians looking down.
    virtual HRESULT Orbit(float yaw, float pitch) = 0;
    // Across the view, in view heights: dx to the right, dy up.
    virtual HRESULT Pan(float dx, float dy) = 0;
    // Multiplies the distance to the point looked at (below 1: closer).
    virtual HRESULT Zoom(float factor) = 0;
    // Back to where the view started.
    virtual HRESULT Home() = 0;

protected:
    ~IAfxView() = default;
};
// The toolkit's own interface id.
inline constexpr GUID IID_IAfxView{0x3F6E2A11, 0x52C4, 0x4B8D,
                                   {0x8E, 0x11, 0x6A, 0x0C, 0x2D, 0x90, 0x17, 0x5C}};

// Control classes: a factory answers a new object with one reference, or nullptr.
using AfxControlFactory = IUnknown* (*)();
bool AfxRegisterControlClass(const GUID& clsid, AfxControlFactory factory);
void AfxUnregisterControlClass(const GUID& clsid);

// ---------------------------------------------------------------- exceptions

class CException {
public:
    explicit CException(std::string text = "An unknown error has occurred.");
    virtual ~CException();
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// A dispatch call that failed.
class COleDispatchException : public CException {
public:
    COleDispatchException(std::string text, HRESULT code);
    HRESULT m_scError;
};

class CMemoryException : public CException {
public:
    CMemoryException();
};

// ---------------------------------------------------------------- objects and classes

class CObject {
public:
    virtual ~CObject();
};

// An entry of the toolkit's list of run-time classes.
struct CRuntimeClass {
    const char* m_lpszClassName;
    CObject* (*m_pfnCreateObject)();
    CObject* CreateObject() const;
    static const CRuntimeClass* FromName(const char* name);
};
// Enters a class in the list while a library initialises; leaves it at unload.
class AfxClassListEntry {
public:
    explicit AfxClassListEntry(const CRuntimeClass& runtimeClass);
    ~AfxClassListEntry();
    AfxClassListEntry(const AfxClassListEntry&) = delete;
    AfxClassListEntry& operator=(const AfxClassListEntry&) = delete;

private:
    const CRuntimeClass* class_;
};

// ---------------------------------------------------------------- resources

// A library's resources: the toolkit finds them through the symbol `afxResources`
// (an AfxResourceTable) of the library that holds the application object.
struct AfxResource {
    const char* type;  // "DIALOG", "DLGINIT", "BITMAP"
    int id;
    const unsigned char* data;
    std::size_t size;
};
struct AfxResourceTable {
    const AfxResource* entries;
    std::size_t count;
};
// The resource of the current application's library, or nullptr.
const AfxResource* AfxFindResource(const char* type, int id);
// Defined by a module library, exported with C linkage so that the toolkit finds it with
// dlsym in the library that holds the application object:
//   extern "C" const AfxResourceTable afxResources = {entries, count};
// Formats (docs/toolkit.md): "DIALOG" a dialog template in text, "DLGINIT" the initial
// data of that dialog's controls, "BITMAP" a .bmp file image.
extern "C" __attribute__((visibility("default"))) const AfxResourceTable afxResources;

// ---------------------------------------------------------------- application

class CWnd;

class CWinApp : public CObject {
public:
    // With no name, the application takes its library's file name without extension.
    explicit CWinApp(const char* appName = nullptr);
    ~CWinApp() override;
    virtual bool InitInstance();
    virtual int ExitInstance();

    CWnd* m_pMainWnd = nullptr;
    std::string m_pszAppName;
    std::string m_libraryPath;  // the library that holds this object
};
CWinApp* AfxGetApp();
const char* AfxGetAppName();
void AfxEnableControlContainer();
bool AfxControlContainerEnabled();

// ---------------------------------------------------------------- windows

struct AfxWindow;
using HWND = AfxWindow*;
struct AfxImage;
using HBITMAP = AfxImage*;

struct CRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    CRect() = default;
    CRect(int l, int t, int r, int b) : left(l), top(t), right(r), bottom(b) {}
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned SWP_NOSIZE = 0x1;
constexpr unsigned SWP_NOMOVE = 0x2;
constexpr unsigned SWP_NOZORDER = 0x4;
constexpr unsigned SWP_NOACTIVATE = 0x10;
constexpr unsigned SIZE_RESTORED = 0;
// Notification codes that a control sends to its dialog.
constexpr int BN_CLICKED = 0;
constexpr int EN_CHANGE = 0x300;

class CWnd : public CObject {
public:
    CWnd();
    ~CWnd() override;  // destroys the window if it still exists
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;
    HWND GetSafeHwnd() const { return m_hWnd; }
    static CWnd* FromHandle(HWND window);  // the object attached to it, or nullptr

    // A top-level window of the host (no template).
    bool CreateTopLevel(const char* title, const CRect& rect, CWnd* owner = nullptr);
    // A hosted control made by its class's factory; state is its initial state record.
    bool CreateControl(const GUID& clsid, const char* windowName, unsigned style,
                       const CRect& rect, CWnd* parent, int id,
                       const std::uint8_t* state = nullptr, std::size_t stateSize = 0);
    virtual bool DestroyWindow();

    int GetDlgCtrlID() const;
    HWND GetDlgItem(int id) const;
    bool Attach(HWND window);  // binds this object to an existing window
    HWND Detach();

    void SetWindowText(const char* text);
    std::string GetWindowText() const;
    bool ShowWindow(int command);
    bool IsWindowVisible() const;  // this window and all its parents are visible
    bool EnableWindow(bool enable = true);  // answers whether it was disabled before
    bool IsWindowEnabled() const;
    CWnd* GetParent() const;
    void MoveWindow(int x, int y, int width, int height, bool repaint = true);
    bool SetWindowPos(const CWnd* insertAfter, int x, int y, int width, int height,
                      unsigned flags);
    void GetClientRect(CRect* rect) const;
    void GetWindowRect(CRect* rect) const;  // relative to the owner's client area
    CWnd* GetOwner() const;
    static CWnd* GetActiveWindow();
    CWnd* SetActiveWindow();
    int MessageBox(const char* text, const char* caption = nullptr, unsigned type = MB_OK);

    // Hosted controls.
    IUnknown* GetControlUnknown() const;  // no reference added; nullptr for other windows
    // Calls the control's dispatch member; throws COleDispatchException on failure.
    VARIANT InvokeHelper(DISPID id, std::uint16_t flags, std::initializer_list<VARIANT> args);
    void SetProperty(DISPID id, const VARIANT& value);

    // Notifications. The toolkit reports a CException that leaves one in a message box.
    virtual void OnSize(unsigned type, int width, int height);
    virtual bool OnNotify(int controlId, int code);  // false: not handled
    virtual void OnCommand(int id);                  // IDOK, IDCANCEL and menu commands
    virtual void PostNcDestroy();                    // after the window is gone
};

class CEdit : public CWnd {};

class CBitmap : public CObject {
public:
    CBitmap();
    ~CBitmap() override;
    bool LoadBitmap(int resourceId);  // from the current application's library
    operator HBITMAP() const { return image_; }
    int width() const;
    int height() const;
    const std::vector<std::uint32_t>& pixels() const;  // 0xAARRGGBB rows, top first

private:
    HBITMAP image_ = nullptr;
};

class CButton : public CWnd {
public:
    HBITMAP SetBitmap(HBITMAP image);  // answers the previous image
    HBITMAP GetBitmap() const;
};

class CDataExchange {
public:
    CDataExchange(CWnd* dialog, bool saveAndValidate)
        : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
    CWnd* m_pDlgWnd;
    bool m_bSaveAndValidate;
};
// Binds control to the dialog's child `id` on first use.
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
// Copies value to the child `id` or, when saving, the child's text to value.
void DDX_Text(CDataExchange* dx, int id, std::string& value);

class CDialog : public CWnd {
public:
    CDialog();
    ~CDialog() override;
    // Builds a modeless dialog from template resource templateId, owned by owner, and
    // runs OnInitDialog, then delivers one OnSize with the client size. False when the
    // window could not be made; it is then gone, and the object (which heard nothing of
    // it, not even PostNcDestroy) stays the caller's.
    bool Create(int templateId, CWnd* owner);
    virtual bool OnInitDialog();  // creates nothing; runs UpdateData(false)
    virtual void DoDataExchange(CDataExchange* dx);
    bool UpdateData(bool saveAndValidate = true);
    virtual void OnOK();      // UpdateData(true), then hides a modeless dialog
    virtual void OnCancel();  // hides a modeless dialog
    void OnCommand(int id) override;
};

constexpr unsigned OFN_READONLY = 0x1;
constexpr unsigned OFN_HIDEREADONLY = 0x4;
constexpr unsigned OFN_FILEMUSTEXIST = 0x1000;

class CFileDialog : public CObject {
public:
    // filter: "Description|patterns|Description|patterns..." with patterns split by ';'.
    CFileDialog(bool openFileDialog, const char* defaultExtension, const char* fileName,
                unsigned flags, const char* filter, CWnd* parent);
    ~CFileDialog() override;
    virtual int DoModal();  // IDOK when the user chose a file, else IDCANCEL
    std::string GetPathName() const;
    bool GetReadOnlyPref() const;

    std::string m_defaultExtension;
    std::string m_fileName;
    unsigned m_flags;
    std::string m_filter;
    CWnd* m_parent;

private:
    std::string path_;
    bool readOnly_ = false;
};

int AfxMessageBox(const char* text, unsigned type = MB_OK);

// ---------------------------------------------------------------- dispatch wrapper

// Holds a dispatch reference and releases it when it ends.
// Holds one reference on a component object and releases it when it ends.
template <class T>
class ComRef {
public:
    ComRef() = default;
    explicit ComRef(T* object) : object_(object) {}  // takes over a reference
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ComRef(ComRef&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
    ComRef& operator=(ComRef&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = other.object_;
            other.object_ = nullptr;
        }
        return *this;
    }
    ~ComRef() { reset(); }
    void reset() {
        if (object_) object_->Release();
        object_ = nullptr;
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

class COleDispatchDriver {
public:
    COleDispatchDriver() = default;
    explicit COleDispatchDriver(IDispatch* dispatch, bool autoRelease = true);
    COleDispatchDriver(const COleDispatchDriver&) = delete;
    COleDispatchDriver& operator=(const COleDispatchDriver&) = delete;
    virtual ~COleDispatchDriver();
    void AttachDispatch(IDispatch* dispatch, bool autoRelease = true);
    IDispatch* DetachDispatch();
    void ReleaseDispatch();
    // Throws COleDispatchException on failure.
    VARIANT InvokeHelper(DISPID id, std::uint16_t flags, std::initializer_list<VARIANT> args);

    IDispatch* m_lpDispatch = nullptr;
    bool m_bAutoRelease = true;
};
