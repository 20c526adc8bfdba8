// The camera of the world viewer control, moved as the mouse navigation moves it: each
// side of a cube with coloured panels comes into the middle of the picture when the
// camera goes round to it, pictures grow and shift as the camera zooms and pans, and
// Home and loading a world put the camera back.
#include "tests/worldviewer/Client.h"

#include <cmath>

using namespace wvtest;

namespace {

constexpr int W = 160, H = 120;
constexpr float pi = 3.14159265f;

std::string cube() { return std::string(MARIONETTE_FIXTURES) + "/gui/navigate.wrl"; }

struct Pixel {
    int r, g, b;
};
Pixel centre(const std::vector<std::uint8_t>& rgba) {
    const std::uint8_t* p = &rgba[(static_cast<std::size_t>(H / 2) * W + W / 2) * 4];
    return {p[0], p[1], p[2]};
}
bool background(const std::uint8_t* p) {
    return std::abs(p[0] - 51) <= 3 && std::abs(p[1] - 51) <= 3 && std::abs(p[2] - 51) <= 3;
}
// How many pixels show the cube, and the mean column of them.
struct Coverage {
    int pixels = 0;
    double column = 0;
};
Coverage coverage(const std::vector<std::uint8_t>& rgba) {
    Coverage c;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (!background(&rgba[(static_cast<std::size_t>(y) * W + x) * 4])) {
                ++c.pixels;
                c.column += x;
            }
    if (c.pixels) c.column /= c.pixels;
    return c;
}

enum class Colour { red, blue, yellow, other };
Colour colourOf(Pixel p) {
    if (p.r > 150 && p.g < 60 && p.b < 60) return Colour::red;
    if (p.b > 150 && p.r < 60 && p.g < 60) return Colour::blue;
    if (p.r > 150 && p.g > 150 && p.b < 60) return Colour::yellow;
    return Colour::other;
}

class Navigate : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(viewer.load(cube()).hr, S_OK);
        camera = query<IWorldNavigate>(viewer.control(), IID_IWorldNavigate);
        ASSERT_TRUE(camera);
        home = viewer.render(W, H);
        ASSERT_EQ(colourOf(centre(home)), Colour::red) << "the front panel, from the viewpoint";
    }
    Viewer viewer;
    Ref<IWorldNavigate> camera;
    std::vector<std::uint8_t> home;
};

TEST_F(Navigate, OrbitBringsEachSideIntoTheMiddle) {
    struct Step {
        float yaw, pitch;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;  // from the world's own view
        Colour seen;
    } cases[] = {
        {"half a turn: the back", {{pi, 0}}, Colour::blue},
        {"up over the top: the top", {{0, pi / 2 - 0.05f}}, Colour::yellow},
        {"far past the top, in steps: stops short, still the top",
         {{0, 1.0f}, {0, 1.0f}, {0, 1.0f}}, Colour::yellow},
        {"two half turns: the front again", {{pi, 0}, {pi, 0}}, Colour::red},
        {"over the top and half round: the top still", {{0, 1.4f}, {pi, 0}}, Colour::yellow},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(camera->Home(), S_OK);
        for (const Step& step : c.steps) ASSERT_EQ(camera->Orbit(step.yaw, step.pitch), S_OK) << c.what;
        EXPECT_EQ(colourOf(centre(viewer.render(W, H))), c.seen) << c.what;
    }
}

TEST_F(Navigate, AQuarterTurnToTheRightShowsTheFrontOnTheLeft) {
    // The camera goes round to its right: the red front turns away to the left, edge-on.
    ASSERT_EQ(camera->Orbit(pi / 4, 0), S_OK);
    auto rgba = viewer.render(W, H);
    int redLeft = 0, redRight = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * W + x) * 4];
            if (colourOf({p[0], p[1], p[2]}) == Colour::red) (x < W / 2 ? redLeft : redRight)++;
        }
    EXPECT_GT(redLeft, 50);
    EXPECT_GT(redLeft, 5 * redRight);
}

TEST_F(Navigate, ZoomAndPanMoveThePicture) {
    const Coverage before = coverage(home);
    ASSERT_EQ(camera->Zoom(0.5f), S_OK);
    const Coverage closer = coverage(viewer.render(W, H));
    // Half the distance: about four times the area (perspective makes it a bit more).
    EXPECT_GT(closer.pixels, 3.5 * before.pixels);
    EXPECT_NEAR(closer.column, W / 2.0, 1.0);

    ASSERT_EQ(camera->Zoom(2.0f), S_OK);
    auto back = viewer.render(W, H);
    EXPECT_NEAR(coverage(back).pixels, before.pixels, before.pixels * 0.02);

    // A quarter of the view's height to the right: the cube goes left by about as many
    // pixels (a little more for its front, nearer than the point looked at), and shows a
    // sliver of its right side.
    ASSERT_EQ(camera->Pan(0.25f, 0), S_OK);
    const Coverage panned = coverage(viewer.render(W, H));
    EXPECT_NEAR(panned.column, W / 2.0 - 0.25 * H, 3.0);
    EXPECT_NEAR(panned.pixels, before.pixels, before.pixels * 0.1);
    ASSERT_EQ(camera->Pan(-0.25f, 0.25f), S_OK);
    const Coverage up = coverage(viewer.render(W, H));
    EXPECT_NEAR(up.column, W / 2.0, 1.0) << "up and down leave the columns alone";
}

TEST_F(Navigate, HomeAndANewWorldGiveTheWorldsOwnView) {
    ASSERT_EQ(camera->Orbit(1.0f, 0.5f), S_OK);
    ASSERT_EQ(camera->Zoom(0.3f), S_OK);
    ASSERT_EQ(camera->Pan(0.1f, 0.2f), S_OK);
    ASSERT_NE(viewer.render(W, H), home);
    ASSERT_EQ(camera->Home(), S_OK);
    EXPECT_EQ(viewer.render(W, H), home);

    ASSERT_EQ(camera->Orbit(pi, 0), S_OK);
    ASSERT_EQ(viewer.load(cube()).hr, S_OK);
    EXPECT_EQ(viewer.render(W, H), home);

    // The scene itself is never moved: its viewpoint keeps its place.
    ASSERT_EQ(camera->Orbit(pi, 0), S_OK);
    EXPECT_EQ(viewer.field("front", "position"), "0 0 10");
}

TEST(NavigateWithout, AWorldOrAProperFactorNothingMoves) {
    Viewer viewer;
    auto camera = query<IWorldNavigate>(viewer.control(), IID_IWorldNavigate);
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->Orbit(1, 1), S_FALSE);
    EXPECT_EQ(camera->Pan(1, 1), S_FALSE);
    EXPECT_EQ(camera->Zoom(2), S_FALSE);
    EXPECT_EQ(camera->Home(), S_FALSE);
    ASSERT_EQ(viewer.load(cube()).hr, S_OK);
    const auto home = viewer.render(W, H);
    EXPECT_EQ(camera->Zoom(0), E_INVALIDARG);
    EXPECT_EQ(camera->Zoom(-1), E_INVALIDARG);
    EXPECT_EQ(camera->Zoom(NAN), E_INVALIDARG);
    EXPECT_EQ(camera->Orbit(INFINITY, 0), E_INVALIDARG);
    EXPECT_EQ(camera->Pan(0, NAN), E_INVALIDARG);
    EXPECT_EQ(viewer.render(W, H), home);
}

}  // namespace

namespace {

// The world's viewpoints to choose from, and a camera kept and given back.
TEST_F(Navigate, TheWorldsViewpointsAreListedAndEachShowsItsSide) {
    std::vector<std::string> names;
    ASSERT_EQ(camera->Viewpoints(&names), S_OK);
    EXPECT_EQ(names, (std::vector<std::string>{"front", "back", "from above"}));
    struct Case {
        int index;
        Colour seen;
    };
    for (const Case c : {Case{1, Colour::blue}, Case{2, Colour::yellow}, Case{0, Colour::red}}) {
        ASSERT_EQ(camera->ToViewpoint(c.index), S_OK);
        EXPECT_EQ(colourOf(centre(viewer.render(W, H))), c.seen) << "viewpoint " << c.index;
    }
    // The first is where the world puts the camera; one past the last moves nothing.
    EXPECT_EQ(viewer.render(W, H), home);
    ASSERT_EQ(camera->ToViewpoint(1), S_OK);
    const auto back = viewer.render(W, H);
    ASSERT_EQ(camera->ToViewpoint(3), S_OK);
    EXPECT_EQ(viewer.render(W, H), back);
    EXPECT_EQ(camera->ToViewpoint(-1), E_INVALIDARG);
}

TEST_F(Navigate, ACameraKeptComesBackAsItWas) {
    WorldCamera own;
    ASSERT_EQ(camera->GetCamera(&own), S_OK);
    EXPECT_FALSE(own.moved);
    EXPECT_NEAR(own.position[2], 10, 1e-4);
    EXPECT_NEAR(own.focalDistance, 10, 1e-3) << "it looks at the cube's centre";

    ASSERT_EQ(camera->Orbit(0.7f, 0.3f), S_OK);
    ASSERT_EQ(camera->Zoom(0.6f), S_OK);
    WorldCamera kept;
    ASSERT_EQ(camera->GetCamera(&kept), S_OK);
    EXPECT_TRUE(kept.moved);
    const auto seen = viewer.render(W, H);
    ASSERT_NE(seen, home);

    // A new world process (the world picked again), the camera given back: the same picture.
    ASSERT_EQ(viewer.load(cube()).hr, S_OK);
    ASSERT_EQ(viewer.render(W, H), home);
    ASSERT_EQ(camera->SetCamera(kept), S_OK);
    EXPECT_EQ(viewer.render(W, H), seen);

    for (WorldCamera bad : {WorldCamera{{0, NAN, 0}}, WorldCamera{{0, 0, 5}, {0, 0, 0, 0}},
                            WorldCamera{{0, 0, 5}, {0, 0, 0, 1}, 0}, WorldCamera{{0, 0, 5}, {0, 0, 0, 1}, 0.8f, -1}})
        EXPECT_EQ(camera->SetCamera(bad), E_INVALIDARG);
    EXPECT_EQ(viewer.render(W, H), seen);
}

TEST(NavigateWithout, AWorldThereAreNoViewpointsNorCamera) {
    Viewer viewer;
    auto camera = query<IWorldNavigate>(viewer.control(), IID_IWorldNavigate);
    std::vector<std::string> names{"kept"};
    WorldCamera where;
    EXPECT_EQ(camera->Viewpoints(&names), S_FALSE);
    EXPECT_EQ(camera->GetCamera(&where), S_FALSE);
    EXPECT_EQ(camera->ToViewpoint(0), S_FALSE);
    EXPECT_EQ(camera->SetCamera(WorldCamera{}), S_FALSE);
    EXPECT_EQ(names, std::vector<std::string>{"kept"});
}

}  // namespace
