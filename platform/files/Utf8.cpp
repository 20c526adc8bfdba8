/*
 * Checks a text one sequence at a time from the lead byte, and repairs it by walking it with that
 * check: what passes is copied, and a byte that fails is re-encoded as two.
 */
#include "platform/files/Utf8.h"

namespace utf8 {

std::size_t sequence(const unsigned char* s, std::size_t n) {
    if (n == 0) return 0;
    const unsigned char c = s[0];
    if (c < 0x80) return 1;
    std::size_t length;
    unsigned int min;
    unsigned int cp;
    if (c >= 0xc2 && c <= 0xdf) { length = 2; min = 0x80; cp = c & 0x1f; }
    else if (c >= 0xe0 && c <= 0xef) { length = 3; min = 0x800; cp = c & 0x0f; }
    else if (c >= 0xf0 && c <= 0xf4) { length = 4; min = 0x10000; cp = c & 0x07; }
    else return 0;
    if (n < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((s[i] & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (s[i] & 0x3f);
    }
    // Some bad values get past the lead byte test: E0 80 80 gives 0, under min 0x800, and ED A0 80
    // gives the surrogate 0xD800.
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return length;
}

std::string withStrayBytesAsCharacters(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t length = sequence(s + i, text.size() - i)) {
            out.append(text, i, length);
            i += length;
            continue;
        }
        // A stray 0xE9 becomes C3 A9: its top two bits, then its low six.
        out += static_cast<char>(0xC0 | (s[i] >> 6));
        out += static_cast<char>(0x80 | (s[i] & 0x3F));
        ++i;
    }
    return out;
}

}  // namespace utf8
