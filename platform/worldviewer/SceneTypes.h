// What a viewer and its world process both know of a scene: the field type codes and
// the look of the control. Nothing of the toolkit or of Coin3D.
// Threads: constants only; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace worldviewer {

// Field type codes answered by EventIn::getType.
enum FieldType : int { SFBool = 1, SFColor, SFFloat, SFImage, SFInt32, SFNode, SFRotation,
                       SFString, SFTime, SFVec2f, SFVec3f, MFField = 100 };

// The control's initial state record: 700 bytes, little-endian, described in
// docs/worldviewer-state.md.
constexpr std::size_t stateRecordSize = 700;
constexpr std::uint32_t stateRecordVersion = 1;
struct State {
    float background[3] = {0, 0, 0};  // RGB in 0..1, shown where the world has no Background
    bool headlight = true;            // a NavigationInfo's headlight FALSE still turns it off
    int width = 640;                  // size of a picture asked for without one
    int height = 480;
};
std::vector<std::uint8_t> encodeState(const State& state);
// False (and state untouched) for a record that is not ours, with the reason in error.
bool decodeState(const std::uint8_t* data, std::size_t size, State* state,
                 std::string* error = nullptr);

}  // namespace worldviewer
