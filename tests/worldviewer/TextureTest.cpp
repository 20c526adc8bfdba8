// Image files of worlds' textures: decoded by the world's scene code (PNG, JPEG), refused
// with a reason when they are not what they claim, and drawn by the world process.
#include "Client.h"
#include "platform/worldprocess/Scene.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

using namespace wvtest;
namespace scene = worldviewer::detail;

namespace {

// Full path of an image among the fixtures. The decoding tests hand it straight to readImageFile,
// without a viewer; the drawing tests further down load worlds instead.
std::string texture(const std::string& name) {
    return std::string(MARIONETTE_FIXTURES) + "/textures/" + name;
}

// The pixel at column x of row y, counted from the bottom as the engine keeps images.
std::vector<int> pixel(const scene::DecodedImage& image, int x, int y) {
    // In an 8 x 8 image of 3 components, the right end of the top row (x = 7, y = 7) starts at (7
    // * 8 + 7) * 3 = 189, the last 3 of 192 bytes. The result has as many values as the image has
    // components.
    const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * image.components;
    return {image.bytes.begin() + static_cast<std::ptrdiff_t>(at),
            image.bytes.begin() + static_cast<std::ptrdiff_t>(at) + image.components};
}

bool near(const std::vector<int>& got, const std::vector<int>& want, int tolerance) {
    // A different number of channels is never near, whatever the tolerance.
    if (got.size() != want.size()) return false;
    for (std::size_t i = 0; i < got.size(); ++i)
        if (std::abs(got[i] - want[i]) > tolerance) return false;
    return true;
}

struct Decoded {
    const char* file;
    int components;
    // One value for each component, so both lists are as long as components says.
    std::vector<int> top, bottom;
    int tolerance;  // JPEG is lossy
};

class Decoding : public ::testing::TestWithParam<Decoded> {};

TEST_P(Decoding, GivesTheSizeTheChannelsAndTheBottomRowFirst) {
    const Decoded& c = GetParam();
    scene::DecodedImage image;
    std::string why;
    ASSERT_TRUE(scene::readImageFile(texture(c.file), &image, &why)) << why;
    EXPECT_EQ(image.width, 8);
    EXPECT_EQ(image.height, 8);
    // This and the byte count are fatal checks because pixel() computes its offsets from them.
    ASSERT_EQ(image.components, c.components);
    ASSERT_EQ(image.bytes.size(), std::size_t{8} * 8 * c.components);
    // Both ends of a row are read, so a wrong row length shows up as well as swapped rows.
    for (int x : {0, 7}) {
        EXPECT_TRUE(near(pixel(image, x, 7), c.top, c.tolerance)) << "top, column " << x;
        EXPECT_TRUE(near(pixel(image, x, 0), c.bottom, c.tolerance)) << "bottom, column " << x;
    }
}

// The grey files have to stay at one or two channels, and the palette has to be resolved into
// colours. In grey-alpha.png the bottom row keeps its grey of 20 under an alpha of 0, so colours
// are not multiplied by alpha.
INSTANTIATE_TEST_SUITE_P(
    Images, Decoding,
    ::testing::Values(Decoded{"updown.png", 3, {255, 0, 0}, {0, 255, 0}, 0},
                      Decoded{"grey.png", 1, {200}, {50}, 0},
                      Decoded{"alpha.png", 4, {0, 0, 255, 255}, {255, 255, 0, 128}, 0},
                      Decoded{"grey-alpha.png", 2, {100, 255}, {20, 0}, 0},
                      Decoded{"palette.png", 3, {0, 0, 255}, {255, 255, 255}, 0},
                      Decoded{"deep.png", 3, {255, 0, 0}, {0, 0, 255}, 0},
                      Decoded{"updown.jpg", 3, {255, 0, 0}, {0, 255, 0}, 12},
                      Decoded{"grey.jpg", 1, {200}, {50}, 4}),
    [](const auto& info) {
        // googletest accepts only letters, digits and underscores in these names, and they have to
        // be unique. Keeping the extension separates updown_png from updown_jpg.
        std::string name = info.param.file;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(Decoding, RefusesWhatIsNotAnImageItCanReadAndSaysWhy) {
    const struct {
        std::string path;
        // Searched for anywhere in the message, because the text after "can read: " is libpng's
        // own.
        const char* why;
    } cases[] = {
        {texture("huge.png"), "its size 100000 x 100000 is outside 1 to 8192 a side"},
        {texture("cut.png"), "not a PNG image libpng can read: "},
        {texture("text.png"), "it is neither a PNG nor a JPEG image"},
        {texture("missing.png"), "No such file or directory"},
        {std::string(MARIONETTE_FIXTURES) + "/textures", "Is a directory"},
    };
    for (const auto& c : cases) {
        scene::DecodedImage image;
        std::string why;
        EXPECT_FALSE(scene::readImageFile(c.path, &image, &why)) << c.path;
        EXPECT_NE(why.find(c.why), std::string::npos) << c.path << ": " << why;
        // A refused file must leave no half-decoded pixels behind.
        EXPECT_TRUE(image.bytes.empty()) << c.path;
    }
}

TEST(Decoding, AJpegCutShortGivesWhatItHolds) {
    // libjpeg fills what is missing and warns; the image keeps its size.
    scene::DecodedImage image;
    std::string why;
    ASSERT_TRUE(scene::readImageFile(texture("cut.jpg"), &image, &why)) << why;
    EXPECT_EQ(image.width, 8);
    // The full 192 bytes, although the file ends early.
    EXPECT_EQ(image.bytes.size(), std::size_t{8} * 8 * 3);
}

TEST(Decoding, AFileAboveTheFileLimitIsNotRead) {
    // The limit is shared by the whole process, so it is put back before the test ends. Until then
    // only EXPECT is used: a failing ASSERT would return early and leave later tests with a limit
    // of 40 bytes.
    const std::uint64_t before = scene::fileLimit;
    scene::fileLimit = 40;  // updown.png is 80 bytes
    scene::DecodedImage image;
    std::string why;
    EXPECT_FALSE(scene::readImageFile(texture("updown.png"), &image, &why));
    scene::fileLimit = before;
    // The message gives the limit, not the file's size.
    EXPECT_EQ(why, "it is larger than 40 bytes");
}

constexpr int W = 80, H = 60;

// Counts rows by this file's W, so it fits only pictures rendered W wide. Row 0 is the top here,
// while pixel() counts from the bottom.
std::vector<int> drawn(const std::vector<std::uint8_t>& rgba, int x, int y) {
    const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * W + x) * 4];
    return {p[0], p[1], p[2]};
}

TEST(Textures, TheWorldProcessDrawsThemTheRightWayUpInTheFirstPicture) {
    for (const char* file : {"textured.wrl", "textured-jpeg.wrl"}) {
        Viewer viewer;
        ASSERT_EQ(viewer.load(world(file)).hr, S_OK) << file;
        // The first picture after the load has to show the texture already; there is no second
        // try.
        const auto rgba = viewer.render(W, H);
        ASSERT_EQ(rgba.size(), std::size_t{W} * H * 4);
        // Rows are top first: the image's red half above, its green half below.
        const auto top = drawn(rgba, W / 2, H / 8), bottom = drawn(rgba, W / 2, H - H / 8);
        // Rows 7 and 53 of 60, in the middle column. The wide limits leave room for shading and
        // JPEG loss, yet a flipped image fails all four checks.
        EXPECT_GT(top[0], 150) << file;
        EXPECT_LT(top[1], 60) << file;
        EXPECT_GT(bottom[1], 150) << file;
        EXPECT_LT(bottom[0], 60) << file;
    }
}

TEST(Textures, ImagesThatCantBeReadLeaveTheirShapesPlainAndTheWorldLoaded) {
    // A FIFO named as a texture is refused by the world process's openers, not waited on.
    const std::string folder = ::testing::TempDir() + "texture-fifo-XXXXXX";
    std::string made = folder;
    ASSERT_TRUE(mkdtemp(made.data()));
    // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here, so
    // an opener that waited would hang the test.
    ASSERT_EQ(mkfifo((made + "/pipe.png").c_str(), 0600), 0);
    const std::string path = made + "/w.wrl";
    FILE* out = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(out);
    std::fputs("#VRML V2.0 utf8\nShape { appearance Appearance { texture ImageTexture "
               "{ url \"pipe.png\" } } geometry Box {} }\n",
               out);
    // Closing flushes the text to disk, which has to happen before the viewer loads the file.
    std::fclose(out);
    for (const std::string& file : {world("bad-textures.wrl"), path}) {
        Viewer viewer;
        ASSERT_EQ(viewer.load(file).hr, S_OK) << file;
        const auto rgba = viewer.render(W, H);
        ASSERT_EQ(rgba.size(), std::size_t{W} * H * 4) << file;
        // The upper left box (or the one box) in the engine's plain grey.
        const auto box = file == path ? drawn(rgba, W / 2, H / 2) : drawn(rgba, 24, 14);
        // Bright enough not to be the background, and grey because neighbouring channels differ by
        // less than 12 in total: 120, 118, 115 passes with 2 + 3 = 5.
        EXPECT_GT(box[0], 100) << file;
        EXPECT_LT(std::abs(box[0] - box[1]) + std::abs(box[1] - box[2]), 12) << file;
    }
    // The pipe and the world file go first, since rmdir refuses a folder that still has entries.
    unlink((made + "/pipe.png").c_str());
    unlink(path.c_str());
    rmdir(made.c_str());
}

}  // namespace
