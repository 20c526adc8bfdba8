// A world given where a network is expected: the network a user makes for it by hand,
// one Marionette named after the world.
#include "host/core/Host.h"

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

std::string worldModuleName(const std::string& world) {
    // Up to the first '.', as the description beside the world is named.
    const std::string file = std::filesystem::path(world).filename().string();
    const std::string base = file.substr(0, file.find('.'));
    return base.empty() ? "figure" : base;
}

std::string loadWorldAsNetwork(HostSession& session, const std::string& world) {
    {
        std::ifstream in(world, std::ios::binary);
        if (!in || std::filesystem::is_directory(world))
            throw SessionError("can't read the world '" + world + "': " +
                               (in ? "it is a folder" : std::strerror(errno)));
    }
    const std::string name = worldModuleName(world);
    session.newNetwork();
    if (!session.network().addModule("Marionette", name))
        throw SessionError("the module library registers no Marionette type");
    session.readDescription(name, world);
    return name;
}

void HostSession::newNetwork() { network_ = std::make_unique<JNetwork>(); }
