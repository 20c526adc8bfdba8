// What a file is, told by its first bytes: the one rule for which files are worlds, used
// by the world process before it reads one and by the host before it names one a world.
// Threads: a pure function; any thread.
#pragma once

#include <string>
#include <string_view>

namespace worldprocess {

constexpr std::string_view vrml97Header = "#VRML V2.0 utf8";

// Empty when start (a file's first bytes, after any gzip is inflated; 256 are plenty)
// begins as a VRML97 world does; else what the file is and that only VRML97 is read:
// "an X3D file: this program reads VRML97 worlds (#VRML V2.0 utf8)".
std::string worldHeaderProblem(std::string_view start);

}  // namespace worldprocess
