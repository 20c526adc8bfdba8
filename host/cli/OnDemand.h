// Libraries that only some commands use are loaded by those commands, from the libraries'
// folder beside the program: the desktop (Qt), the live doors (OSC, the web panel, MIDI).
// Each answers its entries from one exported function; a start that needs none maps none.
#pragma once

#include <string>

// The function `entry` of `file` in the libraries' folder, the library loaded for the
// rest of the process (theirs start threads and keep state to its end); a second call
// finds it loaded. nullptr with *error set ("can't load the WHAT 'PATH': why") when it
// can't be, so the next call tries again.
void* entryBeside(const std::string& file, const char* entry, const std::string& what, std::string* error);

// The entries that function answers, when their version is 1; nullptr with *error set.
template <class Entries>
const Entries* entriesBeside(const std::string& file, const char* entry, const std::string& what, std::string* error) {
    void* found = entryBeside(file, entry, what, error);
    if (!found) return nullptr;
    const Entries* entries = reinterpret_cast<const Entries* (*)()>(found)();
    if (!entries || entries->version != 1) {
        *error = "the " + what + " '" + file + "' is not this program's";
        return nullptr;
    }
    return entries;
}
