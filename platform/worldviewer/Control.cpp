// The control and the objects it hands out: browser, node and event-in objects, each
// reference counted and reached by dispatch id or interface query.
#include "platform/worldviewer/Scene.h"

#include <Inventor/SbRotation.h>
#include <Inventor/SbString.h>
#include <Inventor/SbVec3f.h>
#include <Inventor/fields/SoSFBool.h>
#include <Inventor/fields/SoSFRotation.h>
#include <Inventor/nodes/SoNode.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

namespace worldviewer {

using detail::World;

namespace {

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

// Everything the value path needs is settled here, when the object is made: the
// field, and the names that a trace line shows.
template <class Interface, class FieldType>
class EventInObject : public DispatchObject<Interface> {
public:
    EventInObject(std::shared_ptr<World> world, SoNode* node, SoField* field, std::string name,
                  std::string nodeName)
        : world_(std::move(world)), node_(node), field_(static_cast<FieldType*>(field)),
          name_(std::move(name)), nodeName_(std::move(nodeName)) {
        node_->ref();
    }

    HRESULT Invoke(DISPID id, std::uint16_t, const VARIANT*, unsigned, VARIANT*,
                   std::string* errorText) override {
        return unknownMember(id, errorText);
    }
    HRESULT GetIDsOfNames(const char* const* names, unsigned count, DISPID* ids) override {
        return lookupName(names, count, ids, {});
    }

    HRESULT getType(int* type) override {
        if (!type) return E_POINTER;
        *type = detail::fieldTypeCode(field_);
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
        if (detail::traceOn) traceLine(text);
        if (!field_->set(text)) return E_INVALIDARG;
        stamp_ = detail::sceneTime;
        return S_OK;
    }
    HRESULT getValueText(std::string* text) override {
        if (!text) return E_POINTER;
        SbString value;
        field_->get(value);
        *text = value.getString();
        return S_OK;
    }

protected:
    ~EventInObject() override { node_->unref(); }

    void traceLine(const char* value) const {
        detail::trace((name_ + " " + nodeName_ + " " + value).c_str());
    }

    std::shared_ptr<World> world_;  // keeps the scene of the field alive
    SoNode* node_;
    FieldType* field_;
    std::string name_;
    std::string nodeName_;
    double stamp_ = 0;
};

class PlainEventIn final : public EventInObject<EventIn, SoField> {
public:
    using EventInObject::EventInObject;
    HRESULT QueryInterface(const GUID& iid, void** object) override {
        return answerQuery(iid, object, nullptr);
    }
};

class BoolEventIn final : public EventInObject<SFBoolEventIn, SoSFBool> {
public:
    using EventInObject::EventInObject;
    HRESULT QueryInterface(const GUID& iid, void** object) override {
        return answerQuery(iid, object, &IID_SFBoolEventIn);
    }
    HRESULT setValue(std::int32_t value) override {
        if (detail::traceOn) traceLine(value ? "1" : "0");
        field_->setValue(value != 0);
        stamp_ = detail::sceneTime;
        return S_OK;
    }
};

class RotationEventIn final : public EventInObject<SFRotationEventIn, SoSFRotation> {
public:
    using EventInObject::EventInObject;
    HRESULT QueryInterface(const GUID& iid, void** object) override {
        return answerQuery(iid, object, &IID_SFRotationEventIn);
    }

    HRESULT setValue(float x, float y, float z, float angle) override {
        if (detail::traceOn) traceRotation(x, y, z, angle);
        apply(x, y, z, angle);
        return S_OK;
    }
    HRESULT setAxis(float x, float y, float z) override {
        SbVec3f axis;
        float angle;
        field_->getValue().getValue(axis, angle);
        return setValue(x, y, z, angle);
    }
    HRESULT setAngle(float angle) override {
        SbVec3f axis;
        float old;
        field_->getValue().getValue(axis, old);
        return setValue(axis[0], axis[1], axis[2], angle);
    }
    HRESULT setValueFromArray(const float* xyzAngle) override {
        if (!xyzAngle) return E_POINTER;
        return setValue(xyzAngle[0], xyzAngle[1], xyzAngle[2], xyzAngle[3]);
    }
    HRESULT setValueFromQuaternion(float x, float y, float z, float w) override {
        SbVec3f axis;
        float angle;
        SbRotation(x, y, z, w).getValue(axis, angle);
        return setValue(axis[0], axis[1], axis[2], angle);
    }

private:
    void apply(float x, float y, float z, float angle) {
        // A null axis names no rotation: the joint rests rather than taking a
        // quaternion that is not a rotation.
        if (x == 0.0f && y == 0.0f && z == 0.0f)
            field_->setValue(SbRotation::identity());
        else
            field_->setValue(SbVec3f(x, y, z), angle);
        stamp_ = detail::sceneTime;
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
    NodeObject(std::shared_ptr<World> world, SoNode* node, std::string name)
        : world_(std::move(world)), node_(node), name_(std::move(name)) {
        node_->ref();
    }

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
        SoField* field = detail::findEventIn(node_, name);
        if (!field)
            return failWith(errorText, DISP_E_EXCEPTION,
                            "Node '" + name_ + "' has no event-in '" + name + "'");
        IDispatch* eventIn;
        if (field->isOfType(SoSFRotation::getClassTypeId()))
            eventIn = new RotationEventIn(world_, node_, field, name, name_);
        else if (field->isOfType(SoSFBool::getClassTypeId()))
            eventIn = new BoolEventIn(world_, node_, field, name, name_);
        else
            eventIn = new PlainEventIn(world_, node_, field, name, name_);
        return answer(eventIn, result);
    }

private:
    ~NodeObject() override { node_->unref(); }

    std::shared_ptr<World> world_;
    SoNode* node_;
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

class Control final : public IDispatch, public IAfxControl, public IWorldImage,
                      public IWorldNavigate {
public:
    Control() { detail::ensureEngine(); }

    // IUnknown: one identity, reached from every interface.
    HRESULT QueryInterface(const GUID& iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IDispatch)
            *object = static_cast<IDispatch*>(this);
        else if (iid == IID_IAfxControl)
            *object = static_cast<IAfxControl*>(this);
        else if (iid == IID_IWorldImage)
            *object = static_cast<IWorldImage*>(this);
        else if (iid == IID_IWorldNavigate)
            *object = static_cast<IWorldNavigate*>(this);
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
            if (id == dispidWorld && (flags & DISPATCH_PROPERTYPUT)) {
                std::string path;
                if (HRESULT hr = textArgument("loadWorld", args, count, &path, errorText); FAILED(hr))
                    return hr;
                return load(path, errorText);
            }
            if (id == dispidWorld && (flags & DISPATCH_PROPERTYGET)) {
                if (result) *result = VARIANT(world_ ? world_->path : std::string());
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
        if (!data) return S_OK;
        // A record that is not ours leaves the defaults; S_FALSE tells the caller so.
        return decodeState(data, size, &state_) ? S_OK : S_FALSE;
    }
    HRESULT SetExtent(int width, int height) override {
        if (width < 1 || height < 1) return E_INVALIDARG;
        extentWidth_ = width;
        extentHeight_ = height;
        return S_OK;
    }
    HRESULT Close() override {
        world_.reset();
        painter_.forget();
        return S_OK;
    }

    // IWorldImage
    HRESULT Render(int width, int height, std::vector<std::uint8_t>* rgba) override {
        if (!rgba) return E_POINTER;
        std::string error;
        pictureSize(&width, &height);
        return painter_.draw(world_, state_, width, height, rgba, &error, camera()) ? S_OK
                                                                                    : E_FAIL;
    }
    HRESULT WritePng(const char* path, int width, int height, std::string* error) override {
        std::string problem;
        pictureSize(&width, &height);
        bool ok = path &&
                  painter_.draw(world_, state_, width, height, &picture_, &problem, camera()) &&
                  detail::writePng(path, picture_, width, height, &problem);
        if (ok) return S_OK;
        if (error) *error = path ? problem : "Can't write picture: no file name given";
        return E_FAIL;
    }
    HRESULT FieldText(const char* node, const char* field, std::string* text) override {
        if (!node || !field || !text) return E_POINTER;
        SoNode* found = world_ ? world_->find(node) : nullptr;
        SoField* value = found ? found->getField(SbName(field)) : nullptr;
        if (!value) return E_INVALIDARG;
        SbString written;
        value->get(written);
        *text = written.getString();
        return S_OK;
    }
    HRESULT WorldPath(std::string* path) override {
        if (!path) return E_POINTER;
        *path = world_ ? world_->path : std::string();
        return S_OK;
    }

    // IWorldNavigate
    HRESULT Orbit(float yaw, float pitch) override {
        if (!std::isfinite(yaw) || !std::isfinite(pitch)) return E_INVALIDARG;
        return navigate([&](detail::CameraPose* pose) { detail::orbitCamera(pose, yaw, pitch); });
    }
    HRESULT Pan(float dx, float dy) override {
        if (!std::isfinite(dx) || !std::isfinite(dy)) return E_INVALIDARG;
        return navigate([&](detail::CameraPose* pose) { detail::panCamera(pose, dx, dy); });
    }
    HRESULT Zoom(float factor) override {
        if (!(factor > 0) || !std::isfinite(factor)) return E_INVALIDARG;
        return navigate([&](detail::CameraPose* pose) { detail::zoomCamera(pose, factor); });
    }
    HRESULT Home() override {
        if (!world_) return S_FALSE;
        navigated_ = false;
        return S_OK;
    }

    const std::shared_ptr<World>& world() const { return world_; }

private:
    // The camera that pictures use: nullptr (the world's own) until the user moves it.
    const detail::CameraPose* camera() const { return navigated_ && world_ ? &pose_ : nullptr; }

    template <class Move>
    HRESULT navigate(Move move) {
        if (!world_) return S_FALSE;
        if (!navigated_) {
            int width = 0, height = 0;
            pictureSize(&width, &height);
            pose_ = detail::homeCamera(*world_, width, height);
            navigated_ = true;
        }
        move(&pose_);
        return S_OK;
    }

    ~Control() = default;

    HRESULT load(const std::string& path, std::string* errorText) {
        if (detail::traceOn) detail::trace(("loadWorld " + path).c_str());
        std::string error;
        auto loaded = detail::loadWorld(path, &error);
        if (!loaded) return failWith(errorText, DISP_E_EXCEPTION, error);  // the old world stays
        world_ = std::move(loaded);
        navigated_ = false;  // a new world is seen from its own viewpoint
        return S_OK;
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
    std::shared_ptr<World> world_;
    bool navigated_ = false;
    detail::CameraPose pose_;
    detail::Painter painter_;
    std::vector<std::uint8_t> picture_;  // kept for the next PNG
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
    const auto& world = control_->world();
    if (!world) return failWith(errorText, DISP_E_EXCEPTION, "No world is loaded (node '" + name + "')");
    SoNode* node = world->find(name);
    if (!node)
        return failWith(errorText, DISP_E_EXCEPTION,
                        "No node named '" + name + "' in world '" + world->path + "'");
    return answer(new NodeObject(world, node, name), result);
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

}  // namespace worldviewer
