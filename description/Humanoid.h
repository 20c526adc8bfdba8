// Reading the humanoid description that lies beside a world: the joint entries it gives,
// or why it gives none. Needs nothing of the module; the module writes the entries into
// its tables (Marionette::loadHumanoid). Runs on the caller's thread, touching nothing
// shared.
#pragma once

#include "description/SharedText.h"

#include <cstddef>
#include <string>
#include <vector>

namespace humanoid {

// The longest world path before its first '.' that a description can be read for: the
// description path (that part, then ".xml") is formed in 100 characters, and a cut path
// would name another file.
constexpr std::size_t longestStem = 95;

// Whether the part of worldPath before its first '.' holds at most longestStem characters.
bool stemFits(const char* worldPath);
// The description file of a world: the path up to its first '.', then ".xml".
std::string descriptionPathOf(const char* worldPath);

struct Joint {
    SharedText label;    // the world's base name, a space, the entry's name; cut to 99
    SharedText defName;
    SharedText axis;     // or none
    SharedText swing;    // or none
};

struct Reading {
    // True when the description has a <humanoid> element: its entries (none, perhaps)
    // then replace the module's joints. False: the module's joints stay.
    bool found = false;
    std::vector<Joint> joints;  // the complete entries (with name and defname), in order
    // What reading gave: "OK", "file not found", "file is empty" or "path too long: ...".
    // "OK" without found: the description has no <humanoid> element.
    std::string status;
};

// Reads the description beside worldPath; at most `most` joints. May throw
// std::bad_alloc, having changed nothing.
Reading read(const char* worldPath, std::size_t most);

}  // namespace humanoid
