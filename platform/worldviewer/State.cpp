// The initial state record of the control (format in docs/worldviewer-state.md).
#include "platform/worldviewer/WorldViewer.h"

#include <cmath>
#include <cstring>

namespace worldviewer {

namespace {

// Packs a State into a fixed-size byte record and reads it back. Both directions share one layout:
// magic at 0, version at 4, three background floats from 8, flags at 20, width at 24, height at
// 28. The rest is written as zeros and not looked at on reading, so a change to an offset must be
// made in both functions.
constexpr char magic[4] = {'W', 'V', 'S', '1'};
constexpr std::uint32_t headlightFlag = 1;
constexpr int maxSide = 8192;

// Shifting instead of copying memory keeps the bytes little-endian on any machine: 640 (0x280)
// becomes 80 02 00 00.
void put32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t get32(const std::uint8_t* at) {
    std::uint32_t value = 0;
    // Widened before the shift, since a byte of 0x80 or more moved up 24 bits would not fit a
    // signed int.
    for (int i = 0; i < 4; ++i) value |= std::uint32_t{at[i]} << (8 * i);
    return value;
}

void putFloat(std::uint8_t* at, float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    put32(at, bits);
}

float getFloat(const std::uint8_t* at) {
    std::uint32_t bits = get32(at);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

}  // namespace

std::vector<std::uint8_t> encodeState(const State& state) {
    std::vector<std::uint8_t> record(stateRecordSize, 0);
    std::memcpy(record.data(), magic, 4);
    put32(&record[4], stateRecordVersion);
    for (int i = 0; i < 3; ++i) putFloat(&record[8 + 4 * i], state.background[i]);
    put32(&record[20], state.headlight ? headlightFlag : 0);
    put32(&record[24], static_cast<std::uint32_t>(state.width));
    put32(&record[28], static_cast<std::uint32_t>(state.height));
    return record;
}

bool decodeState(const std::uint8_t* data, std::size_t size, State* state, std::string* error) {
    auto refuse = [&](const char* why) {
        if (error) *error = why;
        return false;
    };
    if (!data) return refuse("no record");
    if (size != stateRecordSize) return refuse("record is not 700 bytes long");
    if (std::memcmp(data, magic, 4) != 0) return refuse("record does not start with \"WVS1\"");
    if (get32(data + 4) != stateRecordVersion) return refuse("unknown record version");
    // Filled apart from the caller's state, which is assigned only after the last check has
    // passed.
    State read;
    for (int i = 0; i < 3; ++i) {
        read.background[i] = getFloat(data + 8 + 4 * i);
        // Negated so that a NaN, for which both comparisons are false, is refused too.
        if (!(read.background[i] >= 0.0f && read.background[i] <= 1.0f))
            return refuse("background colour outside 0..1");
    }
    std::uint32_t flags = get32(data + 20);
    // Any bit but the lowest refuses the record: flags 3 leaves 2 here.
    if (flags & ~headlightFlag) return refuse("unknown flags");
    read.headlight = (flags & headlightFlag) != 0;
    read.width = static_cast<int>(get32(data + 24));
    read.height = static_cast<int>(get32(data + 28));
    // A stored size of 0xFFFFFFFF has become -1 by now and fails the lower bound.
    if (read.width < 1 || read.width > maxSide || read.height < 1 || read.height > maxSide)
        return refuse("picture size outside 1..8192");
    *state = read;
    return true;
}

}  // namespace worldviewer
