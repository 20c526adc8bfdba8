// Where a session script may write: the one rule for every file a script's line makes
// (a saved network, a snapshot, and whatever a later command writes: motion data, a
// recording). A script can come from anyone (a recorded take is one, and takes are mailed
// about), so its lines write only beneath the folders its run allows: the script's own
// folder and each folder named on the command line (`--out DIR`). A user who trusts a
// script of their own to write elsewhere says so (`--allow-writes-anywhere`).
//
// A path is taken apart lexically first ("..", absolute paths: outside is refused before
// the file system is asked), then its folder is opened beneath the allowed one's open
// descriptor with openat2 and RESOLVE_BENEATH (without it, one component at a time, no
// link followed), so a link or a ".." planted inside the tree can't lead out of it. A
// link at the file itself is refused too. The file is then written whole through that
// folder's descriptor (write-then-rename, platform/files/WholeFile.h).
//
// Answers that are not empty say what is wrong and what would allow it: "'../notes.txt'
// is outside the folders this script may write in ('take'); name one with --out DIR, or
// allow any with --allow-writes-anywhere".
// Threads: any; a scope is read only once made.
#pragma once

#include "platform/files/WholeFile.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class WriteScope {
public:
    // Anywhere: the program's own lines (a test's, an embedding's), and a script whose
    // user allowed it.
    WriteScope() = default;
    // Beneath these folders only. Throws SessionError for one that can't be opened.
    static WriteScope beneath(const std::vector<std::string>& folders);

    bool anywhere() const { return folders_.empty(); }

    // Writes the file at path whole, where the rule allows it: "" or why not.
    std::string write(const std::string& path, const wholefile::Fill& fill) const;
    std::string write(const std::string& path, std::string_view bytes) const;
    // Starts a file written over many calls (a video, a recording) at path: "" or why not.
    std::string start(wholefile::Pending& file, const std::string& path) const;

    // The folders allowed, as given (for messages and --help).
    std::vector<std::string> folders() const;

private:
    struct Folder;
    // The folder open beneath an allowed one that path lies in, and the file's name in it;
    // -1 and *why when the rule refuses it. The caller closes the answer.
    int place(const std::string& path, std::string* name, std::string* why) const;
    std::vector<std::shared_ptr<const Folder>> folders_;
};
