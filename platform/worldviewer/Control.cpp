// The control and the objects it hands out: browser, node and event-in objects, each
// reference counted and reached by dispatch id or interface query. The scene is in a
// world process of its own (platform/worldviewer/Link.h); every object here that
// reaches it holds that process's link.
#include "platform/worldviewer/Display.h"
#include "platform/worldviewer/Link.h"
#include "platform/worldviewer/Png.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <new>

#include <unistd.h>

namespace worldviewer {

using detail::Link;
using worldprocess::Reply;
using worldprocess::Status;
using worldprocess::readAnswer;
namespace message = worldprocess::message;

namespace {

double sceneTime = 0;

std::function<void(const std::string&)>& traceSink() {
    static auto* sink = new std::function<void(const std::string&)>;
    return *sink;
}
bool traceOn = false;
void trace(const std::string& line) {
    if (auto& sink = traceSink()) sink(line);
}

std::function<void(const std::string&)>& stopSink() {
    static auto* sink = new std::function<void(const std::string&)>;
    return *sink;
}

// A world process that stopped after its world was read is told of once, outside any
// picture (a message box in the middle of drawing a window would come back to it).
void reportStops() {
    for (Link* link : Link::all()) {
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

HRESULT failWith(std::string* errorText, HRESULT code, std::string text) {
    if (errorText) *errorText = std::move(text);
    return code;
}

// The one text argument of getNode, getEventIn and loadWorld.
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

// A fresh object, handed over in result with the reference it was made with.
HRESULT answer(IDispatch* object, VARIANT* result) {
    if (result) *result = VARIANT(object);  // the variant takes a reference of its own
    object->Release();
    return S_OK;
}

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

// IUnknown and the empty parts of IDispatch, shared by every object here.
template <class Interface>
class DispatchObject : public Interface {
public:
    std::uint32_t AddRef() override { return ++references_; }
    std::uint32_t Release() override {
        std::uint32_t left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT GetTypeInfoCount(unsigned* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(unsigned, void** info) override {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }

protected:
    DispatchObject() = default;
    virtual ~DispatchObject() = default;

    // IUnknown and IDispatch, plus the object's own interface when it has one.
    HRESULT answerQuery(const GUID& iid, void** object, const GUID* own) {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDispatch || (own && iid == *own)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

private:
    std::uint32_t references_ = 1;
};

// ---------------------------------------------------------------- event-ins

static_assert(SFRotation == 7 && SFBool == 1 && MFField == 100, "codes the world process answers");

// What an event-in is in the world process: its handle there and the names a trace line
// shows. Values are one-way messages; the rest are requests.
template <class Interface>
class EventInObject : public DispatchObject<Interface> {
public:
    EventInObject(std::shared_ptr<Link> link, std::uint32_t handle, int type, std::string name,
                  std::string nodeName)
        : link_(std::move(link)), handle_(handle), type_(type), name_(std::move(name)),
          nodeName_(std::move(nodeName)) {}

    HRESULT Invoke(DISPID id, std::uint16_t, const VARIANT*, unsigned, VARIANT*,
                   std::string* errorText) override {
        return unknownMember(id, errorText);
    }
    HRESULT GetIDsOfNames(const char* const* names, unsigned count, DISPID* ids) override {
        return lookupName(names, count, ids, {});
    }

    HRESULT getType(int* type) override {
        if (!type) return E_POINTER;
        *type = type_;
        return S_OK;
    }
    HRESULT getName(std::string* name) override {
        if (!name) return E_POINTER;
        *name = name_;
        return S_OK;
    }
    HRESULT getNodeName(std::string* name) override {
        if (!name) return E_POINTER;
        *name = nodeName_;
        return S_OK;
    }
    HRESULT getTimeStamp(double* seconds) override {
        if (!seconds) return E_POINTER;
        *seconds = stamp_;
        return S_OK;
    }
    HRESULT setValueFromText(const char* text) override {
        if (!text) return E_POINTER;
        if (traceOn) traceLine(text);
        Reply reply;
        // A stopped scene drops values, as an unbound joint does.
        if (!link_->request(message::SetText{handle_, text}, &reply)) return S_OK;
        if (reply.status != Status::ok) return E_INVALIDARG;
        stamp_ = sceneTime;
        return S_OK;
    }
    HRESULT getValueText(std::string* text) override {
        if (!text) return E_POINTER;
        Reply reply;
        message::Text value;
        if (!link_->request(message::GetText{handle_}, &reply) || reply.status != Status::ok ||
            !readAnswer(reply, &value))
            return E_FAIL;
        *text = std::move(value.text);
        return S_OK;
    }

protected:
    ~EventInObject() override = default;

    void traceLine(const char* value) const { trace(name_ + " " + nodeName_ + " " + value); }

    std::shared_ptr<Link> link_;  // keeps the scene of the field alive
    std::uint32_t handle_;
    int type_;
    std::string name_;
    std::string nodeName_;
    double stamp_ = 0;
};

class PlainEventIn final : public EventInObject<EventIn> {
public:
    using EventInObject::EventInObject;
    HRESULT QueryInterface(const GUID& iid, void** object) override {
        return answerQuery(iid, object, nullptr);
    }
};

class BoolEventIn final : public EventInObject<SFBoolEventIn> {
public:
    using EventInObject::EventInObject;
    HRESULT QueryInterface(const GUID& iid, void** object) override {
        return answerQuery(iid, object, &IID_SFBoolEventIn);
    }
    HRESULT setValue(std::int32_t value) override {
        if (traceOn) traceLine(value ? "1" : "0");
        link_->send(message::Boolean{handle_, value != 0});
        stamp_ = sceneTime;
        return S_OK;
    }
};

class RotationEventIn final : public EventInObject<SFRotationEventIn> {
public:
    using EventInObject::EventInObject;
    HRESULT QueryInterface(const GUID& iid, void** object) override {
        return answerQuery(iid, object, &IID_SFRotationEventIn);
    }

    HRESULT setValue(float x, float y, float z, float angle) override {
        if (traceOn) traceRotation(x, y, z, angle);
        link_->send(message::Rotation{handle_, {x, y, z, angle}});
        stamp_ = sceneTime;
        return S_OK;
    }
    HRESULT setAxis(float x, float y, float z) override {
        return turn(worldprocess::Turn::axis, x, y, z, 0);
    }
    HRESULT setAngle(float angle) override { return turn(worldprocess::Turn::angle, angle, 0, 0, 0); }
    HRESULT setValueFromArray(const float* xyzAngle) override {
        if (!xyzAngle) return E_POINTER;
        return setValue(xyzAngle[0], xyzAngle[1], xyzAngle[2], xyzAngle[3]);
    }
    HRESULT setValueFromQuaternion(float x, float y, float z, float w) override {
        return turn(worldprocess::Turn::quaternion, x, y, z, w);
    }

private:
    // The new value is made from the one the scene holds, there; it comes back for the
    // trace line.
    HRESULT turn(worldprocess::Turn how, float a, float b, float c, float d) {
        Reply reply;
        if (!link_->request(message::Turn{handle_, how, {a, b, c, d}}, &reply)) return S_OK;  // dropped
        message::RotationValue made;
        if (reply.status != Status::ok || !readAnswer(reply, &made)) return E_FAIL;
        const float* v = made.value;
        if (traceOn) traceRotation(v[0], v[1], v[2], v[3]);
        stamp_ = sceneTime;
        return S_OK;
    }
    void traceRotation(float x, float y, float z, float angle) const {
        char numbers[128];
        std::snprintf(numbers, sizeof numbers, "%.9g %.9g %.9g %.9g", static_cast<double>(x),
                      static_cast<double>(y), static_cast<double>(z), static_cast<double>(angle));
        traceLine(numbers);
    }
};

// ---------------------------------------------------------------- nodes

class NodeObject final : public DispatchObject<IDispatch> {
public:
    NodeObject(std::shared_ptr<Link> link, std::uint32_t handle, std::string name)
        : link_(std::move(link)), handle_(handle), name_(std::move(name)) {}

    HRESULT QueryInterface(const GUID& iid, void** object) override {
        return answerQuery(iid, object, nullptr);
    }
    HRESULT GetIDsOfNames(const char* const* names, unsigned count, DISPID* ids) override {
        return lookupName(names, count, ids, {{"getEventIn", dispidGetEventIn}});
    }
    HRESULT Invoke(DISPID id, std::uint16_t flags, const VARIANT* args, unsigned count,
                   VARIANT* result, std::string* errorText) override {
        if (id != dispidGetEventIn || !(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)))
            return unknownMember(id, errorText);
        std::string name;
        if (HRESULT hr = textArgument("getEventIn", args, count, &name, errorText); FAILED(hr))
            return hr;
        Reply reply;
        if (!link_->request(message::GetEventIn{handle_, name}, &reply))
            return failWith(errorText, DISP_E_EXCEPTION, stoppedText(*link_));
        message::EventIn found;
        if (reply.status != Status::ok || !readAnswer(reply, &found))
            return failWith(errorText, DISP_E_EXCEPTION,
                            "Node '" + name_ + "' has no event-in '" + name + "'");
        IDispatch* eventIn;
        if (found.form == worldprocess::Form::rotation)
            eventIn = new RotationEventIn(link_, found.handle, found.type, name, name_);
        else if (found.form == worldprocess::Form::boolean)
            eventIn = new BoolEventIn(link_, found.handle, found.type, name, name_);
        else
            eventIn = new PlainEventIn(link_, found.handle, found.type, name, name_);
        return answer(eventIn, result);
    }

private:
    ~NodeObject() override = default;

    std::shared_ptr<Link> link_;
    std::uint32_t handle_;
    std::string name_;
};

// ---------------------------------------------------------------- control and browser

class Control;

class Browser final : public DispatchObject<IDispatch> {
public:
    explicit Browser(Control* control);
    HRESULT QueryInterface(const GUID& iid, void** object) override {
        return answerQuery(iid, object, nullptr);
    }
    HRESULT GetIDsOfNames(const char* const* names, unsigned count, DISPID* ids) override {
        return lookupName(names, count, ids, {{"getNode", dispidGetNode}});
    }
    HRESULT Invoke(DISPID id, std::uint16_t flags, const VARIANT* args, unsigned count,
                   VARIANT* result, std::string* errorText) override;

private:
    ~Browser() override;
    Control* control_;  // one reference held
};

class Control final : public IDispatch, public IAfxControl, public IAfxView, public IWorldImage,
                      public IWorldPictureAhead, public IWorldNavigate, public IWorldAhead,
                      public IWorldWindow, public IWorldTouch {
public:
    Control() = default;

    // IUnknown: one identity, reached from every interface.
    HRESULT QueryInterface(const GUID& iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDispatch)
            *object = static_cast<IDispatch*>(this);
        else if (iid == IID_IAfxControl)
            *object = static_cast<IAfxControl*>(this);
        else if (iid == IID_IAfxView)
            *object = static_cast<IAfxView*>(this);
        else if (iid == IID_IWorldImage)
            *object = static_cast<IWorldImage*>(this);
        else if (iid == IID_IWorldNavigate)
            *object = static_cast<IWorldNavigate*>(this);
        else if (iid == IID_IWorldPictureAhead)
            *object = static_cast<IWorldPictureAhead*>(this);
        else if (iid == IID_IWorldAhead)
            *object = static_cast<IWorldAhead*>(this);
        else if (iid == IID_IWorldWindow)
            *object = static_cast<IWorldWindow*>(this);
        else if (iid == IID_IWorldTouch)
            *object = static_cast<IWorldTouch*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override { return ++references_; }
    std::uint32_t Release() override {
        std::uint32_t left = --references_;
        if (left == 0) delete this;
        return left;
    }

    // IDispatch
    HRESULT GetTypeInfoCount(unsigned* count) override {
        if (!count) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(unsigned, void** info) override {
        if (info) *info = nullptr;
        return E_NOTIMPL;
    }
    HRESULT GetIDsOfNames(const char* const* names, unsigned count, DISPID* ids) override {
        return lookupName(names, count, ids,
                          {{"World", dispidWorld}, {"loadWorld", dispidWorld},
                           {"getBrowser", dispidGetBrowser}});
    }
    HRESULT Invoke(DISPID id, std::uint16_t flags, const VARIANT* args, unsigned count,
                   VARIANT* result, std::string* errorText) override {
        try {
            reportStops();
            if (id == dispidWorld && (flags & DISPATCH_PROPERTYPUT)) {
                std::string path;
                if (HRESULT hr = textArgument("loadWorld", args, count, &path, errorText); FAILED(hr))
                    return hr;
                return load(path, errorText);
            }
            if (id == dispidWorld && (flags & DISPATCH_PROPERTYGET)) {
                if (result) *result = VARIANT(link_ ? path_ : std::string());
                return S_OK;
            }
            if (id == dispidGetBrowser && (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) {
                if (count != 0)
                    return failWith(errorText, DISP_E_BADPARAMCOUNT, "getBrowser takes no argument");
                return answer(new Browser(this), result);
            }
            return unknownMember(id, errorText);
        } catch (const std::bad_alloc&) {
            return failWith(errorText, DISP_E_EXCEPTION, "Out of memory");
        }
    }

    // IAfxControl
    HRESULT InitState(const std::uint8_t* data, std::size_t size) override {
        state_ = State{};
        // A record that is not ours leaves the defaults; S_FALSE tells the caller so.
        const bool ours = !data || decodeState(data, size, &state_);
        if (link_) sendLook(*link_);
        return ours ? S_OK : S_FALSE;
    }
    HRESULT SetExtent(int width, int height) override {
        if (width < 1 || height < 1) return E_INVALIDARG;
        extentWidth_ = width;
        extentHeight_ = height;
        if (link_) sendExtent(*link_);
        return S_OK;
    }
    HRESULT Close() override {
        letAskedGo();
        ahead_ = {};
        link_.reset();
        path_.clear();
        return S_OK;
    }

    // IWorldImage
    HRESULT Render(int width, int height, std::vector<std::uint8_t>* rgba) override {
        if (!rgba) return E_POINTER;
        std::string error;
        return draw(width, height, rgba, &error) ? S_OK : E_FAIL;
    }
    HRESULT WritePng(const char* path, int width, int height, std::string* error) override {
        std::string problem;
        std::vector<std::uint8_t> rgba;
        pictureSize(&width, &height);
        bool ok = path && draw(width, height, &rgba, &problem) &&
                  detail::writePng(path, rgba, width, height, &problem);
        if (ok) return S_OK;
        if (error) *error = path ? problem : "Can't write picture: no file name given";
        return E_FAIL;
    }
    // IWorldPictureAhead
    HRESULT AskPicture(int width, int height) override {
        std::string error;
        return ask(width, height, &error) ? S_OK : E_FAIL;
    }
    HRESULT TakePicture(std::vector<std::uint8_t>* rgba, std::string* error) override {
        if (!rgba) return E_POINTER;
        if (!asked_.pending) return E_FAIL;
        std::string problem;
        if (take(rgba, &problem)) return S_OK;
        if (error) *error = problem;
        return E_FAIL;
    }

    HRESULT PictureReady() override {
        return !asked_.pending || !asked_.link || asked_.link->answered() ? S_OK : S_FALSE;
    }
    HRESULT ViewPicture(const std::uint8_t** pixels, std::size_t* bytes, std::string* error) override {
        if (!pixels || !bytes) return E_POINTER;
        if (!asked_.pending) return E_FAIL;
        std::string problem;
        if (view(pixels, bytes, &problem)) return S_OK;
        if (error) *error = problem;
        return E_FAIL;
    }

    HRESULT FieldText(const char* node, const char* field, std::string* text) override {
        if (!node || !field || !text) return E_POINTER;
        if (!link_) return E_INVALIDARG;
        Reply reply;
        if (!link_->request(message::FieldText{node, field}, &reply)) return E_FAIL;
        if (reply.status != Status::ok) return E_INVALIDARG;
        message::Text value;
        if (!readAnswer(reply, &value)) return E_FAIL;
        *text = std::move(value.text);
        return S_OK;
    }
    HRESULT WorldPath(std::string* path) override {
        if (!path) return E_POINTER;
        *path = link_ ? path_ : std::string();
        return S_OK;
    }

    // IWorldTouch
    HRESULT PickPixel(double x, double y, const std::vector<std::string>& joints,
                      TouchPick* pick) override {
        if (!pick) return E_POINTER;
        if (!std::isfinite(x) || !std::isfinite(y)) return E_INVALIDARG;
        if (!link_) return S_FALSE;
        message::PickPixel ask{x, y, joints.empty() ? 0u : 1u, {}};
        for (const std::string& joint : joints) {
            if (joint.find('\n') != std::string::npos) return E_INVALIDARG;
            ask.joints += joint + '\n';
        }
        Reply reply;
        if (!link_->request(ask, &reply)) return E_FAIL;
        if (reply.status != Status::ok) return S_FALSE;
        message::PixelPick answer;
        if (!readAnswer(reply, &answer) || answer.joint < -1 ||
            answer.joint >= static_cast<std::int32_t>(joints.size()))
            return E_FAIL;
        *pick = TouchPick{answer.joint, answer.hit != 0, {}, {}, {}, answer.width, answer.height};
        std::copy_n(answer.point, 3, pick->point);
        std::copy_n(answer.origin, 3, pick->origin);
        std::copy_n(answer.direction, 3, pick->direction);
        return S_OK;
    }
    HRESULT JointPlace(const char* node, const float axis[3], float centre[3],
                       float worldAxis[3]) override {
        if (!node || !axis || !centre || !worldAxis) return E_POINTER;
        if (!link_) return S_FALSE;
        message::JointPlace ask{node, {axis[0], axis[1], axis[2]}};
        Reply reply;
        if (!link_->request(ask, &reply)) return E_FAIL;
        if (reply.status != Status::ok) return E_INVALIDARG;
        message::Place answer;
        if (!readAnswer(reply, &answer)) return E_FAIL;
        std::copy_n(answer.centre, 3, centre);
        std::copy_n(answer.axis, 3, worldAxis);
        return S_OK;
    }
    HRESULT ProjectPoint(const float point[3], double* x, double* y) override {
        if (!point || !x || !y) return E_POINTER;
        if (!link_) return S_FALSE;
        Reply reply;
        if (!link_->request(message::ProjectPoint{{point[0], point[1], point[2]}}, &reply)) return E_FAIL;
        message::Projected answer;
        if (reply.status != Status::ok || !readAnswer(reply, &answer)) return E_FAIL;
        *x = answer.x;
        *y = answer.y;
        return answer.shown ? S_OK : S_FALSE;
    }

    // IAfxView and IWorldNavigate
    HRESULT Draw(int width, int height, std::vector<std::uint8_t>* rgba) override {
        return Render(width, height, rgba);
    }
    HRESULT Orbit(float yaw, float pitch) override {
        if (!std::isfinite(yaw) || !std::isfinite(pitch)) return E_INVALIDARG;
        return navigate(message::Orbit{yaw, pitch});
    }
    HRESULT Pan(float dx, float dy) override {
        if (!std::isfinite(dx) || !std::isfinite(dy)) return E_INVALIDARG;
        return navigate(message::Pan{dx, dy});
    }
    HRESULT Zoom(float factor) override {
        if (!(factor > 0) || !std::isfinite(factor)) return E_INVALIDARG;
        return navigate(message::Zoom{factor});
    }
    HRESULT Home() override { return navigate(message::Home{}); }

    // IWorldAhead
    HRESULT AskWorld(const char* path) override {
        if (!path) return E_POINTER;
        ahead_ = {};  // the world asked for before goes first
        auto link = std::make_shared<Link>();
        link->setFollowsClock(!held_);
        // A world that can't be started or asked is refused when it is loaded.
        if (link->alive()) {
            sendLook(*link);
            sendExtent(*link);
            link->ask(message::Load{worldTime(), path}, readLimitMs());
        }
        ahead_.link = std::move(link);
        ahead_.path = path;
        return S_OK;
    }
    HRESULT LookAhead(const char* node, const char* eventIn) override {
        if (!node || !eventIn) return E_POINTER;
        if (!ahead_.link || ahead_.stage != Ahead::reading) return E_FAIL;
        ahead_.wanted.emplace_back(node, eventIn);
        return S_OK;
    }
    HRESULT WorldReady() override {
        if (!ahead_.link) return E_FAIL;
        Link& link = *ahead_.link;
        if (ahead_.stage == Ahead::reading && !link.answered())
            return link.alive() && link.secondsSinceAsk() < detail::limits().readSeconds ? S_FALSE : S_OK;
        if (moveAhead(false)) return S_OK;
        // Lookups that don't come are waited for (and given up) by the load.
        const double looking =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - ahead_.lookedAt).count();
        return looking < detail::limits().workSeconds ? S_FALSE : S_OK;
    }
    HRESULT ForgetWorld() override {
        ahead_ = {};
        return S_OK;
    }
    HRESULT HoldTime(double seconds) override {
        if (!std::isfinite(seconds) || seconds < worldTime() || seconds > sceneTime) return E_INVALIDARG;
        const bool moves = seconds != worldTime();
        held_ = true;
        heldAt_ = seconds;
        for (Link* link : {link_.get(), ahead_.link.get()}) {
            if (!link) continue;
            link->setFollowsClock(false);
            if (moves) link->send(message::Time{seconds});
        }
        return S_OK;
    }
    HRESULT FollowTime() override {
        if (!held_) return S_OK;
        HRESULT hr = HoldTime(sceneTime);
        held_ = false;
        for (Link* link : {link_.get(), ahead_.link.get()})
            if (link) link->setFollowsClock(true);
        return hr;
    }

    // IWorldWindow
    HRESULT ShowWindow(const char* title, std::string* error) override {
        if (!detail::displayNamed()) return S_FALSE;
        windowTitle_ = title ? title : "";
        windowWanted_ = true;
        if (!link_) return S_OK;  // it comes up with the first world
        std::string problem;
        if (showWindow(*link_, &problem)) return S_OK;
        if (error) *error = problem;
        return E_FAIL;
    }

    const std::shared_ptr<Link>& link() const { return link_; }
    const std::string& path() const { return path_; }

private:
    ~Control() = default;

    template <class Move>
    HRESULT navigate(const Move& move) {
        if (!link_) return S_FALSE;
        link_->send(move);
        return S_OK;
    }

    // The host connects to the display and hands the connection over with the request.
    bool showWindow(Link& link, std::string* error) {
        detail::DisplayConnection display;
        std::string why;
        const bool connected = detail::connectDisplay(&display, &why);
        if (connected) {
            // At the size the user last gave a window of this control, else the viewer's.
            keepWindowSize(link);
            int width = 0, height = 0;
            if (!worldprocess::unpackWindowSize(windowSize_, &width, &height)) pictureSize(&width, &height);
            const message::Window request{windowTitle_, width, height, display.screen,
                                          display.authName, display.authData};
            const bool handed = link.handOver(display.fd);
            close(display.fd);
            Reply reply;
            if (!handed || !link.request(request, &reply))
                why = link.alive() ? "can't hand the connection to the world process" : stoppedText(link);
            else if (reply.status == Status::ok)
                return true;
            else if (message::Text said; readAnswer(reply, &said))
                why = std::move(said.text);
            else
                why = "the world process could not show it";
        }
        *error = "Can't show the live window" +
                 (display.name.empty() ? std::string() : " on display '" + display.name + "'") + ": " + why;
        return false;
    }

    void keepWindowSize(const Link& link) {
        if (const std::uint32_t shown = link.windowSize()) windowSize_ = shown;
    }

    void sendLook(Link& link) const {
        link.send(message::Look{{state_.background[0], state_.background[1], state_.background[2]},
                                state_.headlight, state_.width, state_.height});
    }

    void sendExtent(Link& link) const {
        if (extentWidth_ > 0 && extentHeight_ > 0) link.send(message::Extent{extentWidth_, extentHeight_});
    }

    static int readLimitMs() {
        return static_cast<int>(std::min(detail::limits().readSeconds * 1000, 2e9));
    }

    // Takes the world asked for ahead a step on: its reading's reply, then the nodes
    // looked up, then their event-ins, each stage sent as one batch. Answers whether it
    // is through (or can go no further); waits for each stage when told to.
    bool moveAhead(bool wait) {
        Ahead& a = ahead_;
        Link& link = *a.link;
        if (a.stage == Ahead::reading) {
            if (!wait && !link.answered()) return false;
            a.read = link.answer(&a.reply, readLimitMs());
            a.stage = Ahead::done;
            if (!a.read || a.reply.status != Status::ok || a.wanted.empty()) return true;
            for (const auto& [node, eventIn] : a.wanted) link.lookAhead(message::GetNode{node});
            a.stage = Ahead::nodes;
            a.lookedAt = std::chrono::steady_clock::now();
        }
        if (a.stage == Ahead::nodes) {
            if (!link.lookedAhead(wait)) return false;
            for (const auto& [node, eventIn] : a.wanted) {
                Reply reply;
                message::Handle found;
                if (!link.lookedUp(message::GetNode{node}, &reply) || reply.status != Status::ok ||
                    !readAnswer(reply, &found))
                    continue;
                link.lookAhead(message::GetEventIn{found.handle, eventIn});
            }
            a.stage = Ahead::eventIns;
        }
        if (a.stage == Ahead::eventIns) {
            if (!link.lookedAhead(wait)) return false;
            a.stage = Ahead::done;
        }
        return true;
    }

    // The time of the control's world: its own while it holds it, else the clock's.
    double worldTime() const { return held_ ? heldAt_ : sceneTime; }

    // Whether the world asked for ahead is the file at path (the flow may spell it
    // otherwise: made absolute, given its extension).
    bool askedAhead(const std::string& path) const {
        if (!ahead_.link) return false;
        if (ahead_.path == path) return true;
        std::error_code error;
        return std::filesystem::equivalent(ahead_.path, path, error);
    }

    // Every pick reads its world in a new process: whatever the reader does there, the
    // world shown so far stays as it was. A world asked for ahead is that process.
    HRESULT load(const std::string& path, std::string* errorText) {
        if (traceOn) trace("loadWorld " + path);
        const std::string refused = "The world could not be read: the reader ";
        const int limitMs = readLimitMs();
        Reply reply;
        std::shared_ptr<Link> link;
        if (askedAhead(path)) {
            moveAhead(true);
            link = std::move(ahead_.link);
            const bool read = ahead_.read;
            reply = std::move(ahead_.reply);
            ahead_ = {};
            if (!read) return failWith(errorText, DISP_E_EXCEPTION, refused + link->stopCause());
        } else {
            ahead_ = {};
            link = std::make_shared<Link>();
            link->setFollowsClock(!held_);
            if (!link->alive()) return failWith(errorText, DISP_E_EXCEPTION, refused + link->stopCause());
            sendLook(*link);
            sendExtent(*link);
            if (!link->request(message::Load{worldTime(), path}, &reply, limitMs))
                return failWith(errorText, DISP_E_EXCEPTION, refused + link->stopCause());
        }
        if (reply.status != Status::ok) {
            message::Text said;
            if (!readAnswer(reply, &said)) said.text = "Can't load world '" + path + "'";
            return failWith(errorText, DISP_E_EXCEPTION, said.text);  // the old world stays
        }
        link->markLoaded();
        if (link_) keepWindowSize(*link_);
        link_ = std::move(link);
        path_ = path;
        // The window shown follows the world; the world is picked whether or not it can.
        std::string unshown;
        if (windowWanted_ && !showWindow(*link_, &unshown)) std::fprintf(stderr, "%s\n", unshown.c_str());
        return S_OK;
    }

    bool draw(int width, int height, std::vector<std::uint8_t>* rgba, std::string* error) {
        return ask(width, height, error) && take(rgba, error);
    }

    // Sends the request for a picture; a picture asked for before and not taken goes.
    bool ask(int width, int height, std::string* error) {
        letAskedGo();
        pictureSize(&width, &height);
        if (width < 1 || height < 1 || width > 8192 || height > 8192) {
            *error = "picture size " + std::to_string(width) + "x" + std::to_string(height) +
                     " outside 1..8192";
            return false;
        }
        const std::size_t bytes = static_cast<std::size_t>(width) * height * 4;
        if (!link_) {  // only the background, made when it is taken
            asked_ = {nullptr, bytes, static_cast<std::size_t>(width) * 4, true};
            return true;
        }
        if (!link_->picture(bytes)) {
            *error = "no memory for a " + std::to_string(width) + "x" + std::to_string(height) +
                     " picture";
            return false;
        }
        if (!link_->ask(message::Draw{width, height, bytes})) {
            *error = stoppedText(*link_);
            return false;
        }
        asked_ = {link_, bytes, static_cast<std::size_t>(width) * 4, true};
        return true;
    }

    // Waits for the picture asked for and copies it out of the picture memory, which the
    // next picture reuses: a band of rows at a time while the world process reads back
    // the next, so the copy costs no more than its last band once the drawing is done.
    bool take(std::vector<std::uint8_t>* rgba, std::string* error) {
        if (!asked_.pending || !asked_.link) {
            const std::uint8_t* pixels = nullptr;
            std::size_t bytes = 0;
            if (!view(&pixels, &bytes, error)) return false;
            rgba->assign(pixels, pixels + bytes);
            return true;
        }
        Asked asked = std::move(asked_);
        asked_ = {};
        rgba->resize(asked.bytes);
        Reply reply;
        if (!asked.link->answerPicture(rgba->data(), asked.rowBytes, asked.bytes / asked.rowBytes,
                                       &reply)) {
            *error = stoppedText(*asked.link);
            return false;
        }
        return pictureAnswered(reply, error);
    }

    // Waits for the picture asked for; answers where it is: in the picture memory, or in
    // the control's own buffer when there is no world. Valid until the next ask.
    bool view(const std::uint8_t** pixels, std::size_t* bytes, std::string* error) {
        Asked asked = std::move(asked_);
        asked_ = {};
        if (!asked.pending) {
            *error = "no picture was asked for";
            return false;
        }
        *bytes = asked.bytes;
        if (!asked.link) {
            plain_.resize(asked.bytes);
            std::uint8_t colour[4] = {toByte(state_.background[0]), toByte(state_.background[1]),
                                      toByte(state_.background[2]), 255};
            for (std::size_t i = 0; i < asked.bytes; i += 4) std::memcpy(plain_.data() + i, colour, 4);
            *pixels = plain_.data();
            return true;
        }
        Reply reply;
        if (!asked.link->answer(&reply)) {
            *error = stoppedText(*asked.link);
            return false;
        }
        if (!pictureAnswered(reply, error)) return false;
        *pixels = asked.link->picture(asked.bytes);
        return true;
    }

    static bool pictureAnswered(const Reply& reply, std::string* error) {
        if (reply.status == Status::ok) return true;
        message::Text said;
        *error = readAnswer(reply, &said) ? std::move(said.text) : "the picture could not be drawn";
        return false;
    }

    void letAskedGo() {
        if (asked_.pending && asked_.link) {
            Reply unused;
            asked_.link->answer(&unused);
        }
        asked_ = {};
    }

    // As OpenGL turns a clear colour into bytes.
    static std::uint8_t toByte(float value) {
        return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0f, 1.0f) * 255.0f));
    }

    // A size of 0 asks for the control's own: its window's, else the state record's.
    void pictureSize(int* width, int* height) const {
        if (*width > 0 && *height > 0) return;
        *width = extentWidth_ > 0 ? extentWidth_ : state_.width;
        *height = extentHeight_ > 0 ? extentHeight_ : state_.height;
    }

    std::uint32_t references_ = 1;
    State state_;
    int extentWidth_ = 0;
    int extentHeight_ = 0;
    std::shared_ptr<Link> link_;  // the process of the world shown; none before a pick
    // A picture asked for ahead and not yet taken (of the child it was asked of).
    struct Asked {
        std::shared_ptr<Link> link;
        std::size_t bytes = 0;
        std::size_t rowBytes = 0;
        bool pending = false;
    };
    Asked asked_;
    std::vector<std::uint8_t> plain_;  // the picture without a world
    std::string path_;
    // The world asked for ahead, not yet loaded.
    struct Ahead {
        std::shared_ptr<Link> link;
        std::string path;
        std::vector<std::pair<std::string, std::string>> wanted;  // node, event-in
        enum Stage { reading, nodes, eventIns, done } stage = reading;
        bool read = false;  // the reading's reply came: reply
        Reply reply;
        std::chrono::steady_clock::time_point lookedAt;  // when the lookups were sent
    };
    Ahead ahead_;
    bool held_ = false;  // the world keeps a time of its own: heldAt_
    double heldAt_ = 0;
    bool windowWanted_ = false;  // a live window was asked for: each world shows one
    std::string windowTitle_;
    std::uint32_t windowSize_ = 0;  // the live window's last size the user gave it, packed
};

Browser::Browser(Control* control) : control_(control) { control_->AddRef(); }
Browser::~Browser() { control_->Release(); }

// Names are looked up in the world loaded now, whenever this browser was obtained.
HRESULT Browser::Invoke(DISPID id, std::uint16_t flags, const VARIANT* args, unsigned count,
                        VARIANT* result, std::string* errorText) {
    if (id != dispidGetNode || !(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)))
        return unknownMember(id, errorText);
    std::string name;
    if (HRESULT hr = textArgument("getNode", args, count, &name, errorText); FAILED(hr)) return hr;
    const auto& link = control_->link();
    if (!link) return failWith(errorText, DISP_E_EXCEPTION, "No world is loaded (node '" + name + "')");
    Reply reply;
    if (!link->request(message::GetNode{name}, &reply))
        return failWith(errorText, DISP_E_EXCEPTION, stoppedText(*link));
    message::Handle found;
    if (reply.status != Status::ok || !readAnswer(reply, &found))
        return failWith(errorText, DISP_E_EXCEPTION,
                        "No node named '" + name + "' in world '" + control_->path() + "'");
    return answer(new NodeObject(link, found.handle, name), result);
}

IUnknown* factory() {
    try {
        return createControl();
    } catch (const std::exception&) {
        return nullptr;
    }
}

bool registeredHere = false;

// Loading the library registers the class; unloading takes the entry out again.
struct AutoRegistration {
    AutoRegistration() { registerControlClass(); }
    ~AutoRegistration() {
        if (registeredHere) AfxUnregisterControlClass(classId);
    }
} autoRegistration;

}  // namespace

IUnknown* createControl() { return static_cast<IDispatch*>(new Control); }

void registerControlClass() {
    if (!registeredHere) registeredHere = AfxRegisterControlClass(classId, &factory);
}

void setTime(double seconds) {
    reportStops();
    sceneTime = seconds;
    for (Link* link : Link::all())
        if (link->followsClock()) link->send(message::Time{seconds});
}

double time() { return sceneTime; }

void setTraceSink(std::function<void(const std::string&)> sink) {
    traceSink() = std::move(sink);
    traceOn = static_cast<bool>(traceSink());
}

void setStopSink(std::function<void(const std::string&)> sink) { stopSink() = std::move(sink); }

}  // namespace worldviewer
