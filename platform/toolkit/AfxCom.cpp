// Component objects: class and interface ids, automation values, the registry of
// control classes, the toolkit's exceptions and the dispatch wrapper.
#include "platform/toolkit/Afx.h"

#include <cstdio>
#include <map>
#include <new>
#include <utility>

// ---------------------------------------------------------------- GUID

namespace {

// Holds the toolkit's component plumbing: ids are converted to and from text, and serve as keys in
// one process-wide map from class id to control factory. VARIANT carries arguments and results and
// holds a counted reference to any object inside it. Calls made through COleDispatchDriver go to
// afxInvoke, which turns a failed result code into a COleDispatchException, so callers receive
// either a value or an exception.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads `digits` hex digits at text[pos]; false if any is not a hex digit.
bool readHex(const char* text, std::size_t pos, int digits, std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < digits; ++i) {
        int d = hexDigit(text[pos + static_cast<std::size_t>(i)]);
        if (d < 0) return false;
        value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    return true;
}

}  // namespace

// Accepts only the braced form, with hex digits in either case. A failure returns a default GUID,
// so pass ok when the caller must tell a failure from a parsed id.
GUID GUID::parse(const char* text, bool* ok) {
    GUID g;
    if (ok) *ok = false;
    if (!text) return g;
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}: 38 characters.
    std::size_t length = 0;
    while (length < 39 && text[length] != '\0') ++length;
    // The length is tested first, so the fixed positions are read only when they exist. The scan
    // stops at 39, which is enough to reject longer text.
    if (length != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
        text[19] != '-' || text[24] != '-')
        return GUID{};
    std::uint32_t v = 0;
    if (!readHex(text, 1, 8, v)) return GUID{};
    g.data1 = v;
    if (!readHex(text, 10, 4, v)) return GUID{};
    g.data2 = static_cast<std::uint16_t>(v);
    if (!readHex(text, 15, 4, v)) return GUID{};
    g.data3 = static_cast<std::uint16_t>(v);
    // Where each byte's two digits start; the step from 22 to 25 skips the hyphen at 24.
    static const std::size_t bytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!readHex(text, bytePos[i], 2, v)) return GUID{};
        g.data4[i] = static_cast<std::uint8_t>(v);
    }
    if (ok) *ok = true;
    return g;
}

// Writes upper-case digits, so parsing an id and writing it back gives one uniform spelling. The
// 38 characters and the terminator fit the buffer.
std::string GUID::text() const {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer,
                  "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1, data2, data3,
                  data4[0], data4[1], data4[2], data4[3], data4[4], data4[5], data4[6],
                  data4[7]);
    return buffer;
}

// ---------------------------------------------------------------- VARIANT

VARIANT::VARIANT(bool value) : type_(Type::boolean), b_(value) {}
VARIANT::VARIANT(int value) : type_(Type::int32), i_(value) {}
VARIANT::VARIANT(float value) : type_(Type::float32), f_(value) {}
VARIANT::VARIANT(double value) : type_(Type::float64), d_(value) {}
// A null pointer becomes an empty string value, since std::string must not be built from null.
VARIANT::VARIANT(const char* value) : type_(Type::string), s_(value ? value : "") {}
VARIANT::VARIANT(const std::string& value) : type_(Type::string), s_(value) {}
// Adds a reference of its own; the caller keeps the one it had and must still release it.
VARIANT::VARIANT(IDispatch* value) : type_(Type::dispatch), p_(value) {
    if (p_) p_->AddRef();
}

VARIANT::VARIANT(const VARIANT& other)
    : type_(other.type_), b_(other.b_), i_(other.i_), f_(other.f_), d_(other.d_),
      s_(other.s_), p_(other.p_) {
    if (p_) p_->AddRef();
}

VARIANT& VARIANT::operator=(const VARIANT& other) {
    if (this == &other) return *this;
    // Take the new reference before dropping the old one: both may be the same object.
    if (other.p_) other.p_->AddRef();
    // Released only after every field is replaced, because the release may destroy the object and
    // run its code while this value is in use.
    IDispatch* old = p_;
    type_ = other.type_;
    b_ = other.b_;
    i_ = other.i_;
    f_ = other.f_;
    d_ = other.d_;
    s_ = other.s_;
    p_ = other.p_;
    if (old) old->Release();
    return *this;
}

VARIANT::~VARIANT() {
    if (p_) p_->Release();
}

// Hands the reference to the caller, who must release it; the count does not change. The value
// ends up empty whatever kind it held, and the result is null if it held no object.
IDispatch* VARIANT::detachDispatch() {
    IDispatch* p = p_;
    p_ = nullptr;
    type_ = Type::empty;
    return p;
}

// ---------------------------------------------------------------- control classes

namespace {

// Orders ids field by field to serve as map keys. Equal ids compare false both ways, which is how
// the map recognises a duplicate.
struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const {
        if (a.data1 != b.data1) return a.data1 < b.data1;
        if (a.data2 != b.data2) return a.data2 < b.data2;
        if (a.data3 != b.data3) return a.data3 < b.data3;
        for (int i = 0; i < 8; ++i)
            if (a.data4[i] != b.data4[i]) return a.data4[i] < b.data4[i];
        return false;
    }
};

// Never destroyed: libraries unregister from their static destructors, which may run
// after this library's own.
std::map<GUID, AfxControlFactory, GuidLess>& controlClasses() {
    static auto* classes = new std::map<GUID, AfxControlFactory, GuidLess>;
    return *classes;
}

}  // namespace

// The first registration of an id wins: a second one returns false and leaves the existing factory
// in place. Null factories are refused, so a null from afxFindControlFactory can only mean that
// the id is not registered.
bool AfxRegisterControlClass(const GUID& clsid, AfxControlFactory factory) {
    if (!factory) return false;
    return controlClasses().emplace(clsid, factory).second;
}

// Removes the entry by id alone, whichever caller registered it; an unknown id is ignored.
void AfxUnregisterControlClass(const GUID& clsid) { controlClasses().erase(clsid); }

// Used by the control hosting code: the factory registered for clsid, or nullptr.
AfxControlFactory afxFindControlFactory(const GUID& clsid) {
    auto it = controlClasses().find(clsid);
    return it == controlClasses().end() ? nullptr : it->second;
}

// ---------------------------------------------------------------- exceptions

CException::CException(std::string text) : text_(std::move(text)) {}
CException::~CException() = default;

COleDispatchException::COleDispatchException(std::string text, HRESULT code)
    : CException(std::move(text)), m_scError(code) {}

CMemoryException::CMemoryException() : CException("Out of memory.") {}

// ---------------------------------------------------------------- dispatch calls

namespace {

// Supplies the text when the callee gave none. A code outside the list is shown in hex, so
// 0x8007000E gives "Dispatch call failed (0x8007000E)."
std::string describeFailure(HRESULT hr) {
    switch (hr) {
        case DISP_E_MEMBERNOTFOUND: return "Member not found.";
        case DISP_E_TYPEMISMATCH: return "Type mismatch.";
        case DISP_E_BADPARAMCOUNT: return "Invalid number of parameters.";
        case DISP_E_EXCEPTION: return "Exception occurred.";
        case E_NOTIMPL: return "Not implemented.";
        case E_NOINTERFACE: return "No such interface supported.";
        case E_POINTER: return "Invalid pointer.";
        case E_INVALIDARG: return "The parameter is incorrect.";
        case E_FAIL: return "Unspecified error.";
        default: break;
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "Dispatch call failed (0x%08X).",
                  static_cast<std::uint32_t>(hr));
    return buffer;
}

}  // namespace

// Shared by COleDispatchDriver and CWnd: one call, failures raised with the callee's text.
VARIANT afxInvoke(IDispatch* dispatch, DISPID id, std::uint16_t flags,
                  std::initializer_list<VARIANT> args) {
    // A missing object is raised like a failed call, so callers need only one handler.
    if (!dispatch) throw COleDispatchException("No dispatch object to call.", E_POINTER);
    VARIANT result;
    std::string errorText;
    // Arguments are passed in the order the caller wrote them, and an empty list is passed as null
    // with count 0.
    HRESULT hr = dispatch->Invoke(id, flags, args.size() ? args.begin() : nullptr,
                                  static_cast<unsigned>(args.size()), &result, &errorText);
    // The code travels with the exception even when the callee's own text replaces the standard
    // one.
    if (FAILED(hr)) throw COleDispatchException(errorText.empty() ? describeFailure(hr) : errorText, hr);
    return result;
}

// Does not call AddRef: with autoRelease set, the driver takes over the caller's reference;
// without it, the caller must keep the object alive while the driver uses it.
COleDispatchDriver::COleDispatchDriver(IDispatch* dispatch, bool autoRelease)
    : m_lpDispatch(dispatch), m_bAutoRelease(autoRelease) {}

COleDispatchDriver::~COleDispatchDriver() { ReleaseDispatch(); }

// The held object is released before the new one is stored, so attaching the same object again
// needs a further reference.
void COleDispatchDriver::AttachDispatch(IDispatch* dispatch, bool autoRelease) {
    ReleaseDispatch();
    m_lpDispatch = dispatch;
    m_bAutoRelease = autoRelease;
}

// Gives the pointer up without releasing it; if the driver owned the reference, the caller now
// does.
IDispatch* COleDispatchDriver::DetachDispatch() {
    IDispatch* p = m_lpDispatch;
    m_lpDispatch = nullptr;
    return p;
}

// The member is cleared before the release, so a repeated call, or one made while the object is
// being destroyed, finds null and does nothing.
void COleDispatchDriver::ReleaseDispatch() {
    IDispatch* p = m_lpDispatch;
    m_lpDispatch = nullptr;
    if (p && m_bAutoRelease) p->Release();
}

// Works only while an object is attached; otherwise afxInvoke throws with E_POINTER.
VARIANT COleDispatchDriver::InvokeHelper(DISPID id, std::uint16_t flags,
                                         std::initializer_list<VARIANT> args) {
    return afxInvoke(m_lpDispatch, id, flags, args);
}
