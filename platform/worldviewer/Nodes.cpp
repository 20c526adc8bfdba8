// The objects a world's node and its event-ins are to the host: a node looks up its
// event-ins; an event-in sends its values (one-way messages) and asks for the rest.
#include "platform/worldviewer/Objects.h"

#include <cstdio>

namespace worldviewer::detail {

namespace {

// getType hands out the number from the world process's reply with no translation, so these
// constants must equal the numbers on the wire. Renumbering one stops the build here instead of
// giving hosts a wrong type.
static_assert(SFRotation == 7 && SFBool == 1 && MFField == 100, "codes the world process answers");

// What an event-in is in the world process: its handle there and the names a trace line
// shows. Values are one-way messages; the rest are requests.
template <class Interface>
class EventInObject : public Interface {
public:
    // Type and names are fixed here, so getType, getName and getNodeName answer without a round
    // trip, even once the process has stopped.
    EventInObject(std::shared_ptr<Link> link, std::uint32_t handle, int type, std::string name,
                  std::string nodeName)
        : link_(std::move(link)), handle_(handle), type_(type), name_(std::move(name)),
          nodeName_(std::move(nodeName)) {}

    HRESULT Invoke(DISPID id, std::uint16_t, const VARIANT*, unsigned, VARIANT*,
                   std::string* errorText) override {
        return unknownMember(id, errorText);
    }
    // The member list is empty: a well-formed query gets -1 for each id and DISP_E_MEMBERNOTFOUND,
    // so values go through the interface's own methods and not through Invoke.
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
    // The host clock's time when this object last set a value, 0 before that. The stamp belongs to
    // the object: a second getEventIn for the same name makes another one that starts at 0 again.
    HRESULT getTimeStamp(double* seconds) override {
        if (!seconds) return E_POINTER;
        *seconds = stamp_;
        return S_OK;
    }
    HRESULT setValueFromText(const char* text) override {
        if (!text) return E_POINTER;
        // Traced before the request, so text the world process refuses appears in the trace too.
        if (traceOn) traceLine(text);
        Reply reply;
        // A stopped scene drops values, as an unbound joint does.
        if (!link_->request(message::SetText{handle_, text}, &reply)) return S_OK;
        // The process answered but did not take the text; the stamp keeps the time of the last
        // value that was accepted.
        if (reply.status != Status::ok) return E_INVALIDARG;
        stamp_ = clockTime;
        return S_OK;
    }
    HRESULT getValueText(std::string* text) override {
        if (!text) return E_POINTER;
        Reply reply;
        message::Text value;
        // A read has nothing to give once the scene has stopped, so unlike a set it fails, and
        // *text stays as the caller left it.
        if (!link_->request(message::GetText{handle_}, &reply) || reply.status != Status::ok ||
            !readAnswer(reply, &value))
            return E_FAIL;
        *text = std::move(value.text);
        return S_OK;
    }

protected:
    // Protected, since an object goes only through Release in Counted, which is final and so
    // deletes the whole object as its real type.
    ~EventInObject() = default;

    // IUnknown and IDispatch, and own (the typed interface) when there is one.
    HRESULT answerQuery(const GUID& iid, void** object, const GUID* own) {
        // One pointer serves each id on offer, so queries through different interfaces of an
        // object give the same address.
        IUnknown* self = static_cast<Interface*>(this);
        if (own) return offer(iid, object, {{&IID_IUnknown, self}, {&IID_IDispatch, self}, {own, self}});
        return offer(iid, object, {{&IID_IUnknown, self}, {&IID_IDispatch, self}});
    }

    // Event-in first, then node, then value: "set_on Lamp 1".
    void traceLine(const char* value) const { trace(name_ + " " + nodeName_ + " " + value); }

    std::shared_ptr<Link> link_;  // keeps the scene of the field alive
    std::uint32_t handle_;
    int type_;
    std::string name_;
    std::string nodeName_;
    double stamp_ = 0;
};

// For event-ins whose form is neither rotation nor boolean. A query for a typed interface ends in
// E_NOINTERFACE, and values go as text.
class PlainEventIn : public EventInObject<EventIn> {
public:
    using EventInObject::EventInObject;
    HRESULT QueryInterface(const GUID& iid, void** object) override {
        return answerQuery(iid, object, nullptr);
    }
};

class BoolEventIn : public EventInObject<SFBoolEventIn> {
public:
    using EventInObject::EventInObject;
    HRESULT QueryInterface(const GUID& iid, void** object) override {
        return answerQuery(iid, object, &IID_SFBoolEventIn);
    }
    // Any nonzero value counts as true: 5 is sent as true and traced as "1". The message is
    // one-way, so S_OK and a new stamp do not mean that the child applied it.
    HRESULT setValue(std::int32_t value) override {
        if (traceOn) traceLine(value ? "1" : "0");
        link_->send(message::Boolean{handle_, value != 0});
        stamp_ = clockTime;
        return S_OK;
    }
};

class RotationEventIn : public EventInObject<SFRotationEventIn> {
public:
    using EventInObject::EventInObject;
    HRESULT QueryInterface(const GUID& iid, void** object) override {
        return answerQuery(iid, object, &IID_SFRotationEventIn);
    }

    // The whole value is known here, so it goes one-way without waiting, unlike the partial
    // changes below that pass through turn().
    HRESULT setValue(float x, float y, float z, float angle) override {
        if (traceOn) traceRotation(x, y, z, angle);
        link_->send(message::Rotation{handle_, {x, y, z, angle}});
        stamp_ = clockTime;
        return S_OK;
    }
    HRESULT setAxis(float x, float y, float z) override {
        return turn(worldprocess::Turn::axis, x, y, z, 0);
    }
    // The angle travels in the first of the four slots, not the fourth as in setValue; the kind of
    // turn tells the world process how to read them.
    HRESULT setAngle(float angle) override { return turn(worldprocess::Turn::angle, angle, 0, 0, 0); }
    // Reads four floats, axis then angle; the length cannot be checked here.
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
        // Waits for a reply, so a host that sets axis and angle apart pays two round trips where
        // setValue pays none.
        if (!link_->request(message::Turn{handle_, how, {a, b, c, d}}, &reply)) return S_OK;  // dropped
        message::RotationValue made;
        if (reply.status != Status::ok || !readAnswer(reply, &made)) return E_FAIL;
        const float* v = made.value;
        // Traced after the reply, since the resulting rotation is not known before; a turn that
        // was dropped or failed leaves no line.
        if (traceOn) traceRotation(v[0], v[1], v[2], v[3]);
        stamp_ = clockTime;
        return S_OK;
    }
    void traceRotation(float x, float y, float z, float angle) const {
        char numbers[128];
        // Nine significant digits let a float be read back exactly: 0.1f prints as 0.100000001. A
        // number takes at most 15 characters, so four with their spaces and the terminator need 64
        // of the 128.
        std::snprintf(numbers, sizeof numbers, "%.9g %.9g %.9g %.9g", static_cast<double>(x),
                      static_cast<double>(y), static_cast<double>(z), static_cast<double>(angle));
        traceLine(numbers);
    }
};

// TextMethodObject checks the dispatch id and the argument before call() runs. The event-ins made
// here share the link and copy the node's name, so they may outlive the node.
class NodeObject : public TextMethodObject {
public:
    NodeObject(std::shared_ptr<Link> link, std::uint32_t handle, std::string name)
        : TextMethodObject("getEventIn", dispidGetEventIn), link_(std::move(link)), handle_(handle),
          name_(std::move(name)) {}

protected:
    ~NodeObject() = default;

private:
    HRESULT call(const std::string& name, VARIANT* result, std::string* errorText) override {
        Reply reply;
        // Answered from the replies Link keeps when this lookup was sent by lookAhead, else by a
        // round trip. False means that the process is gone, which gets a different text from a
        // name not found.
        if (!link_->request(message::GetEventIn{handle_, name}, &reply))
            return failWith(errorText, DISP_E_EXCEPTION, stoppedText(*link_));
        message::EventIn found;
        if (reply.status != Status::ok || !readAnswer(reply, &found))
            return failWith(errorText, DISP_E_EXCEPTION,
                            "Node '" + name_ + "' has no event-in '" + name + "'");
        IDispatch* eventIn;
        // The form in the reply picks the class, and with it the typed interface the object
        // answers to; the type is only passed along for getType.
        if (found.form == worldprocess::Form::rotation)
            eventIn = new Counted<RotationEventIn>(link_, found.handle, found.type, name, name_);
        else if (found.form == worldprocess::Form::boolean)
            eventIn = new Counted<BoolEventIn>(link_, found.handle, found.type, name, name_);
        else
            eventIn = new Counted<PlainEventIn>(link_, found.handle, found.type, name, name_);
        // Passes on the one reference the new object was made with; with no result to hold it, the
        // event-in is deleted at once.
        return answer(eventIn, result);
    }

    std::shared_ptr<Link> link_;
    std::uint32_t handle_;
    std::string name_;
};

}  // namespace

// Lookups go by handle; the name serves error texts, trace lines and getNodeName.
IDispatch* makeNode(std::shared_ptr<Link> link, std::uint32_t handle, std::string name) {
    return new Counted<NodeObject>(std::move(link), handle, std::move(name));
}

}  // namespace worldviewer::detail
