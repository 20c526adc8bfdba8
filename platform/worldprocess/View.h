// The world process's own view of the file system, made in its mount namespace once
// the world is named and before a byte of it is read by the engine: a root of its own
// that holds, read-only, the system files the engine and the renderer read, the world's
// folder, and the files the world names (Inlines, EXTERNPROTOs, textures) wherever they
// lie; nothing else of the machine (no home, no /etc/shadow, no /proc).
// Threads: the world process's main thread, before the system call filter.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace worldprocess {

// The names in a world's text that may be files: every quoted string outside comments
// (a url field's, an EXTERNPROTO's), with "file:" taken off; other URL schemes, empty
// and over-long strings left out. Pure: the helper below runs it on the world's bytes.
std::vector<std::string> quotedNames(std::string_view text);

// The regular files a world names, itself and the worlds it names in turn, found by a
// helper process of its own (forked, with a filter that lets it only read files and
// write its answer) so that this process reads no byte of the world before its own
// filter: at most 1,024 files, each scanned up to 64 MiB. `world` is absolute.
std::vector<std::string> namedFiles(const std::string& world, std::uint64_t fileBytes);

// The view made and entered (the root moved, the old one let go): the system files, the
// world's folder and `named`, read-only; the working folder kept where it exists. False
// (with why) when this machine refuses a step; the process is then as it was.
struct ViewParts {
    bool made = false;
    bool treeReadOnly = false;  // every mount of the view read-only (Linux 5.12: mount_setattr)
    int named = 0;              // files bound beside the world's folder
};
bool enterView(const std::string& world, const std::vector<std::string>& named, bool keepProc,
               ViewParts* parts, std::string* why);

// What the view holds of the system, for the report and the documentation.
const std::vector<std::string>& systemPaths();

}  // namespace worldprocess
