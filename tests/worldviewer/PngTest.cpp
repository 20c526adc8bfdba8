// The host's PNG files are framed by the host itself (its compression is libdeflate's):
// libpng, a reader not ours, must read every one back to the same pixels.
#include "platform/worldviewer/WorldViewer.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

struct Picture {
    const char* what;
    int width, height;
    bool noise;  // random bytes (they don't compress: the stream spans several IDAT chunks)
};

std::vector<std::uint8_t> pixelsOf(const Picture& p) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(p.width) * p.height * 4);
    std::mt19937 random(7);
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = p.noise ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>((i / 4 % 251) ^ (i % 4 * 60));
    return rgba;
}

// libpng's reader, with its checks of every chunk's CRC and of the zlib stream.
std::vector<std::uint8_t> readWithLibpng(const std::vector<std::uint8_t>& file, int* width, int* height,
                                         std::string* why) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    std::vector<std::uint8_t> rgba;
    if (png_image_begin_read_from_memory(&image, file.data(), file.size())) {
        image.format = PNG_FORMAT_RGBA;
        rgba.resize(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) rgba.clear();
    }
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    if (image.warning_or_error) *why = image.message;
    png_image_free(&image);
    return rgba;
}

TEST(PngTest, EveryPictureReadsBackWithLibpngToTheSamePixels) {
    const Picture pictures[] = {
        {"one pixel", 1, 1, false},
        {"odd sizes", 3, 5, false},
        {"a frame", 640, 480, false},
        {"noise over 1 MiB", 640, 480, true},
        {"a full-HD frame", 1920, 1080, false},
        {"a tall strip", 1, 2000, true},
    };
    for (const Picture& p : pictures) {
        SCOPED_TRACE(p.what);
        const std::vector<std::uint8_t> rgba = pixelsOf(p);
        std::vector<std::uint8_t> file{1, 2, 3};  // reused room: what was there goes
        ASSERT_EQ(worldviewer::encodePng(rgba.data(), p.width, p.height, &file), "");
        int width = 0, height = 0;
        std::string why;
        EXPECT_EQ(readWithLibpng(file, &width, &height, &why), rgba) << why;
        EXPECT_EQ(width, p.width);
        EXPECT_EQ(height, p.height);
        EXPECT_TRUE(why.empty()) << why;
    }
}

TEST(PngTest, APictureWithNoPixelsOrTooLargeIsRefused) {
    const std::uint8_t one[4] = {};
    std::vector<std::uint8_t> file;
    EXPECT_EQ(worldviewer::encodePng(nullptr, 1, 1, &file), "picture has no pixels");
    EXPECT_EQ(worldviewer::encodePng(one, 0, 1, &file), "picture has no pixels");
    // Refused by its size before a byte is read.
    EXPECT_EQ(worldviewer::encodePng(one, 1 << 16, 1 << 14, &file), "picture too large for a PNG file");
}

}  // namespace
