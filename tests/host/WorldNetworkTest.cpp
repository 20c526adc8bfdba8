// A world given where a network is expected: the one-module network made for it.
#include "support/Support.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(WorldNetworkTest, WorldFilesAreKnownByTheirExtension) {
    struct Case {
        const char* path;
        bool world;
    } cases[] = {
        {"robot.wrl", true},   {"a/b/robot.WRZ", true}, {"robot.wrl.gz", true},
        {"robot.net", false},  {"robot", false},        {"wrl", false},
        {"robot.wrl.bak", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isWorldFile(c.path), c.world) << c.path;
}

// The folders go first, then everything from the first dot on. "worlds/.wrl" has nothing left
// before its dot, so the name falls back to "figure".
TEST(WorldNetworkTest, TheModuleIsNamedAfterTheWorldsBaseName) {
    struct Case {
        const char* world;
        const char* name;
    } cases[] = {
        {"/home/ann/worlds/robot.wrl", "robot"},
        {"walker.wrl.gz", "walker"},
        {"my.robot.wrz", "my"},  // as the description beside it: up to the first '.'
        {"worlds/.wrl", "figure"},
    };
    for (const Case& c : cases) EXPECT_EQ(worldModuleName(c.world), c.name) << c.world;
}

TEST(WorldNetworkTest, AWorldBecomesOneMarionetteWithItsDescriptionRead) {
    HostSession& session = support::session();
    support::clearNetwork();
    // This module must be gone after the load: the world replaces the network and isn't added to
    // it.
    support::newModule("before");
    const std::string world = std::string(MARIONETTE_SOURCE_DIR) + "/examples/robot/robot.wrl";
    EXPECT_EQ(loadWorldAsNetwork(session, world), "robot");
    EXPECT_EQ(session.network().moduleNames(), std::vector<std::string>{"robot"});
    const MarionetteState state = support::stateOf(session.module("robot"));
    EXPECT_EQ(state.jointCount, 16);
    EXPECT_EQ(support::label(session.module("robot"), 0), "robot body");
    // An ASSERT, since making a std::string from a null pointer on the next line would be
    // undefined.
    ASSERT_NE(state.humanoidPath, nullptr);
    EXPECT_EQ(std::string(state.humanoidPath), world) << "saved with the network";
    EXPECT_EQ(session.windowOf("robot"), nullptr) << "opening it is the caller's";
    support::clearNetwork();
}

TEST(WorldNetworkTest, AWorldThatCantBeReadIsRefusedAndTheNetworkStays) {
    HostSession& session = support::session();
    support::clearNetwork();
    support::newModule("kept");
    support::TempDir dir;
    // The folder bears a world's extension, so its name alone gives no cause to refuse it.
    std::filesystem::create_directory(dir.path("folder.wrl"));
    struct Case {
        std::string world, why;
    } cases[] = {
        {dir.path("missing.wrl"), "can't read the world '" + dir.path("missing.wrl") +
                                      "': No such file or directory"},
        {dir.path("folder.wrl"), "can't read the world '" + dir.path("folder.wrl") + "': it is a folder"},
    };
    for (const Case& c : cases) {
        try {
            loadWorldAsNetwork(session, c.world);
            // Reached only when nothing was thrown. An exception of another type isn't caught here
            // and fails the test by itself.
            ADD_FAILURE() << c.world;
        } catch (const SessionError& e) {
            EXPECT_EQ(std::string(e.what()), c.why);
        }
        // Looked at after each case, so a refusal that emptied the network can't hide behind the
        // next one.
        EXPECT_EQ(session.network().moduleNames(), std::vector<std::string>{"kept"});
    }
    support::clearNetwork();
}

}  // namespace
