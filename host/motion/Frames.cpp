/*
 * Works out how a figure relates to motion data: the way it stands, the size of its unit, and the
 * rotation channel closest to a joint's axis. The first two come from the spread of the joint
 * centres; the last takes an axis as figureAxis gives it. Nothing is shared between calls, and a
 * zero vector stands for "no axis" from one step to the next.
 */
#include "host/motion/Frames.h"

#include <algorithm>
#include <cmath>

namespace motion {

namespace {

// How far the centres spread along x, y and z.
std::array<float, 3> extent(const std::vector<std::array<float, 3>>& centres) {
    if (centres.empty()) return {0, 0, 0};
    std::array<float, 3> low = centres[0], high = centres[0];
    for (const auto& centre : centres)
        for (std::size_t c = 0; c < 3; ++c) {
            low[c] = std::min(low[c], centre[c]);
            high[c] = std::max(high[c], centre[c]);
        }
    return {high[0] - low[0], high[1] - low[1], high[2] - low[2]};
}

}  // namespace

bool standsAlongZ(const std::vector<std::array<float, 3>>& centres) {
    const auto spread = extent(centres);
    return !centres.empty() && spread[2] > 2 * spread[1];
}

double centimetresPerUnit(const std::vector<std::array<float, 3>>& centres) {
    const auto spread = extent(centres);
    const float widest = std::max({spread[0], spread[1], spread[2]});
    // Both limits are inclusive: a spread of 1.8 or 10 gives 100, 180 gives 1 and 1800 gives 0.1.
    // An empty list spreads 0 and gives 100.
    return widest <= metresUpTo ? 100 : widest <= centimetresUpTo ? 1 : 0.1;
}

std::array<float, 3> figureAxis(const float frame[9], const float axis[3], bool zUp) {
    double world[3];
    for (int i = 0; i < 3; ++i)
        world[i] = static_cast<double>(axis[0]) * frame[i] + static_cast<double>(axis[1]) * frame[3 + i] +
                   static_cast<double>(axis[2]) * frame[6 + i];
    const double length = std::sqrt(world[0] * world[0] + world[1] * world[1] + world[2] * world[2]);
    // Negated so that a NaN length ends here too, before the division.
    if (!(length > 0) || !std::isfinite(length)) return {0, 0, 0};
    std::array<float, 3> out;
    for (int i = 0; i < 3; ++i) out[static_cast<std::size_t>(i)] = static_cast<float>(world[i] / length);
    if (zUp) out = {out[0], out[2], -out[1]};
    return out;
}

NearestChannel nearestChannel(const std::array<float, 3>& axis) {
    std::size_t largest = 0;
    // Strictly greater, so a tie keeps the earlier axis: (0.7, -0.7, 0) gives x.
    for (std::size_t i = 1; i < 3; ++i)
        if (std::fabs(axis[i]) > std::fabs(axis[largest])) largest = i;
    NearestChannel nearest;
    nearest.turns = axis[largest] != 0;
    // Needs Channel to list the three rotations consecutively, in the order x, y, z.
    nearest.channel = static_cast<Channel>(static_cast<std::size_t>(Channel::Xrotation) + largest);
    nearest.sign = axis[largest] < 0 ? -1 : 1;
    return nearest;
}

}  // namespace motion
