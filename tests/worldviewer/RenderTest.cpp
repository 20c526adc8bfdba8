// Pictures of worlds drawn through OSMesa, PNG files, and the initial state record.
#include "Client.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <dirent.h>

using namespace wvtest;

namespace {

// Most thresholds below are fractions of these 160 x 120 = 19200 pixels, so changing the size
// moves them too. Fixed ones, such as "more than 100 pixels differ", don't follow.
constexpr int W = 160, H = 120;

// Channels are int rather than bytes, so the differences taken in near() can go below zero. Alpha
// is left out, and a test that cares about it reads the buffer itself.
struct Pixel {
    int r, g, b;
};
// Rows lie one after another without padding, four bytes a pixel: at(rgba, 80, 60) reads from byte
// (60 * 160 + 80) * 4 = 38720. A picture of another width needs that width passed, and x and y
// must lie inside the picture.
Pixel at(const std::vector<std::uint8_t>& rgba, int x, int y, int width = W) {
    const std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2]};
}
// Each channel may be off by the tolerance on its own. This absorbs rounding: a colour of 0.1 is
// 25.5 in bytes, which may be drawn as 25 or as 26.
bool near(Pixel a, Pixel b, int tolerance = 3) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}
// Counts the pixels whose red, green or blue is further from the colour than near() allows. Alpha
// is ignored, and an empty buffer counts 0.
int countUnlike(const std::vector<std::uint8_t>& rgba, Pixel colour) {
    int n = 0;
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
        if (!near({rgba[i], rgba[i + 1], rgba[i + 2]}, colour)) ++n;
    return n;
}
// Compares pixel by pixel up to the end of the shorter buffer, so a difference in size is not
// counted. Differences of up to 3 in a channel don't count either; tests that need identical bytes
// compare the vectors.
int countDifferent(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    int n = 0;
    for (std::size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 4)
        if (!near({a[i], a[i + 1], a[i + 2]}, {b[i], b[i + 1], b[i + 2]})) ++n;
    return n;
}
// The brightest red tells whether a light falls on the object, wherever it stands in the picture.
// Index 0 and every fourth byte after it are red; an empty buffer gives 0.
int maxRed(const std::vector<std::uint8_t>& rgba) {
    int best = 0;
    for (std::size_t i = 0; i < rgba.size(); i += 4) best = std::max(best, int{rgba[i]});
    return best;
}
// Turns colours given as 0..1 into bytes, rounded to the nearest: 0.25 becomes 64, 0.5 becomes 128
// and 0.75 becomes 191.
Pixel byte(float r, float g, float b) {
    auto c = [](float v) { return static_cast<int>(std::lround(v * 255)); };
    return {c(r), c(g), c(b)};
}

// mkdtemp writes the name it chose over the six X's in place, so the string must be writable. A
// failure marks the test as failed but still returns the pattern. Removing the folder is left to
// the caller.
std::string temporaryFolder() {
    std::string pattern = ::testing::TempDir() + "wvtest-XXXXXX";
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp";
    return pattern;
}
// Names come in the order readdir gives them, which is not sorted. A folder that can't be opened
// gives an empty list, just as an empty folder does.
std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, ".."))
                names.push_back(entry->d_name);
        closedir(dir);
    }
    return names;
}

TEST(Render, TheFigureStandsOutOfItsBackground) {
    Viewer viewer;
    ASSERT_EQ(viewer.load(world("figure.wrl")).hr, S_OK);
    auto rgba = viewer.render(W, H);
    ASSERT_EQ(rgba.size(), std::size_t{W} * H * 4);
    // In bytes this is 26, 51, 77: far from the torso's red, so near() can tell the two apart.
    const Pixel sky = byte(0.1f, 0.2f, 0.3f);  // the world's Background
    EXPECT_TRUE(near(at(rgba, 0, 0), sky));
    EXPECT_TRUE(near(at(rgba, W - 1, H - 1), sky));
    // The torso, red and lit by the headlight, is in the middle of the picture.
    Pixel torso = at(rgba, W / 2, H / 2);
    EXPECT_GT(torso.r, 150);
    EXPECT_LT(torso.g, 60);
    // The bounds are loose on purpose: over 960 and under 9600 of the 19200 pixels. They catch a
    // missing figure and a camera much too close, but not small changes in how shapes are drawn.
    int figure = countUnlike(rgba, sky);
    EXPECT_GT(figure, W * H / 20);
    EXPECT_LT(figure, W * H / 2);
    // Alpha must be opaque throughout. ASSERT stops at the first wrong pixel instead of reporting
    // thousands of them.
    for (std::size_t i = 3; i < rgba.size(); i += 4) ASSERT_EQ(rgba[i], 255);
}

TEST(Render, TurningJointsChangesThePicture) {
    Viewer viewer;
    ASSERT_EQ(viewer.load(world("figure.wrl")).hr, S_OK);
    const auto before = viewer.render(W, H);
    EXPECT_EQ(countDifferent(before, viewer.render(W, H)), 0);  // a still world draws alike

    // Each picture is compared with the one before it, not with the first: otherwise the arm's
    // turn alone would make the checks for the hip and the hinge pass.
    auto previous = before;
    // A Transform's exposed field, a PROTO's exposed field, a PROTO's eventIn that the
    // PROTO passes on to its body.
    for (const char* node : {"arm", "hip", "hinge"}) {
        auto joint = viewer.typedEventIn<SFRotationEventIn>(node, "set_rotation",
                                                            IID_SFRotationEventIn);
        ASSERT_TRUE(joint) << node;
        // A rotation is an axis and an angle in radians: here 1.2, about 69 degrees, around z.
        joint->setValue(0, 0, 1, 1.2f);
        auto after = viewer.render(W, H);
        EXPECT_GT(countDifferent(previous, after), 100) << node;
        previous = after;
    }
}

TEST(Render, PictureSizesAreChecked) {
    Viewer viewer;
    std::vector<std::uint8_t> rgba;
    // One more than the largest side, 8192. A size that is refused gives E_FAIL, while a null
    // buffer below gives E_POINTER, so callers can tell them apart.
    EXPECT_EQ(viewer.image()->Render(8193, 10, &rgba), E_FAIL);
    EXPECT_EQ(viewer.image()->Render(10, 10, nullptr), E_POINTER);
    // No size: the window's, set by the toolkit.
    ASSERT_EQ(viewer.afx()->SetExtent(33, 17), S_OK);
    // Zero for both sides means "use the extent", here 33 x 17 x 4 = 2244 bytes. The exact size
    // also shows that rows are not padded.
    EXPECT_EQ(viewer.image()->Render(0, 0, &rgba), S_OK);
    EXPECT_EQ(rgba.size(), std::size_t{33} * 17 * 4);
    // Zero has that meaning only when a picture is asked for; as an extent it is an invalid
    // argument.
    EXPECT_EQ(viewer.afx()->SetExtent(0, 5), E_INVALIDARG);
}

TEST(Camera, TheFirstViewpointIsUsed) {
    Viewer viewer;
    ASSERT_EQ(viewer.load(world("away.wrl")).hr, S_OK);
    // With the box out of view the picture must be black all over, so a camera that fell back to
    // showing the whole world would fail here.
    EXPECT_EQ(countUnlike(viewer.render(W, H), byte(0, 0, 0)), 0);  // looks away from the box
}

TEST(Camera, AViewpointLiesInItsParentsCoordinates) {
    Viewer viewer;
    ASSERT_EQ(viewer.load(world("turned.wrl")).hr, S_OK);
    auto rgba = viewer.render(W, H);
    EXPECT_GT(at(rgba, W / 2, H / 2).r, 150);
}

TEST(Camera, WithoutAViewpointTheWholeWorldIsShown) {
    Viewer viewer;
    ASSERT_EQ(viewer.load(world("lit.wrl")).hr, S_OK);
    auto rgba = viewer.render(W, H);
    EXPECT_GT(at(rgba, W / 2, H / 2).r, 150);
    // This and the loop below hold the camera's distance from both sides: too far, and the box
    // covers fewer than 1920 of the 19200 pixels; too near, and it reaches the top or bottom row.
    EXPECT_GT(countUnlike(rgba, byte(0, 0, 0)), W * H / 10);
    // The whole box: nothing touches the picture's edges.
    for (int x = 0; x < W; ++x) {
        EXPECT_TRUE(near(at(rgba, x, 0), byte(0, 0, 0)));
        EXPECT_TRUE(near(at(rgba, x, H - 1), byte(0, 0, 0)));
    }
}

TEST(Headlight, OnUnlessTheWorldOrTheStateRecordTurnsItOff) {
    Viewer lit;
    ASSERT_EQ(lit.load(world("lit.wrl")).hr, S_OK);
    // The gap between 200 here and 80 below is wide, so the test tells light from no light without
    // depending on exact shading.
    EXPECT_GT(maxRed(lit.render(W, H)), 200);

    Viewer dark;  // NavigationInfo { headlight FALSE }
    ASSERT_EQ(dark.load(world("dark.wrl")).hr, S_OK);
    EXPECT_LT(maxRed(dark.render(W, H)), 80);

    // The same world as the lit case, so only the state record can make the difference. The record
    // is given before the world is loaded, and its setting must outlast the load.
    Viewer unlit;
    worldviewer::State state;
    state.headlight = false;
    auto record = worldviewer::encodeState(state);
    ASSERT_EQ(unlit.afx()->InitState(record.data(), record.size()), S_OK);
    ASSERT_EQ(unlit.load(world("lit.wrl")).hr, S_OK);
    EXPECT_LT(maxRed(unlit.render(W, H)), 80);
}

TEST(Png, WrittenWholeAndReadableWithTheSamePixels) {
    Viewer viewer;
    ASSERT_EQ(viewer.load(world("figure.wrl")).hr, S_OK);
    const std::string folder = temporaryFolder();
    const std::string path = folder + "/figure.png";
    std::string error;
    ASSERT_EQ(viewer.image()->WritePng(path.c_str(), W, H, &error), S_OK) << error;
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{"figure.png"});  // no temporary left

    png_image image{};
    // libpng checks this version before it reads anything, so it must be set before the begin
    // call.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
    EXPECT_EQ(image.width, static_cast<png_uint_32>(W));
    EXPECT_EQ(image.height, static_cast<png_uint_32>(H));
    // The format must be chosen between begin and finish: PNG_IMAGE_SIZE depends on it, and with
    // four bytes a pixel it gives 160 x 120 x 4 = 76800 bytes.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> read(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, read.data(), 0, nullptr)) << image.message;
    // Compared byte for byte, without tolerance: PNG loses nothing, and a world that stands still
    // must draw the same picture again.
    EXPECT_EQ(read, viewer.render(W, H));

    // Writing again replaces the file.
    ASSERT_EQ(viewer.image()->WritePng(path.c_str(), 20, 10, &error), S_OK) << error;
    png_image again{};
    again.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&again, path.c_str()));
    EXPECT_EQ(again.width, 20u);
    // Only the header was read here. Finishing a read releases libpng's state, but a read that is
    // begun and not finished must be released by hand.
    png_image_free(&again);
    unlink(path.c_str());
    // rmdir removes only an empty folder, so the file has to go first.
    rmdir(folder.c_str());
}

TEST(Png, AFileThatCantBeWrittenSaysWhy) {
    Viewer viewer;
    // The temporary folder exists but the path below it doesn't, so the write fails already when
    // its temporary file is to be created.
    const std::string folder = temporaryFolder() + "/no/such/folder";
    const std::string path = folder + "/x.png";
    std::string error;
    EXPECT_EQ(viewer.image()->WritePng(path.c_str(), W, H, &error), E_FAIL);
    // The whole message is compared: it names the picture's path, the folder part of that path,
    // the step that failed and the system's reason.
    EXPECT_EQ(error, "Can't write picture '" + path + "': cannot create a temporary file in '" +
                         folder + "': No such file or directory");
    // A null path is reported as E_FAIL, unlike the null buffer of Render, which gives E_POINTER.
    EXPECT_EQ(viewer.image()->WritePng(nullptr, W, H, &error), E_FAIL);
}

// ---------------------------------------------------------------- state record

TEST(StateRecord, ColourAndSizeAreHonoured) {
    Viewer viewer;
    worldviewer::State state;
    state.background[0] = 0.25f;
    state.background[1] = 0.5f;
    state.background[2] = 0.75f;
    state.width = 40;
    state.height = 30;
    auto record = worldviewer::encodeState(state);
    ASSERT_EQ(record.size(), worldviewer::stateRecordSize);
    ASSERT_EQ(viewer.afx()->InitState(record.data(), record.size()), S_OK);
    std::vector<std::uint8_t> rgba;
    // Zero sizes take the record's 40 x 30, just as they take a size set with SetExtent.
    ASSERT_EQ(viewer.image()->Render(0, 0, &rgba), S_OK);
    ASSERT_EQ(rgba.size(), std::size_t{40} * 30 * 4);
    EXPECT_EQ(countUnlike(rgba, byte(0.25f, 0.5f, 0.75f)), 0);  // no world: background only

    // A world without a Background shows the record's colour around the figure.
    ASSERT_EQ(viewer.load(world("lit.wrl")).hr, S_OK);
    ASSERT_EQ(viewer.image()->Render(0, 0, &rgba), S_OK);
    EXPECT_TRUE(near(at(rgba, 0, 0, 40), byte(0.25f, 0.5f, 0.75f)));

    // InitState(nullptr) goes back to the defaults: black, 640 x 480.
    ASSERT_EQ(viewer.afx()->InitState(nullptr, 0), S_OK);
    ASSERT_EQ(viewer.image()->Render(0, 0, &rgba), S_OK);
    EXPECT_EQ(rgba.size(), std::size_t{640} * 480 * 4);
    EXPECT_TRUE(near(at(rgba, 0, 0, 640), byte(0, 0, 0)));
}

TEST(StateRecord, ARecordThatIsNotOursLeavesTheDefaults) {
    Viewer viewer;
    worldviewer::State state;
    state.background[1] = 1.0f;
    auto record = worldviewer::encodeState(state);
    // Only the first byte is spoilt; the rest stays a valid record with a full green background.
    // If any of it were still used, the picture below would be green instead of black.
    record[0] = 'X';
    // S_FALSE counts as success for the SUCCEEDED macro, so a caller must compare with it to learn
    // that the record was not taken.
    EXPECT_EQ(viewer.afx()->InitState(record.data(), record.size()), S_FALSE);
    std::vector<std::uint8_t> rgba;
    ASSERT_EQ(viewer.image()->Render(4, 4, &rgba), S_OK);
    EXPECT_EQ(countUnlike(rgba, byte(0, 0, 0)), 0);
    std::vector<std::uint8_t> zeros(worldviewer::stateRecordSize, 0);
    EXPECT_EQ(viewer.afx()->InitState(zeros.data(), zeros.size()), S_FALSE);
}

// One change made to a record that is otherwise valid, and the reason decodeState must give for
// it.
struct BadRecord {
    const char* what;
    std::size_t offset;  // byte changed, or the size when resized
    int value;           // -1: resize to offset
    const char* reason;
};

class StateRecords : public ::testing::TestWithParam<BadRecord> {};

TEST_P(StateRecords, AreRefusedWithTheirReason) {
    const BadRecord& bad = GetParam();
    // Starting from an encoded default state makes the case's change the only fault, so the reason
    // can't come from another check.
    auto record = worldviewer::encodeState(worldviewer::State{});
    if (bad.value < 0)
        record.resize(bad.offset);
    else
        record[bad.offset] = static_cast<std::uint8_t>(bad.value);
    worldviewer::State state;
    // A mark that differs from the default width of 640: if decodeState filled in part of the
    // state before refusing the record, it would be overwritten.
    state.width = 7;
    std::string reason;
    EXPECT_FALSE(worldviewer::decodeState(record.data(), record.size(), &state, &reason)) << bad.what;
    EXPECT_EQ(reason, bad.reason);
    EXPECT_EQ(state.width, 7);  // untouched
}

// The lengths are one either side of 700. Numbers are stored low byte first, so bytes 11 and 15
// are the top bytes of red and green, which are zero by default. The width 640 is 0x0280; changing
// its second byte, 25, to 0x40 makes it 0x4080 = 16512, above the limit of 8192.
INSTANTIATE_TEST_SUITE_P(
    Cases, StateRecords,
    ::testing::Values(BadRecord{"short", 699, -1, "record is not 700 bytes long"},
                      BadRecord{"long", 701, -1, "record is not 700 bytes long"},
                      BadRecord{"magic", 3, '2', "record does not start with \"WVS1\""},
                      BadRecord{"version", 4, 2, "unknown record version"},
                      // red = 2.0f (0x40000000)
                      BadRecord{"colour", 11, 0x40, "background colour outside 0..1"},
                      // green = 1.7e38 (0x7F000000)
                      BadRecord{"huge", 15, 0x7F, "background colour outside 0..1"},
                      BadRecord{"flags", 20, 3, "unknown flags"},
                      BadRecord{"width", 25, 0x40, "picture size outside 1..8192"}));

TEST(StateRecord, RoundTrip) {
    worldviewer::State state;
    state.background[2] = 0.5f;
    state.headlight = false;
    // 8192 and 1 are the two ends of the allowed range, so this also shows that both limits are
    // accepted.
    state.width = 8192;
    state.height = 1;
    auto record = worldviewer::encodeState(state);
    EXPECT_EQ(std::string(record.begin(), record.begin() + 4), "WVS1");
    // All fields fit in the first 32 bytes; the other 668 of the 700 must be written as zero.
    EXPECT_TRUE(std::all_of(record.begin() + 32, record.end(), [](std::uint8_t b) { return b == 0; }));
    worldviewer::State read;
    ASSERT_TRUE(worldviewer::decodeState(record.data(), record.size(), &read));
    EXPECT_EQ(read.background[2], 0.5f);
    EXPECT_FALSE(read.headlight);
    EXPECT_EQ(read.width, 8192);
    EXPECT_EQ(read.height, 1);
}

}  // namespace

namespace {

// A picture is asked for first and then fetched in one of three ways: TakePicture fills the
// caller's buffer, ViewPicture points at the pixels in place, and LendPicture leaves them to a
// reader until they are reclaimed. The Ref returned here may end before such a pointer is used:
// the pixels don't depend on it.
Ref<IWorldPictureAhead> ahead(Viewer& viewer) {
    return query<IWorldPictureAhead>(viewer.control(), IID_IWorldPictureAhead);
}

TEST(PicturesAhead, ManyViewersDrawAtOnceEachPictureAsRenderDrawsIt) {
    std::vector<std::unique_ptr<Viewer>> viewers;
    std::vector<std::vector<std::uint8_t>> expected;
    // A different angle for each viewer makes the three pictures differ, so one delivered to the
    // wrong viewer would be noticed. The last check of the test confirms that they do.
    for (float angle : {0.3f, 0.9f, 1.5f}) {
        viewers.push_back(std::make_unique<Viewer>());
        Viewer& v = *viewers.back();
        ASSERT_EQ(v.load(world("figure.wrl")).hr, S_OK);
        v.typedEventIn<SFRotationEventIn>("arm", "set_rotation", IID_SFRotationEventIn)
            ->setValue(0, 0, 1, angle);
        expected.push_back(v.render(W, H));
    }
    // All the asks go out before the first take, so three pictures are under way at once. Asking
    // and taking in one loop would draw them one after another.
    for (auto& v : viewers) EXPECT_EQ(ahead(*v)->AskPicture(W, H), S_OK);
    for (std::size_t i = 0; i < viewers.size(); ++i) {
        std::vector<std::uint8_t> rgba;
        std::string error;
        EXPECT_EQ(ahead(*viewers[i])->TakePicture(&rgba, &error), S_OK) << error;
        EXPECT_EQ(rgba, expected[i]) << i;
    }
    // In place, without a copy, with a world and without one.
    Viewer empty;
    for (Viewer* v : {viewers[0].get(), &empty}) {
        // Drawn before the ask, because Render uses the viewer's one pending picture itself.
        const std::vector<std::uint8_t> rendered = v->render(W, H);
        const std::uint8_t* pixels = nullptr;
        std::size_t bytes = 0;
        ASSERT_EQ(ahead(*v)->AskPicture(W, H), S_OK);
        ASSERT_EQ(ahead(*v)->ViewPicture(&pixels, &bytes, nullptr), S_OK);
        EXPECT_EQ(std::vector<std::uint8_t>(pixels, pixels + bytes), rendered);
    }
    EXPECT_NE(expected[0], expected[1]);
}

// Render takes a picture band by band while the world process reads the rest back: it
// must be the picture whole, as it lies in the memory both processes map, at sizes whose
// rows the bands don't divide, into a buffer that held another picture before.
TEST(PicturesAhead, APictureTakenBandByBandIsThePictureWhole) {
    Viewer viewer;
    ASSERT_EQ(viewer.load(world("figure.wrl")).hr, S_OK);
    auto arm = viewer.typedEventIn<SFRotationEventIn>("arm", "set_rotation", IID_SFRotationEventIn);
    // 4194304 bytes, more than the largest picture here (333 x 1001 x 4 = 1333332), filled with a
    // pattern. TakePicture must cut the buffer to size and overwrite all that remains.
    std::vector<std::uint8_t> rgba(std::size_t{1} << 22, 0x5a);
    std::string error;
    float angle = 0.2f;
    // Odd sizes, a single row and a single column are the awkward ones for bands. The last size is
    // W x H again, as the check after the loop needs a picture large enough to hold over 1000
    // pixels of figure.
    for (auto [width, height] : {std::pair{W, H}, {37, 23}, {5, 1}, {1, 17}, {333, 1001}, {W, H}}) {
        // The arm moves on at each pass, from 0.6 to 2.6 radians, so rows left over from an
        // earlier picture can't pass for new ones.
        arm->setValue(0, 0, 1, angle += 0.4f);
        ASSERT_EQ(ahead(viewer)->AskPicture(width, height), S_OK);
        ASSERT_EQ(ahead(viewer)->TakePicture(&rgba, &error), S_OK) << error;
        const std::uint8_t* pixels = nullptr;
        std::size_t bytes = 0;
        // The same picture is asked for again, with nothing changed in between, to have it whole
        // in place as the reference.
        ASSERT_EQ(ahead(viewer)->AskPicture(width, height), S_OK);
        ASSERT_EQ(ahead(viewer)->ViewPicture(&pixels, &bytes, nullptr), S_OK);
        ASSERT_EQ(bytes, std::size_t(width) * height * 4);
        EXPECT_EQ(rgba, std::vector<std::uint8_t>(pixels, pixels + bytes)) << width << "x" << height;
    }
    EXPECT_GT(countUnlike(rgba, at(rgba, 0, 0)), 1000);  // the figure is in it
}

// A picture lent to readers on other threads (the frame encoders) stays as it was drawn
// until they give it back: the next picture asked for, and the world let go, first call
// reclaim while the loan lives, and not once it has expired. Without a world there is
// nothing to lend.
TEST(PicturesAhead, ALentPictureIsNotDrawnOverUntilItIsGivenBack) {
    Viewer viewer;
    ASSERT_EQ(viewer.load(world("figure.wrl")).hr, S_OK);
    auto arm = viewer.typedEventIn<SFRotationEventIn>("arm", "set_rotation", IID_SFRotationEventIn);
    const std::vector<std::uint8_t> first = viewer.render(W, H);
    // Asks for a picture, lends it and returns a copy of its pixels as they are at that moment.
    // The callback counts its calls and copies the pixels once more when they are reclaimed, so
    // the two copies can be compared.
    auto lend = [&](std::shared_ptr<const void> loan, int* reclaimed, std::vector<std::uint8_t>* seen) {
        // Held by a shared pointer because the callback runs after this lambda has returned and
        // needs the address then. It must not use bytes or error, which are gone by that time.
        auto pixels = std::make_shared<const std::uint8_t*>(nullptr);
        std::size_t bytes = 0;
        std::string error;
        EXPECT_EQ(ahead(viewer)->AskPicture(W, H), S_OK);
        EXPECT_EQ(ahead(viewer)->LendPicture(pixels.get(), &bytes, loan,
                                             [=] {
                                                 ++*reclaimed;
                                                 seen->assign(*pixels, *pixels + W * H * 4);  // as it was lent
                                             },
                                             &error),
                  S_OK)
            << error;
        EXPECT_EQ(bytes, std::size_t(W) * H * 4);
        return std::vector<std::uint8_t>(*pixels, *pixels + bytes);
    };
    // Only the lifetime of this object matters, not its value: the loan lives as long as someone
    // holds a shared pointer to it. The test holds this one to its end.
    auto loan = std::make_shared<const bool>(true);
    int reclaimed = 0;
    std::vector<std::uint8_t> seen;
    EXPECT_EQ(lend(loan, &reclaimed, &seen), first);
    arm->setValue(0, 0, 1, 1.3f);
    const std::vector<std::uint8_t> moved = viewer.render(W, H);  // asks again: given back first
    EXPECT_EQ(reclaimed, 1);
    EXPECT_EQ(seen, first);
    EXPECT_NE(moved, first);

    // An expired loan is not reclaimed; a live one is when the world goes.
    int later = 0;
    // The only owner is a temporary that ends with this statement, so the loan has expired before
    // the next picture is asked for. LendPicture must therefore not keep it alive itself.
    EXPECT_EQ(lend(std::make_shared<const bool>(true), &later, &seen), moved);
    EXPECT_EQ(viewer.render(W, H), moved);
    EXPECT_EQ(later, 0);
    EXPECT_EQ(lend(loan, &later, &seen), moved);
    // Emptied so that the comparison below can succeed only if the callback has filled it again.
    seen.clear();
    EXPECT_EQ(ahead(viewer)->AskPicture(W, H), S_OK);  // a picture asked for and never taken
    EXPECT_EQ(later, 1);
    EXPECT_EQ(seen, moved);
    std::vector<std::uint8_t> rgba;
    std::string error;
    // Fetches the picture asked for above, which was drawn only after the loan was given back.
    ASSERT_EQ(ahead(viewer)->TakePicture(&rgba, &error), S_OK) << error;
    EXPECT_EQ(lend(loan, &later, &seen), moved);
    { const auto held = std::move(arm); }  // the field's object keeps the world too
    EXPECT_EQ(viewer.afx()->Close(), S_OK);  // its world let go
    // One call for the loan ended by AskPicture and one for the loan ended by Close; the expired
    // one added none.
    EXPECT_EQ(later, 2);

    Viewer empty;
    const std::uint8_t* pixels = nullptr;
    std::size_t bytes = 0;
    ASSERT_EQ(ahead(empty)->AskPicture(W, H), S_OK);
    // S_FALSE leaves the picture pending, so the caller can still fetch it with TakePicture, as
    // the next line does. The callback is empty as there is nothing to reclaim.
    EXPECT_EQ(ahead(empty)->LendPicture(&pixels, &bytes, loan, [] {}, nullptr), S_FALSE);
    EXPECT_EQ(ahead(empty)->TakePicture(&rgba, &error), S_OK) << error;  // the background, taken
}

TEST(PicturesAhead, APictureShowsTheValuesSentBeforeItsAskAndSurvivesAQuestionMeanwhile) {
    Viewer viewer;
    ASSERT_EQ(viewer.load(world("figure.wrl")).hr, S_OK);
    auto arm = viewer.typedEventIn<SFRotationEventIn>("arm", "set_rotation", IID_SFRotationEventIn);
    // The reference, drawn before the arm moves: the picture asked for next must match it exactly
    // although the new angle arrives before it is taken.
    const std::vector<std::uint8_t> still = viewer.render(W, H);
    ASSERT_EQ(ahead(viewer)->AskPicture(W, H), S_OK);
    arm->setValue(0, 0, 1, 1.2f);  // after the ask: in the next picture only
    EXPECT_EQ(viewer.node("arm").hr, S_OK);  // a question while the picture is drawn
    std::vector<std::uint8_t> rgba;
    std::string error;
    ASSERT_EQ(ahead(viewer)->TakePicture(&rgba, &error), S_OK) << error;
    EXPECT_EQ(rgba, still);
    EXPECT_NE(viewer.render(W, H), still);
    // Nothing asked: nothing to take. Asked twice: the first one goes.
    EXPECT_EQ(ahead(viewer)->TakePicture(&rgba, &error), E_FAIL);
    ASSERT_EQ(ahead(viewer)->AskPicture(W, H), S_OK);
    // Asks don't queue up. The half size tells which one survived: 80 x 60 x 4 = 19200 bytes,
    // against 76800 for the first.
    ASSERT_EQ(ahead(viewer)->AskPicture(W / 2, H / 2), S_OK);
    ASSERT_EQ(ahead(viewer)->TakePicture(&rgba, &error), S_OK) << error;
    EXPECT_EQ(rgba.size(), std::size_t{W / 2} * (H / 2) * 4);
}

}  // namespace
