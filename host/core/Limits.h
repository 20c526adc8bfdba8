// The bounds of what a user gives the host, each with its one wording, so that every
// command and every door (the session, the command line, the embedding API, the panel)
// gives the same answer. Each check answers "" when the value is within its bounds.
#pragma once

#include <cmath>
#include <string>

namespace limits {

// A picture or a frame, each way: the world process draws none larger.
inline constexpr int pictureSide = 8192;
inline std::string pictureSize(int width, int height) {
    if (width >= 1 && height >= 1 && width <= pictureSide && height <= pictureSide) return {};
    return "a frame is 1 to " + std::to_string(pictureSide) + " pixels wide and high";
}

// Frames a second, live or offline.
inline constexpr double fpsMost = 1000;
inline std::string fps(double value) {
    if (!std::isfinite(value) || value <= 0) return "--fps must be a number above 0";
    if (value > fpsMost) return "--fps must be a number up to " + std::to_string(static_cast<int>(fpsMost));
    return {};
}

// A TCP or UDP port to listen on (0: any free one); option: "--osc-port", "--http".
inline constexpr int portMost = 65535;
inline std::string port(const std::string& option, int value) {
    if (value >= 0 && value <= portMost) return {};
    return option + " takes a port from 0 to " + std::to_string(portMost);
}

}  // namespace limits
