// A world given where a network is expected: the network a user makes for it by hand,
// one Marionette named after the world.
#include "host/core/Host.h"

#include "platform/protocol/WorldKind.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

bool isWorldFile(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".wrl" || extension == ".wrz" || extension == ".gz";
}

namespace {

// The first bytes of a file, gzip data inflated (zlib reads plain files as they are).
bool firstBytes(const std::string& path, std::string* bytes, std::string* why) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file) {
        *why = std::strerror(errno ? errno : ENOENT);
        return false;
    }
    char start[256];
    const int got = gzread(file, start, sizeof start);
    gzclose(file);
    if (got < 0) {
        *why = "it can't be read";
        return false;
    }
    bytes->assign(start, static_cast<std::size_t>(got));
    return true;
}

}  // namespace

std::string worldFileProblem(const std::string& path) {
    const std::string cannot = "can't read the world '" + path + "': ";
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return cannot + std::strerror(errno);
    if (S_ISDIR(info.st_mode)) return cannot + "it is a folder";
    if (!S_ISREG(info.st_mode)) return cannot + "not a regular file (a device, a FIFO or a socket)";
    std::string start, why;
    if (!firstBytes(path, &start, &why)) return cannot + why;
    const std::string problem = worldprocess::worldHeaderProblem(start);
    return problem.empty() ? std::string() : "'" + path + "' is " + problem;
}

std::string notANetworkButAWorld(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    std::string start, why;
    if (!firstBytes(path, &start, &why)) return {};
    const std::string problem = worldprocess::worldHeaderProblem(start);
    if (problem.empty())
        return "'" + path + "' is a VRML97 world, not a network: a world file is named *.wrl, *.wrz or *.gz";
    // Only what is some kind of world; a damaged network keeps its own message.
    if (problem.rfind("not a VRML file", 0) == 0 || problem.rfind("an XML file", 0) == 0)
        return {};
    return "'" + path + "' is " + problem;
}

std::string worldModuleName(const std::string& world) {
    // Up to the first '.', as the description beside the world is named.
    const std::string file = std::filesystem::path(world).filename().string();
    const std::string base = file.substr(0, file.find('.'));
    return base.empty() ? "figure" : base;
}

std::string loadWorldAsNetwork(HostSession& session, const std::string& world) {
    if (const std::string problem = worldFileProblem(world); !problem.empty()) throw SessionError(problem);
    const std::string name = worldModuleName(world);
    session.newNetwork();
    if (!session.network().addModule("Marionette", name))
        throw SessionError("the module library registers no Marionette type");
    session.readDescription(name, world);
    return name;
}

void HostSession::newNetwork() { network_ = std::make_unique<JNetwork>(); }
