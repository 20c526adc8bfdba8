// A figure's camera kept with the network (version 3 of its format): saved where the viewer
// looks from, given back once the world is picked again, and a camera that can't be drawn
// with read as none.
#include "host/core/FigureCamera.h"
#include "support/Files.h"
#include "support/Support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const std::string robot = std::string(MARIONETTE_SOURCE_DIR) + "/examples/robot/robot.wrl";
constexpr int W = 160, H = 120;

// Renders figure "m" at 160 by 120 and returns the raw RGBA bytes. The tests compare these buffers
// for exact equality, so each picture must come from here, at this one size. A failed render is
// recorded as a failure, but the test goes on with whatever the buffer holds.
std::vector<std::uint8_t> picture() {
    const ComRef<IWorldImage> image(support::session().worldImage("m"));
    std::vector<std::uint8_t> rgba;
    EXPECT_TRUE(image && image->Render(W, H, &rgba) == S_OK);
    return rgba;
}

class CameraKept : public ::testing::Test {
protected:
    // `home` must be taken after the world is picked and before the camera moves: it is the
    // baseline for "seen as the world itself shows it". The figure is called "m", which is where
    // the module name `camera:m` in the tests comes from.
    void SetUp() override {
        support::clearNetwork();
        support::run("new m");
        support::run("open m");
        support::run("pick m " + robot);
        home = picture();
    }
    void TearDown() override { support::clearNetwork(); }
    // The network saved, cleared, read back and reopened.
    void comeBack(const std::string& path) {
        // Clearing first means the picture taken afterwards comes from the file and not from the
        // session that saved it.
        support::clearNetwork();
        support::run("load " + path);
        support::run("reopen");
    }
    std::vector<std::uint8_t> home;
    support::TempDir dir;
};

TEST_F(CameraKept, ACameraMovedComesBackWithTheNetwork) {
    const ComRef<IWorldNavigate> camera = cameraOf(support::session(), "m");
    ASSERT_TRUE(camera);
    ASSERT_EQ(camera->Orbit(0.8f, 0.25f), S_OK);
    ASSERT_EQ(camera->Zoom(0.7f), S_OK);
    const auto seen = picture();
    // Guards the comparison after loading: if the moves changed nothing, a camera lost on the way
    // would still give an equal picture.
    ASSERT_NE(seen, home);

    support::run("save " + dir.path("seen.net"));
    const std::string text = support::readFile(dir.path("seen.net"));
    // `rfind` with position 0 can match only at the very start, so the result is 0 exactly when
    // the text begins with this line.
    EXPECT_EQ(text.rfind("marionette-network 3\n", 0), 0u) << text;
    EXPECT_NE(text.find("module \"camera:m\" JCamera"), std::string::npos) << text;
    EXPECT_NE(text.find("focal_distance number "), std::string::npos) << text;

    comeBack(dir.path("seen.net"));
    EXPECT_EQ(picture(), seen) << "seen from where it was saved";
    // Not listed as a figure: the network's figures are as they were.
    EXPECT_TRUE(isHostModule(support::session().network().module("camera:m")));

    // Back home and saved again: the network keeps no camera, and says version 1.
    ASSERT_EQ(cameraOf(support::session(), "m")->Home(), S_OK);
    support::run("save " + dir.path("home.net"));
    const std::string plain = support::readFile(dir.path("home.net"));
    EXPECT_EQ(plain.rfind("marionette-network 1\n", 0), 0u) << plain;
    EXPECT_EQ(plain.find("camera:m"), std::string::npos) << plain;
    comeBack(dir.path("home.net"));
    EXPECT_EQ(picture(), home);
}

TEST_F(CameraKept, ACameraThatCantBeDrawnWithReadsAsTheWorldsOwn) {
    ASSERT_EQ(cameraOf(support::session(), "m")->Orbit(0.5f, 0), S_OK);
    support::run("save " + dir.path("kept.net"));
    const std::string text = support::readFile(dir.path("kept.net"));
    // Swaps one parameter line of the saved text, from its two-space indent up to its newline,
    // which stays. With `height_angle` the whole line becomes "  height_angle number 0"; an empty
    // `line` leaves a blank line, so the key is gone.
    const auto spoiled = [&](const std::string& key, const std::string& line) {
        std::string out = text;
        const std::size_t at = out.find("  " + key + " number ");
        EXPECT_NE(at, std::string::npos) << key;
        out.replace(at, out.find('\n', at) - at, line);
        return out;
    };
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"a number missing", spoiled("position_y", "")},
        {"not a number", spoiled("focal_distance", "  focal_distance number nan")},
        {"no field of view", spoiled("height_angle", "  height_angle number 0")},
        {"a turn of no length", spoiled("orientation_w", "  orientation_w number 0")},
        {"a number as text", spoiled("position_x", "  position_x text \"1\"")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        support::writeFile(dir.path("spoiled.net"), c.text);
        comeBack(dir.path("spoiled.net"));
        // The unspoiled text holds an orbited camera, so the home picture shows the kept camera
        // was dropped whole, not used in part.
        EXPECT_EQ(picture(), home);
    }
}

TEST_F(CameraKept, AFigureRenamedOrDeletedTakesItsCameraAlong) {
    ASSERT_EQ(cameraOf(support::session(), "m")->Orbit(0.5f, 0), S_OK);
    // Puts the moved camera into the network directly, with no file saved, so that the module is
    // there to be renamed.
    keepCameras(support::session());
    JNetwork& network = support::session().network();
    ASSERT_TRUE(network.module("camera:m"));
    ASSERT_TRUE(network.rename("m", "n"));
    EXPECT_FALSE(network.module("camera:m"));
    EXPECT_TRUE(network.module("camera:n"));
    network.removeModule("n");
    EXPECT_FALSE(network.module("camera:n"));
}

}  // namespace
