// OSC packets as a sender writes them, made by liblo.
#pragma once

#include <lo/lo.h>

#include <cstdlib>
#include <functional>
#include <string>

inline std::string serialise(const std::string& path, const std::function<void(lo_message)>& fill) {
    lo_message m = lo_message_new();
    fill(m);
    std::size_t size = 0;
    // With a null target liblo allocates the buffer itself, so it is released with free() after
    // the copy. The copy goes by size, not by terminator, because OSC pads strings with zero bytes
    // and the packet contains several.
    void* data = lo_message_serialise(m, path.c_str(), nullptr, &size);
    std::string bytes(static_cast<const char*>(data), size);
    std::free(data);
    lo_message_free(m);
    return bytes;
}

inline std::string intMessage(const std::string& path, int value) {
    return serialise(path, [&](lo_message m) { lo_message_add_int32(m, value); });
}

inline std::string floatMessage(const std::string& path, float value) {
    return serialise(path, [&](lo_message m) { lo_message_add_float(m, value); });
}
