// The one policy for texts that may not be valid UTF-8 (labels, node names and the like
// come from users' files byte for byte): every well-formed sequence is kept as it is,
// and each stray byte stands alone as the character of its value (U+0080 to U+00FF), so
// nothing is lost and nothing valid is changed. The SVG face and `ports --json` both
// follow it. Pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <string>

namespace utf8 {

// Length of the well-formed UTF-8 sequence at s (at most n bytes), 0 when there is none
// (an ASCII byte is a sequence of 1).
std::size_t sequence(const unsigned char* s, std::size_t n);

// The text as valid UTF-8 by the policy above.
std::string withStrayBytesAsCharacters(const std::string& text);

}  // namespace utf8
