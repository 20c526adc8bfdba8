#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace worldviewer::detail {

// Writes an RGBA picture as a PNG file: whole to a temporary beside it, then renamed.
bool writePng(const std::string& path, const std::vector<std::uint8_t>& rgba, int width,
              int height, std::string* error);

}  // namespace worldviewer::detail
