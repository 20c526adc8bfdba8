// Every message kind written as the host writes it and read as the world process reads it.
#include "platform/protocol/Messages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <tuple>
#include <typeinfo>
#include <vector>

using namespace worldprocess;

namespace {

// Gives every field of a message a value of its own, so a field read into another's
// place shows.
struct Filler {
    // One counter runs through the whole message, so numbers and texts differ from field to field:
    // the first takes 1, the next 2 or "text 2". Enums and booleans have too few values for that
    // and may repeat.
    int next = 1;
    template <class T>
    void fill(T& field) {
        // The remainder keeps an enum at 0, 1 or 2. A form of 3 is refused on reading, as the last
        // test here shows, so an unbounded counter would spoil the round trip.
        if constexpr (std::is_enum_v<T>) {
            field = static_cast<T>(next++ % 3);
        } else if constexpr (std::is_arithmetic_v<T>) {
            field = static_cast<T>(next++);
        } else if constexpr (std::is_array_v<T>) {
            for (auto& element : field) fill(element);
        } else if constexpr (std::is_same_v<T, std::string>) {
            field = "text " + std::to_string(next++);
        } else {
            // What is left must be a type that wraps its string in a member called text; a field
            // of any other type stops the build here.
            fill(field.text);
        }
    }
    // The comma fold fills the fields from left to right, in the order M::fields hands them over.
    void operator()(auto&&... field) { (fill(field), ...); }
};

// Each call starts a new Filler at 1, so the same type is filled with the same values every time.
template <class M>
M filled() {
    M message;
    M::fields(message, Filler{});
    return message;
}

// The world process's side: what dispatch hands over, kept.
struct Recorder {
    std::vector<std::string> seen;  // type names, in order
    std::vector<Kind> cutShort;
    // Encoding again lets one string comparison cover all fields, whatever the message's type.
    std::string last;               // the message's bytes, written again from what was read
    template <class M>
    void on(const M& message) {
        seen.push_back(typeid(M).name());
        last = encode(message);
    }
    // Called in place of on() when the bytes don't make up the message; dispatch still returns
    // true then, since it knew the kind.
    void shortMessage(Kind kind) { cutShort.push_back(kind); }
};

// Takes one message type through encode, then back by decode directly and by dispatch into a
// Recorder, and last through dispatch with its final byte missing.
template <class M>
void roundTrip() {
    SCOPED_TRACE(typeid(M).name());
    const M sent = filled<M>();
    const std::string bytes = encode(sent);
    if constexpr (!isRequest(M::kind)) {
        // The stack encoding of the value path says the same bytes.
        const auto packed = pack(sent);
        EXPECT_EQ(std::string(packed.begin(), packed.end()), bytes);
    }
    M read;
    Reader in(bytes.data(), bytes.size());
    ASSERT_TRUE(decode(in, &read));
    // Nothing may be left over: a field written but not read would show here even if the values
    // compared equal.
    EXPECT_EQ(in.left(), 0u);
    EXPECT_TRUE(read == sent);

    Recorder world;
    // Decoding used up the first Reader, so dispatch needs one of its own over the same bytes.
    Reader again(bytes.data(), bytes.size());
    ASSERT_TRUE(dispatch(M::kind, again, world));
    ASSERT_EQ(world.seen.size(), 1u);
    EXPECT_EQ(world.seen[0], typeid(M).name());
    EXPECT_EQ(world.last, bytes);
    EXPECT_TRUE(world.cutShort.empty());

    // Cut short by a byte, a message with fields is not taken for one.
    if (!bytes.empty()) {
        // A message without fields encodes to nothing; size() - 1 would then wrap round to a huge
        // length, hence the check for empty bytes.
        Recorder cut;
        Reader shorter(bytes.data(), bytes.size() - 1);
        ASSERT_TRUE(dispatch(M::kind, shorter, cut));
        EXPECT_TRUE(cut.seen.empty());
        EXPECT_EQ(cut.cutShort, std::vector<Kind>{M::kind});
    }
}

// Answers come in a Reply's payload and go through readAnswer, which wants the length to match
// exactly.
template <class A>
void answerRoundTrip() {
    SCOPED_TRACE(typeid(A).name());
    const A sent = filled<A>();
    Reply reply{Status::ok, encode(sent)};
    A read;
    ASSERT_TRUE(readAnswer(reply, &read));
    EXPECT_TRUE(read == sent);
    reply.payload += '\0';  // one byte more is not that answer
    EXPECT_FALSE(readAnswer(reply, &read));
}

TEST(Messages, EveryKindReadsBackAsWritten) {
    // The tuple's values are of no interest: it is built only so that the generic lambda can name
    // each element's type.
    std::apply([](auto... message) { (roundTrip<decltype(message)>(), ...); }, message::Messages{});
}

TEST(Messages, EveryKindIsOneTypeAndEachTypeOneKind) {
    std::set<std::uint32_t> kinds;
    // The set drops duplicates, so two types sharing a kind would leave it smaller than the tuple.
    std::apply([&](auto... message) { (kinds.insert(static_cast<std::uint32_t>(decltype(message)::kind)), ...); },
               message::Messages{});
    EXPECT_EQ(kinds.size(), std::tuple_size_v<message::Messages>);
    EXPECT_EQ(kinds.size(), 32u);
}

TEST(Messages, EveryAnswerReadsBackAsWritten) {
    std::apply([](auto... message) { (answerRoundTrip<typename decltype(message)::Answer>(), ...); },
               std::tuple<message::Load, message::GetNode, message::GetEventIn, message::GetText,
                          message::Turn, message::PickPixel, message::JointPlace,
                          message::ProjectPoint, message::JointParents, message::Viewpoints>{});
    answerRoundTrip<message::Text>();
}

// The bytes on the wire stay as they were: what a world process built before reads them.
TEST(Messages, OneWayLayoutsAreFixed) {
    EXPECT_EQ(pack(message::Time{}).size(), 8u);
    // A 4-byte handle and four 4-byte floats: 4 + 16 = 20.
    EXPECT_EQ(pack(message::Rotation{}).size(), 20u);
    EXPECT_EQ(pack(message::Boolean{}).size(), 8u);
    EXPECT_EQ(pack(message::Extent{}).size(), 8u);
    EXPECT_EQ(pack(message::Orbit{}).size(), 8u);
    EXPECT_EQ(pack(message::Pan{}).size(), 8u);
    EXPECT_EQ(pack(message::Zoom{}).size(), 4u);
    // The kind is handed to dispatch beside the payload and is not part of it, so a message
    // without fields takes 0 bytes.
    EXPECT_EQ(pack(message::Home{}).size(), 0u);
    EXPECT_EQ(pack(message::Look{}).size(), 24u);
    EXPECT_EQ(pack(message::Hands{}).size(), 12u);
    EXPECT_EQ(pack(message::Release{}).size(), 0u);
    EXPECT_EQ(pack(message::HoldNow{}).size(), 0u);
    EXPECT_EQ(pack(message::Camera{}).size(), 40u);
    EXPECT_EQ(pack(message::Viewpoint{}).size(), 4u);

    const auto bytes = pack(message::Rotation{7, {1, 0, 0, 0.5f}});
    std::uint32_t handle = 0;
    float angle = 0;
    std::memcpy(&handle, bytes.data(), 4);
    // The handle fills bytes 0 to 3 and the floats start at 4, 8, 12 and 16; the angle is the
    // fourth.
    std::memcpy(&angle, bytes.data() + 16, 4);
    EXPECT_EQ(handle, 7u);
    EXPECT_EQ(angle, 0.5f);
}

TEST(Messages, TextsAreLengthPrefixed) {
    const std::string bytes = encode(message::GetEventIn{3, "set_rotation"});
    // Node, length, then the 12 characters of the name, with no terminating zero.
    ASSERT_EQ(bytes.size(), 4u + 4u + 12u);
    std::uint32_t node = 0, length = 0;
    std::memcpy(&node, bytes.data(), 4);
    std::memcpy(&length, bytes.data() + 4, 4);
    EXPECT_EQ(node, 3u);
    EXPECT_EQ(length, 12u);
    EXPECT_EQ(bytes.substr(8), "set_rotation");
}

TEST(Messages, AKindThereIsNoneOfIsRefused) {
    Recorder world;
    Reader in(nullptr, 0);
    // An unknown kind makes dispatch return false, unlike a short message, which returns true and
    // reports its kind.
    EXPECT_FALSE(dispatch(static_cast<Kind>(19), in, world));
    EXPECT_FALSE(dispatch(static_cast<Kind>(41), in, world));
    EXPECT_TRUE(world.seen.empty());
}

// A window's texts have bounds of their own: a title past its bound is a short message.
TEST(Messages, AWindowTitleOverItsBoundIsRefused) {
    message::Window window = filled<message::Window>();
    // 1024 characters is the longest title taken; the one added below makes 1025.
    window.title.assign(1024, 't');
    std::string bytes = encode(window);
    Recorder world;
    Reader in(bytes.data(), bytes.size());
    ASSERT_TRUE(dispatch(Kind::window, in, world));
    EXPECT_EQ(world.seen.size(), 1u);

    window.title += 't';
    bytes = encode(window);
    Recorder over;
    Reader longer(bytes.data(), bytes.size());
    ASSERT_TRUE(dispatch(Kind::window, longer, over));
    EXPECT_TRUE(over.seen.empty());
    // No byte is missing here, yet an overlong title is reported the same way as a message cut
    // short.
    EXPECT_EQ(over.cutShort, std::vector<Kind>{Kind::window});
}

// A camera comes from a world process (an answer) or a saved file (a message): only one
// that can be drawn with is taken.
TEST(Messages, ACameraThatCantBeDrawnWithIsRefused) {
    // A valid camera to spoil: the quaternion is a turn of 45 degrees about y (sine and cosine of
    // 22.5 degrees), and the height angle is 45 degrees in radians.
    const message::CameraPlace good{{0.5f, 1, 4}, {0, 0.3826834f, 0, 0.9238795f}, 0.785398f, 4.2f, 1};
    message::CameraPlace read;
    ASSERT_TRUE(readAnswer(Reply{Status::ok, encode(good)}, &read));
    EXPECT_TRUE(read == good);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        // A plain function pointer takes only lambdas that capture nothing, so the NaN is passed
        // in as an argument.
        void (*spoil)(message::CameraPlace&, float);
    };
    for (const Case& c : {Case{"a position not a number", [](message::CameraPlace& m, float n) { m.position[1] = n; }},
                          Case{"an orientation of no length", [](message::CameraPlace& m, float) {
                                   for (float& q : m.orientation) q = 0;
                               }},
                          Case{"an orientation not a number", [](message::CameraPlace& m, float n) { m.orientation[3] = n; }},
                          Case{"no field of view", [](message::CameraPlace& m, float) { m.heightAngle = 0; }},
                          Case{"a field of view past a half turn", [](message::CameraPlace& m, float) { m.heightAngle = 3.2f; }},
                          Case{"a focal distance of 0", [](message::CameraPlace& m, float) { m.focalDistance = 0; }},
                          Case{"an infinite focal distance", [](message::CameraPlace& m, float) {
                                   m.focalDistance = std::numeric_limits<float>::infinity();
                               }}}) {
        SCOPED_TRACE(c.what);
        // Starting from the good camera each time leaves one fault per case, so a refusal can only
        // come from that fault.
        message::CameraPlace bad = good;
        c.spoil(bad, nan);
        EXPECT_FALSE(bad.valid());
        EXPECT_FALSE(readAnswer(Reply{Status::ok, encode(bad)}, &read));
    }
}

TEST(Messages, AnEventInAnswerOfAFormThereIsNoneOfIsRefused) {
    message::EventIn answer{4, 7, Form::boolean};
    Reply reply{Status::ok, encode(answer)};
    EXPECT_TRUE(readAnswer(reply, &answer));
    std::uint32_t form = 3;
    // The form follows two 4-byte fields, so it lies at byte 8. The length stays the same, which
    // leaves the value 3 as the only ground for refusal.
    std::memcpy(reply.payload.data() + 8, &form, 4);
    EXPECT_FALSE(readAnswer(reply, &answer));
}

}  // namespace
