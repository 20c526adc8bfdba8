/*
 * Carries a call by name to an object's one text method, and holds the clock, trace and stop
 * reports its objects share. GetIDsOfNames turns the name into an id; Invoke checks id, flags and
 * argument, then runs the subclass's call(). Errors go back through failWith, while answer and
 * offer settle who holds a reference. The sinks and times are plain globals without locks, which
 * is why callers must stay on one thread.
 */
#include "platform/worldviewer/Objects.h"

#include <cstring>
#include <functional>

namespace worldviewer {

namespace {

// Made on first use and never deleted, so it works whatever the order of static initialization and
// can still be called while the program exits.
std::function<void(const std::string&)>& traceSink() {
    static auto* sink = new std::function<void(const std::string&)>;
    return *sink;
}

std::function<void(const std::string&)>& stopSink() {
    static auto* sink = new std::function<void(const std::string&)>;
    return *sink;
}

}  // namespace

namespace detail {

double clockTime = 0;
std::optional<double> worldsTime;
// Tests whether a time is set, not its value, so a world time of 0 still wins over the clock.
double followedTime() { return worldsTime ? *worldsTime : clockTime; }
// Kept in step with the sink by setTraceSink; callers test it first to avoid building lines nobody
// reads.
bool traceOn = false;

void trace(const std::string& line) {
    if (auto& sink = traceSink()) sink(line);
}

void reportStops() {
    for (Link* link : Link::all()) {
        // Asking uses up the report before it is shown, so a call that comes back in while the
        // message box is open does not show it again.
        if (!link->takeStopReport()) continue;
        const std::string text = "The world viewer stopped: the scene " + link->stopCause();
        if (auto& sink = stopSink())
            sink(text);
        else
            AfxMessageBox(text.c_str(), MB_OK | MB_ICONERROR);
    }
}

std::string stoppedText(const Link& link) {
    return "The world viewer stopped: the scene " + link.stopCause();
}

// Returns the code so that a caller can fail in one statement; errorText may be null.
HRESULT failWith(std::string* errorText, HRESULT code, std::string text) {
    if (errorText) *errorText = std::move(text);
    return code;
}

// Numbers are not converted to text, and *value is written only on success.
HRESULT textArgument(const char* operation, const VARIANT* args, unsigned count,
                     std::string* value, std::string* errorText) {
    if (count != 1 || !args)
        return failWith(errorText, DISP_E_BADPARAMCOUNT,
                        std::string(operation) + " takes one argument");
    if (args[0].type() != VARIANT::Type::string)
        return failWith(errorText, DISP_E_TYPEMISMATCH,
                        std::string(operation) + " takes a text argument");
    *value = args[0].stringValue();
    return S_OK;
}

HRESULT unknownMember(DISPID id, std::string* errorText) {
    return failWith(errorText, DISP_E_MEMBERNOTFOUND,
                    "No member with dispatch id " + std::to_string(id));
}

HRESULT answer(IDispatch* object, VARIANT* result) {
    // Must come before the Release: the count goes 1, 2, 1. With no result it goes from 1 to 0 and
    // the object is deleted, so callers must not touch it afterwards.
    if (result) *result = VARIANT(object);  // the variant takes a reference of its own
    object->Release();
    return S_OK;
}

// The first name is the member, compared with case; further names would be its arguments, which
// are not known here. Asking for {"getEventIn", "x"} fills in the first id, leaves -1 in the
// second and still returns DISP_E_MEMBERNOTFOUND.
HRESULT lookupName(const char* const* names, unsigned count, DISPID* ids,
                   std::initializer_list<std::pair<const char*, DISPID>> members) {
    if (!names || !ids || count == 0) return E_INVALIDARG;
    for (unsigned i = 0; i < count; ++i) ids[i] = -1;
    for (const auto& member : members) {
        if (names[0] && std::strcmp(names[0], member.first) == 0) {
            ids[0] = member.second;
            return count == 1 ? S_OK : DISP_E_MEMBERNOTFOUND;
        }
    }
    return DISP_E_MEMBERNOTFOUND;
}

HRESULT offer(const GUID& iid, void** object, std::initializer_list<Offered> interfaces) {
    if (!object) return E_POINTER;
    for (const Offered& offered : interfaces) {
        if (iid == *offered.iid) {
            *object = offered.as;
            // The caller owns this reference and must release it; a failed query adds none and
            // sets *object to null.
            offered.as->AddRef();
            return S_OK;
        }
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT TextMethodObject::QueryInterface(const GUID& iid, void** object) {
    return offer(iid, object, {{&IID_IUnknown, this}, {&IID_IDispatch, this}});
}

HRESULT TextMethodObject::GetIDsOfNames(const char* const* names, unsigned count, DISPID* ids) {
    return lookupName(names, count, ids, {{method_, id_}});
}

HRESULT TextMethodObject::Invoke(DISPID id, std::uint16_t flags, const VARIANT* args, unsigned count,
                                 VARIANT* result, std::string* errorText) {
    // Either flag will do, as automation callers may set both for a call that returns a value; a
    // property put alone is refused.
    if (id != id_ || !(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return unknownMember(id, errorText);
    std::string text;
    if (HRESULT hr = textArgument(method_, args, count, &text, errorText); FAILED(hr)) return hr;
    return call(text, result, errorText);
}

}  // namespace detail

void setTraceSink(std::function<void(const std::string&)> sink) {
    traceSink() = std::move(sink);
    // Reads the stored sink, since the parameter has been moved from. An empty sink turns tracing
    // off.
    detail::traceOn = static_cast<bool>(traceSink());
}

// An empty sink brings back the message box in reportStops.
void setStopSink(std::function<void(const std::string&)> sink) { stopSink() = std::move(sink); }

}  // namespace worldviewer
