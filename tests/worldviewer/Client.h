// The world viewer control as its client sees it: dispatch calls by id and interface
// queries, nothing else.
#pragma once

#include "platform/worldviewer/WorldViewer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace wvtest {

// An empty name gives the folder itself with a trailing slash, which the load failure cases use.
inline std::string world(const std::string& name) {
    return std::string(MARIONETTE_FIXTURES) + "/worlds/" + name;
}

// One reference on an interface, released at the end.
template <class Interface>
class Ref {
public:
    Ref() = default;
    // Takes over a reference the caller already holds and doesn't call AddRef. Wrapping a borrowed
    // pointer would release it once too often.
    explicit Ref(Interface* object) : object_(object) {}
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    // Swapping hands the old reference to the other Ref, whose destructor releases it. For a
    // temporary that happens at the end of the statement.
    Ref& operator=(Ref&& other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Ref() {
        if (object_) object_->Release();
    }
    Interface* get() const { return object_; }
    Interface* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    Interface* object_ = nullptr;
};

// The interface `iid` of an object, or none when the object refuses it.
template <class Interface>
Ref<Interface> query(IUnknown* object, const GUID& iid) {
    void* answer = reinterpret_cast<void*>(1);  // must be cleared on refusal
    // The marker put in above is not null, so a refusal that leaves the pointer untouched fails
    // the check below. Every refused query in the tests therefore checks this too.
    HRESULT hr = object->QueryInterface(iid, &answer);
    if (FAILED(hr)) {
        EXPECT_EQ(answer, nullptr);
        EXPECT_EQ(hr, E_NOINTERFACE);
        return Ref<Interface>();
    }
    // The cast from void* is unchecked, so Interface must match what the object returns for iid.
    // QueryInterface has already counted this reference, and the Ref takes it over.
    return Ref<Interface>(static_cast<Interface*>(answer));
}

// The Ref member makes a Call movable but not copyable.
struct Call {
    HRESULT hr = E_FAIL;
    std::string error;
    Ref<IDispatch> object;
    VARIANT value;
};

inline Call invoke(IDispatch* target, DISPID id, std::uint16_t flags,
                   std::vector<VARIANT> args = {}) {
    Call call;
    call.hr = target->Invoke(id, flags, args.empty() ? nullptr : args.data(),
                             static_cast<unsigned>(args.size()), &call.value, &call.error);
    // An object result leaves the VARIANT and becomes the Ref's to release, so callers look for it
    // in object and not in value.
    if (call.value.type() == VARIANT::Type::dispatch)
        call.object = Ref<IDispatch>(call.value.detachDispatch());
    return call;
}

// A control made by the factory that the library registers.
class Viewer {
public:
    Viewer() {
        IUnknown* made = worldviewer::createControl();
        // The query must come before the Release: it takes the control's second reference, so
        // dropping the factory's one doesn't destroy the object.
        control_ = query<IDispatch>(made, IID_IDispatch);
        made->Release();
    }
    IDispatch* control() const { return control_.get(); }

    Call load(const std::string& path) {
        return invoke(control(), worldviewer::dispidWorld, DISPATCH_PROPERTYPUT, {VARIANT(path)});
    }
    Call browser() { return invoke(control(), worldviewer::dispidGetBrowser, DISPATCH_METHOD); }
    Call node(const std::string& name) {
        Call b = browser();
        EXPECT_EQ(b.hr, S_OK) << b.error;
        return invoke(b.object.get(), worldviewer::dispidGetNode, DISPATCH_METHOD, {VARIANT(name)});
    }
    // When the node isn't found its failed Call is returned as it is, so the caller sees the
    // node's error text. Going on would invoke on a null object.
    Call eventIn(const std::string& nodeName, const std::string& name) {
        Call n = node(nodeName);
        if (FAILED(n.hr)) return n;
        return invoke(n.object.get(), worldviewer::dispidGetEventIn, DISPATCH_METHOD,
                      {VARIANT(name)});
    }
    template <class Interface>
    Ref<Interface> typedEventIn(const std::string& nodeName, const std::string& name,
                                const GUID& iid) {
        Call e = eventIn(nodeName, name);
        EXPECT_EQ(e.hr, S_OK) << e.error;
        // The Call's own reference ends with this method, and the result holds one of its own. A
        // failed lookup gives an empty Ref and doesn't stop the test, so callers assert before
        // using it.
        return e.object ? query<Interface>(e.object.get(), iid) : Ref<Interface>();
    }
    Ref<IWorldImage> image() { return query<IWorldImage>(control(), IID_IWorldImage); }
    Ref<IAfxControl> afx() { return query<IAfxControl>(control(), IID_IAfxControl); }

    std::string field(const char* node, const char* field) {
        std::string text;
        HRESULT hr = image()->FieldText(node, field, &text);
        EXPECT_EQ(hr, S_OK) << node << "." << field;
        return text;
    }
    // The Ref from image() is a temporary that lives until the end of the statement, long enough
    // for the call.
    std::vector<std::uint8_t> render(int width, int height) {
        std::vector<std::uint8_t> rgba;
        EXPECT_EQ(image()->Render(width, height, &rgba), S_OK);
        return rgba;
    }

private:
    Ref<IDispatch> control_;
};

// An SFRotation in VRML syntax, "X Y Z ANGLE", as numbers.
struct Rotation {
    float x = 0, y = 0, z = 0, angle = 0;
};
inline Rotation parseRotation(const std::string& text) {
    Rotation r;
    std::istringstream in(text);
    in >> r.x >> r.y >> r.z >> r.angle;
    // Fewer than four numbers fail here, as in "0 1 0" where the angle is missing. Text after the
    // fourth number is not looked at.
    EXPECT_FALSE(in.fail()) << "not a rotation: '" << text << "'";
    return r;
}
// Compares the numbers, not the turn they stand for: 0 1 0 -1.25 and 0 -1 0 1.25 are the same turn
// but don't match here.
inline void expectRotation(const std::string& text, float x, float y, float z, float angle) {
    Rotation r = parseRotation(text);
    EXPECT_NEAR(r.x, x, 1e-4) << text;
    EXPECT_NEAR(r.y, y, 1e-4) << text;
    EXPECT_NEAR(r.z, z, 1e-4) << text;
    EXPECT_NEAR(r.angle, angle, 1e-4) << text;
}

}  // namespace wvtest
