// Every message of the ring, defined once: its kind, its fields in the order they travel
// and, for a request, what its reply carries. The host writes a message with encode (or
// Link::send and the other entries of platform/worldviewer/Link.h), the world process
// reads it with dispatch, and both walk the same fields(): a field added, dropped or
// retyped changes both sides, and a side that uses a field no longer there fails to build.
//
// To add a kind: a value in Kind (one-way below 20, requests from 20), a struct here with
// that kind, its fields() and, for a request, its Answer; add it to Messages; give the
// world process's Scene an on() for it (dispatch fails to build without one); the round
// trip in tests/protocol/MessagesTest.cpp takes every kind of Messages.
// Threads: none of its own; each side on its own thread, as Protocol.h says.
#pragma once

#include "platform/protocol/Protocol.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>

namespace worldprocess {

// Requests (every kind from 20) are answered by one reply; the rest are one-way.
constexpr bool isRequest(Kind kind) { return static_cast<std::uint32_t>(kind) >= 20; }

// A text read back with a bound of its own (a text's bound is otherwise maxReplyBytes).
template <std::size_t Limit, class Text>
struct Bounded {
    static constexpr std::size_t limit = Limit;
    Text& text;
};
template <std::size_t Limit, class Text>
Bounded<Limit, Text> bounded(Text& text) {
    return {text};
}

namespace message {

// No answer but the reply's status.
struct Nothing {
    static constexpr void fields(auto&, auto&&) {}
    bool operator==(const Nothing&) const = default;
};
// Texts: an error said by a reply of status error, a value, a field's text.
struct Text {
    std::string text;
    static constexpr void fields(auto& m, auto&& io) { io(m.text); }
    bool operator==(const Text&) const = default;
};
struct Handle {
    std::uint32_t handle = 0;
    static constexpr void fields(auto& m, auto&& io) { io(m.handle); }
    bool operator==(const Handle&) const = default;
};
struct EventIn {
    std::uint32_t handle = 0;
    std::int32_t type = 0;  // worldviewer::FieldType
    Form form = Form::plain;
    static constexpr void fields(auto& m, auto&& io) { io(m.handle, m.type, m.form); }
    // A world process is not trusted to name a form there is.
    bool valid() const { return static_cast<std::uint32_t>(form) <= static_cast<std::uint32_t>(Form::boolean); }
    bool operator==(const EventIn&) const = default;
};
struct RotationValue {
    float value[4] = {0, 0, 0, 0};  // x y z angle
    static constexpr void fields(auto& m, auto&& io) { io(m.value); }
    bool operator==(const RotationValue&) const = default;
};

// ---------------------------------------------------------------- one-way

struct Pad {  // filler to the end of the ring; the header only
    static constexpr Kind kind = Kind::pad;
    static constexpr void fields(auto&, auto&&) {}
    bool operator==(const Pad&) const = default;
};
struct Time {
    static constexpr Kind kind = Kind::time;
    double seconds = 0;
    static constexpr void fields(auto& m, auto&& io) { io(m.seconds); }
    bool operator==(const Time&) const = default;
};
struct Rotation {
    static constexpr Kind kind = Kind::rotation;
    std::uint32_t handle = 0;
    float value[4] = {0, 0, 0, 0};  // x y z angle
    static constexpr void fields(auto& m, auto&& io) { io(m.handle, m.value); }
    bool operator==(const Rotation&) const = default;
};
struct Boolean {
    static constexpr Kind kind = Kind::boolean;
    std::uint32_t handle = 0;
    std::int32_t value = 0;
    static constexpr void fields(auto& m, auto&& io) { io(m.handle, m.value); }
    bool operator==(const Boolean&) const = default;
};
struct Extent {  // the size of the view the host shows pictures in
    static constexpr Kind kind = Kind::extent;
    std::int32_t width = 0, height = 0;
    static constexpr void fields(auto& m, auto&& io) { io(m.width, m.height); }
    bool operator==(const Extent&) const = default;
};
struct Orbit {
    static constexpr Kind kind = Kind::orbit;
    float yaw = 0, pitch = 0;
    static constexpr void fields(auto& m, auto&& io) { io(m.yaw, m.pitch); }
    bool operator==(const Orbit&) const = default;
};
struct Pan {
    static constexpr Kind kind = Kind::pan;
    float dx = 0, dy = 0;
    static constexpr void fields(auto& m, auto&& io) { io(m.dx, m.dy); }
    bool operator==(const Pan&) const = default;
};
struct Zoom {
    static constexpr Kind kind = Kind::zoom;
    float factor = 1;
    static constexpr void fields(auto& m, auto&& io) { io(m.factor); }
    bool operator==(const Zoom&) const = default;
};
struct Home {
    static constexpr Kind kind = Kind::home;
    static constexpr void fields(auto&, auto&&) {}
    bool operator==(const Home&) const = default;
};
struct Look {  // worldviewer::State as it travels
    static constexpr Kind kind = Kind::look;
    float background[3] = {0, 0, 0};
    std::uint32_t headlight = 1;
    std::int32_t width = 0, height = 0;
    static constexpr void fields(auto& m, auto&& io) { io(m.background, m.headlight, m.width, m.height); }
    bool operator==(const Look&) const = default;
};

// Hands over the world's own events: with hold, a joint given a rotation keeps it against
// the world's routes (a behaviour) until released, or until releaseAfter seconds of scene
// time have passed since its last value (0: no such limit).
struct Hands {
    static constexpr Kind kind = Kind::hands;
    std::uint32_t hold = 0;
    double releaseAfter = 0;
    static constexpr void fields(auto& m, auto&& io) { io(m.hold, m.releaseAfter); }
    bool operator==(const Hands&) const = default;
};
struct Release {  // every joint held goes back to the world's events
    static constexpr Kind kind = Kind::release;
    static constexpr void fields(auto&, auto&&) {}
    bool operator==(const Release&) const = default;
};
struct HoldNow {  // until the next Release, a joint given a rotation holds, whatever the rule
    static constexpr Kind kind = Kind::holdNow;
    static constexpr void fields(auto&, auto&&) {}
    bool operator==(const HoldNow&) const = default;
};

// Where a camera is and where it looks (as the world process's CameraPose): position,
// orientation (a quaternion x y z w turning -z onto the view), vertical field of view in
// radians, distance to the point it turns about.
struct CameraPlace {
    float position[3] = {0, 0, 0};
    float orientation[4] = {0, 0, 0, 1};
    float heightAngle = 0.785398f;
    float focalDistance = 5;
    std::uint32_t moved = 0;  // in an answer: 1 once the camera left the world's own
    static constexpr void fields(auto& m, auto&& io) {
        io(m.position, m.orientation, m.heightAngle, m.focalDistance, m.moved);
    }
    // A world process is not trusted to say a camera that can be drawn with, nor a host a
    // saved one.
    bool valid() const;
    bool operator==(const CameraPlace&) const = default;
};
struct Camera {  // the camera put there (a saved one given back); one that is not valid is dropped
    static constexpr Kind kind = Kind::camera;
    CameraPlace place;
    static constexpr void fields(auto& m, auto&& io) {
        io(m.place.position, m.place.orientation, m.place.heightAngle, m.place.focalDistance, m.place.moved);
    }
    bool operator==(const Camera&) const = default;
};
struct Viewpoint {  // the camera to the world's Viewpoint of that index (Viewpoints' order)
    static constexpr Kind kind = Kind::viewpoint;
    std::uint32_t index = 0;
    static constexpr void fields(auto& m, auto&& io) { io(m.index); }
    bool operator==(const Viewpoint&) const = default;
};

// ---------------------------------------------------------------- requests

struct Load {  // an error: Text
    static constexpr Kind kind = Kind::load;
    using Answer = Nothing;
    double time = 0;
    std::string path;
    static constexpr void fields(auto& m, auto&& io) { io(m.time, m.path); }
    bool operator==(const Load&) const = default;
};
struct GetNode {  // none of that name: invalid
    static constexpr Kind kind = Kind::getNode;
    using Answer = Handle;
    std::string name;
    static constexpr void fields(auto& m, auto&& io) { io(m.name); }
    bool operator==(const GetNode&) const = default;
};
struct GetEventIn {  // none of that name: invalid
    static constexpr Kind kind = Kind::getEventIn;
    using Answer = EventIn;
    std::uint32_t node = 0;
    std::string name;
    static constexpr void fields(auto& m, auto&& io) { io(m.node, m.name); }
    bool operator==(const GetEventIn&) const = default;
};
struct SetText {  // a text the field doesn't take: invalid
    static constexpr Kind kind = Kind::setText;
    using Answer = Nothing;
    std::uint32_t handle = 0;
    std::string text;
    static constexpr void fields(auto& m, auto&& io) { io(m.handle, m.text); }
    bool operator==(const SetText&) const = default;
};
struct GetText {
    static constexpr Kind kind = Kind::getText;
    using Answer = Text;
    std::uint32_t handle = 0;
    static constexpr void fields(auto& m, auto&& io) { io(m.handle); }
    bool operator==(const GetText&) const = default;
};
struct FieldText {  // any field of a node by name; none: invalid
    static constexpr Kind kind = Kind::fieldText;
    using Answer = Text;
    std::string node, field;
    static constexpr void fields(auto& m, auto&& io) { io(m.node, m.field); }
    bool operator==(const FieldText&) const = default;
};
struct Turn {  // the value made and applied comes back
    static constexpr Kind kind = Kind::turn;
    using Answer = RotationValue;
    std::uint32_t handle = 0;
    worldprocess::Turn how = worldprocess::Turn::axis;
    float value[4] = {0, 0, 0, 0};  // axis xyz; angle; quaternion xyzw
    static constexpr void fields(auto& m, auto&& io) { io(m.handle, m.how, m.value); }
    bool operator==(const Turn&) const = default;
};
struct Draw {  // into the picture memory; an error: Text
    static constexpr Kind kind = Kind::draw;
    using Answer = Nothing;
    std::int32_t width = 0, height = 0;
    std::uint64_t mapped = 0;  // bytes of picture memory the host has made
    static constexpr void fields(auto& m, auto&& io) { io(m.width, m.height, m.mapped); }
    bool operator==(const Draw&) const = default;
};
struct Ping {  // answered once every message before it is applied
    static constexpr Kind kind = Kind::ping;
    using Answer = Nothing;
    static constexpr void fields(auto&, auto&&) {}
    bool operator==(const Ping&) const = default;
};
// The joints of the world (SceneJoints.h), in the text of the answer as
// encodeSceneJoints writes them; an error: Text.
struct Joints {
    static constexpr Kind kind = Kind::joints;
    using Answer = Text;
    static constexpr void fields(auto&, auto&&) {}
    bool operator==(const Joints&) const = default;
};
// A live window on the user's display; the connection to it comes first on fd 5, and a
// window already shown is raised instead. An error: Text.
struct Window {
    static constexpr Kind kind = Kind::window;
    using Answer = Nothing;
    std::string title;
    std::int32_t width = 0, height = 0;  // the size it comes up with
    std::uint32_t screen = 0;
    std::string authName, authData;  // what the display asks of its clients; may be empty
    static constexpr void fields(auto& m, auto&& io) {
        io(bounded<1024>(m.title), m.width, m.height, m.screen, bounded<256>(m.authName),
           bounded<4096>(m.authData));
    }
    bool operator==(const Window&) const = default;
};

// Taking the figure by the hand. Pixels are those of the last picture drawn for the host
// (x right, y down, a pixel's centre at +0.5); points and directions are in the world's
// coordinates.
struct PixelPick {
    std::int32_t joint = -1;  // the index among the joints asked about; -1: none
    std::uint32_t hit = 0;    // 1: geometry is under the pixel, at point
    float point[3] = {0, 0, 0};
    float origin[3] = {0, 0, 0};     // the ray from the eye through the pixel
    float direction[3] = {0, 0, 0};  // length 1
    std::int32_t width = 0, height = 0;  // of the picture the pixel belongs to
    static constexpr void fields(auto& m, auto&& io) {
        io(m.joint, m.hit, m.point, m.origin, m.direction, m.width, m.height);
    }
    bool operator==(const PixelPick&) const = default;
};
struct PickPixel {  // no picture of a world yet: invalid
    static constexpr Kind kind = Kind::pickPixel;
    using Answer = PixelPick;
    double x = 0, y = 0;
    std::uint32_t pick = 1;  // 0: the ray alone, no pick
    std::string joints;      // DEF names, one a line: the nearest above what is hit answers
    static constexpr void fields(auto& m, auto&& io) { io(m.x, m.y, m.pick, bounded<32768>(m.joints)); }
    bool operator==(const PickPixel&) const = default;
};
struct Place {
    float centre[3] = {0, 0, 0};
    float axis[3] = {0, 0, 0};  // length 1
    static constexpr void fields(auto& m, auto&& io) { io(m.centre, m.axis); }
    bool operator==(const Place&) const = default;
};
struct JointPlace {  // where a joint turns now; no such node: invalid
    static constexpr Kind kind = Kind::jointPlace;
    using Answer = Place;
    std::string node;
    float axis[3] = {0, 0, 0};  // as its rotation takes it
    static constexpr void fields(auto& m, auto&& io) { io(bounded<1024>(m.node), m.axis); }
    bool operator==(const JointPlace&) const = default;
};
struct Projected {
    double x = 0, y = 0;
    std::uint32_t shown = 0;  // 0: behind the eye, or no picture of a world yet
    static constexpr void fields(auto& m, auto&& io) { io(m.x, m.y, m.shown); }
    bool operator==(const Projected&) const = default;
};
struct ProjectPoint {
    static constexpr Kind kind = Kind::projectPoint;
    using Answer = Projected;
    float point[3] = {0, 0, 0};
    static constexpr void fields(auto& m, auto&& io) { io(m.point); }
    bool operator==(const ProjectPoint&) const = default;
};

struct JointParents {  // the answer: for each joint, in order, the index of the nearest
                      // of them above it in the scene, or -1; one a word
    static constexpr Kind kind = Kind::jointParents;
    using Answer = Text;
    std::string joints;  // DEF names, one a line
    static constexpr void fields(auto& m, auto&& io) { io(bounded<32768>(m.joints)); }
    bool operator==(const JointParents&) const = default;
};

// The world's Viewpoints, in the order of the scene (depth first): the answer's text holds
// each one's description, one a line (line breaks in it made spaces), at most maxViewpoints.
struct Viewpoints {
    static constexpr Kind kind = Kind::viewpoints;
    static constexpr std::size_t maxViewpoints = 64;
    using Answer = Text;
    static constexpr void fields(auto&, auto&&) {}
    bool operator==(const Viewpoints&) const = default;
};
struct GetCamera {  // no world: invalid
    static constexpr Kind kind = Kind::getCamera;
    using Answer = CameraPlace;
    static constexpr void fields(auto&, auto&&) {}
    bool operator==(const GetCamera&) const = default;
};

// Every kind, each once.
using Messages = std::tuple<Pad, Time, Rotation, Boolean, Extent, Orbit, Pan, Zoom, Home, Look, Hands,
                            Release, HoldNow,
                            Load, GetNode, GetEventIn, SetText, GetText, FieldText, Turn, Draw,
                            Ping, Joints, Window, PickPixel, JointPlace, ProjectPoint,
                            JointParents, Camera, Viewpoint, Viewpoints, GetCamera>;

inline bool CameraPlace::valid() const {
    const auto finite = [](float v) { return std::isfinite(v); };
    float length = 0;
    for (float q : orientation) {
        if (!finite(q)) return false;
        length += q * q;
    }
    for (float p : position)
        if (!finite(p) || p > 1e9f || p < -1e9f) return false;
    return length > 0.5f && length < 2.0f && finite(heightAngle) && heightAngle > 0.001f &&
           heightAngle < 3.1f && finite(focalDistance) && focalDistance > 0 && focalDistance <= 1e6f;
}

}  // namespace message

namespace wire {

template <class T>
constexpr bool isNumber = std::is_arithmetic_v<T> || std::is_enum_v<T>;

// The fields of a message as bytes: numbers as they are in memory, arrays element by
// element, texts length-prefixed.
template <class Out, class T>
void put(Out& out, const T& field) {
    if constexpr (isNumber<T>) {
        out.put(field);
    } else if constexpr (std::is_array_v<T>) {
        for (const auto& element : field) put(out, element);
    } else if constexpr (std::is_same_v<T, std::string>) {
        out.text(field);
    } else {
        out.text(field.text);  // Bounded: the bound is the reader's
    }
}

template <class T>
bool get(Reader& in, T& field) {
    if constexpr (isNumber<T>) {
        return in.get(&field);
    } else if constexpr (std::is_array_v<T>) {
        for (auto& element : field)
            if (!get(in, element)) return false;
        return true;
    } else if constexpr (std::is_same_v<T, std::string>) {
        return in.text(&field);
    } else {
        return in.text(&field.text, T::limit);
    }
}

// Bytes of a message with no text, at compile time.
template <class M>
constexpr std::size_t fixedBytes() {
    std::size_t bytes = 0;
    const M message{};
    M::fields(message, [&](const auto&... field) { ((bytes += sizeof(field)), ...); });
    return bytes;
}

// Writes into a buffer of exactly the bytes a message without text takes.
template <std::size_t Size>
struct Packer {
    std::array<char, Size>* out;
    std::size_t at = 0;
    template <class T>
    void put(T value) {
        std::memcpy(out->data() + at, &value, sizeof value);
        at += sizeof value;
    }
};

}  // namespace wire

// A message as it travels (its payload, after its MessageHeader).
template <class M>
std::string encode(const M& message) {
    std::string out;
    Writer writer(&out);
    M::fields(message, [&](const auto&... field) { (wire::put(writer, field), ...); });
    return out;
}
// The same for a one-way message, which holds no text: on the stack, so that the value
// path allocates nothing.
template <class M>
std::array<char, wire::fixedBytes<M>()> pack(const M& message) {
    static_assert(!isRequest(M::kind), "requests go through encode");
    std::array<char, wire::fixedBytes<M>()> out{};
    wire::Packer<wire::fixedBytes<M>()> packer{&out};
    M::fields(message, [&](const auto&... field) { (wire::put(packer, field), ...); });
    return out;
}

// Reads a message's fields; false when the payload is short (bytes after them are left).
template <class M>
bool decode(Reader& in, M* message) {
    bool ok = true;
    M::fields(*message, [&](auto&&... field) { ok = (wire::get(in, field) && ...); });
    return ok;
}

// Reads the message of kind out of in and hands it to handler.on(message), or, when the
// payload is short, to handler.shortMessage(kind). False for a kind there is none of.
template <class Handler>
bool dispatch(Kind kind, Reader& in, Handler& handler) {
    return std::apply(
        [&](auto... type) {
            return ([&](auto m) -> bool {
                if (decltype(m)::kind != kind) return false;
                if (decode(in, &m))
                    handler.on(m);
                else
                    handler.shortMessage(kind);
                return true;
            }(type) || ...);
        },
        message::Messages{});
}

// What a reply's payload carries: false unless it is exactly that (a world process is not
// trusted to say it right).
template <class A>
bool readAnswer(const Reply& reply, A* answer) {
    Reader in(reply.payload.data(), reply.payload.size());
    if (!decode(in, answer) || in.left() != 0) return false;
    if constexpr (requires { answer->valid(); }) return answer->valid();
    return true;
}

}  // namespace worldprocess
