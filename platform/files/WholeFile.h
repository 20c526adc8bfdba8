// Files written whole and files read within bounds: the one place where the programs put
// their outputs on disk (saved networks, faces, snapshots, frames) and take their inputs
// from it (saved networks, session scripts, descriptions).
//
// A file is written into a temporary beside it, made fresh with an exclusive create under
// a name of its own (never a fixed name, never through a link), synced and renamed over
// the target, so a reader sees the old file or the new one and never half of one. A
// target that exists must be a regular file or a link to one: a device, a FIFO, a folder
// or a dangling link is refused before anything is written. Two more are refused unless
// the user asked for them (Asked): a link at the target (the user named the link itself:
// then its target is replaced and the link stays), and a file its owner made read-only
// (no write permission for its owner: the user said yes to replacing it; it keeps its
// mode).
//
// A file can also be written into a folder the caller holds open (writeAt, Pending::
// startAt): the temporary, the rename and the look at the target all go through that
// folder's descriptor, so a rule that chose the folder (host/core/WriteScope.h) holds
// whatever is renamed or linked meanwhile.
//
// A file is read only when it is a regular file no longer than the limit the caller
// gives, so a device, a FIFO (opened without waiting for a writer) or a folder is refused
// at once, and nothing is read past the limit.
//
// Every answer that is not empty says what failed and why: "it exists and is not a
// regular file (a FIFO)", "cannot create a temporary file in 'out': Permission denied".
// Threads: any thread (the frame pool's workers write frames with it); calls share
// nothing but the file system.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace wholefile {

// The largest inputs read, far above any real one (a description is a few kilobytes, a
// saved network about a hundred bytes a module, a recorded take a few megabytes an
// hour); a larger file is refused unread.
inline constexpr std::size_t largestDescription = std::size_t{256} << 20;
inline constexpr std::size_t largestNetwork = std::size_t{1} << 30;
inline constexpr std::size_t largestScript = std::size_t{256} << 20;

// Writes into the open temporary file; answers "" or what failed and why.
using Fill = std::function<std::string(int fd)>;

// What the user asked for beyond a plain write.
struct Asked {
    bool byLink = false;        // this very path, which may be a link (a file named on the
                                // command line or chosen in a dialog, not one in a folder)
    bool overReadOnly = false;  // replacing the file though its owner made it read-only
};
inline constexpr Asked named{true, false};

// Puts the file at path in place whole; answers "" when it is there, or what failed.
std::string write(const std::string& path, const Fill& fill, Asked asked = {});
// The same for the file named name (no '/') in the folder open as dir; shown is what the
// answers call the file. A link at name is refused: a folder held open is a rule's.
std::string writeAt(int dir, const std::string& name, const std::string& shown, const Fill& fill,
                    Asked asked = {});
// Whether the file at path (or at the end of a link there) is one its owner made
// read-only: what a program asks its user about before it replaces the file.
bool readOnly(const std::string& path);

// Where a file written at path goes under the rules above: *target is path, or the file
// a link at path leads to, and *mode the mode of the file there, or of a new one. Answers
// "" or why nothing may be written there ("it exists and is not a regular file (a FIFO)").
std::string outputTarget(const std::string& path, std::string* target, unsigned* mode, Asked asked = {});

// A file written whole over many calls (a video as its frames are encoded), under the
// same rules: start() makes the temporary beside the target, fd() is open on it until
// finish() syncs it and renames it over the target. One that is not finished is removed.
class Pending {
public:
    Pending() = default;
    ~Pending();
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;

    std::string start(const std::string& path, Asked asked = {});  // "" or what failed, as write() says it
    // In the folder open as dir (duplicated: the caller keeps its own), as writeAt says.
    std::string startAt(int dir, const std::string& name, const std::string& shown, Asked asked = {});
    int fd() const { return fd_; }
    // "" when the file is in place, or what failed. synced: flushed to its device first
    // (and the rename after it).
    std::string finish(bool synced = true);
    void abandon();        // removes the temporary

private:
    std::string create(int dir, const std::string& folder, const std::string& name, unsigned mode);
    int fd_ = -1;
    int dir_ = -1;           // the folder the temporary and the target are in
    std::string folder_;     // what the answers call that folder
    std::string temporary_;  // names in dir_
    std::string target_;
};
std::string write(const std::string& path, std::string_view bytes, Asked asked = {});
// The same for files written many times a second (a run's frames, each replacing the
// last): whole to every reader, as write() puts them, but not flushed to the device, so a
// crash may lose the last ones. Two flushes a frame held the threads that write them for
// milliseconds each.
std::string writeUnsynced(const std::string& path, std::string_view bytes);

// Writes size bytes at data into fd (through the test seam of JSaveSeam.h); answers ""
// or "writing failed: REASON".
std::string writeAll(int fd, const void* data, std::size_t size);

// Opens path for reading when it is a regular file of at most limit bytes; answers the
// descriptor (the caller closes it) or -1 with *problem set ("cannot open the file: No
// such file or directory", "cannot read the file: it is a directory, not a regular
// file", "cannot read the file: it is larger than 1073741824 bytes").
int openBounded(const std::string& path, std::size_t limit, std::string* problem);

// Reads the whole of path into *bytes within the same rules; answers "" or what failed.
std::string read(const std::string& path, std::size_t limit, std::string* bytes);

// What kind of file st_mode names, for messages: "a directory", "a FIFO", ...
const char* kindOf(unsigned mode);

}  // namespace wholefile
