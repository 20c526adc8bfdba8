// Texts of the port tables: zero-terminated, never changed once made, and shared by
// every module (and clone) that refers to them; the last reference releases a text.
// Threads: a text never changes once made, so any thread may read it; the module library
// makes and drops them on the host thread.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>

using SharedText = std::shared_ptr<const char[]>;

// A new text holding the `length` bytes at `text` and a terminating zero.
inline SharedText makeSharedText(const char* text, std::size_t length) {
    std::shared_ptr<char[]> copy(new char[length + 1]);
    std::memcpy(copy.get(), text, length);
    copy[length] = '\0';
    return copy;
}

inline SharedText makeSharedText(const char* text) {
    return makeSharedText(text, std::strlen(text));
}
