// Private to the framework: how texts, names and numbers are spelled in a saved network.
#pragma once

#include <cstddef>
#include <string>

namespace jformat {

// The magic word of a saved network's first line and the version this code writes: 1,
// 2 when the network holds what version 1 can't say (a pose book), 3 when it holds an
// optional section of version 3 (a touch set, a camera). All three are read.
inline constexpr const char* kMagic = "marionette-network";
inline constexpr int kVersion = 1;
inline constexpr int kPoseVersion = 2;
inline constexpr int kVersion3 = 3;  // optional host sections (a touch set: pins, reach depth; a camera)

// A quoted string holding exactly the bytes given: printable ASCII as is, the quote and
// the backslash escaped, everything else as \n, \r, \t or \xHH. The result is ASCII.
std::string quote(const char* data, std::size_t length);
inline std::string quote(const std::string& s) { return quote(s.data(), s.size()); }

// Whether s can be written without quotes: a letter or '_', then letters, digits, '_'.
bool isWord(const std::string& s);

// A key or class name: bare when it is a word (and not the keyword "end"), else quoted.
std::string nameToken(const std::string& s);

// The shortest text that reads back as exactly value; "inf", "-inf", "nan" as needed.
std::string number(double value);

}  // namespace jformat
