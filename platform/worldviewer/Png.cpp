// PNG files of the pictures that a world process draws: written here, in the host, since
// the world process writes no file.
#include "platform/worldviewer/Png.h"
#include "platform/worldviewer/WorldViewer.h"

#include "platform/files/WholeFile.h"

#include <png.h>

#include <string_view>

namespace worldviewer::detail {

namespace {

void appendPng(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

void flushNothing(png_structp) {}

// libpng reports errors by longjmp: this part holds nothing with a destructor, and the
// bytes go into a vector that the caller owns.
const char* encodePngInto(std::vector<std::uint8_t>* out, const std::uint8_t* rgba, int width,
                          int height) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return "can't start libpng";
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return "can't start libpng";
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return "libpng failed while writing";
    }
    png_set_write_fn(png, out, appendPng, flushNothing);
    // Frames are written many times a second: fast compression and one cheap filter
    // make a frame about four times quicker to write, for a slightly larger file.
    png_set_compression_level(png, 1);
    png_set_filter(png, 0, PNG_FILTER_SUB);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y)
        png_write_row(png, rgba + static_cast<std::size_t>(y) * width * 4);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return nullptr;
}

}  // namespace

bool writePng(const std::string& path, const std::vector<std::uint8_t>& rgba, int width,
              int height, std::string* error) {
    auto fail = [&](const std::string& what) {
        *error = "Can't write picture '" + path + "': " + what;
        return false;
    };
    if (path.empty()) return fail("no file name given");
    if (width < 1 || height < 1 || rgba.size() != static_cast<std::size_t>(width) * height * 4)
        return fail("picture has no pixels");
    std::vector<std::uint8_t> encoded;
    if (const char* problem = encodePngInto(&encoded, rgba.data(), width, height)) return fail(problem);
    const std::string problem = wholefile::write(
        path, std::string_view(reinterpret_cast<const char*>(encoded.data()), encoded.size()));
    if (!problem.empty()) return fail(problem);
    return true;
}

}  // namespace worldviewer::detail

namespace worldviewer {

std::string encodePng(const std::uint8_t* rgba, int width, int height,
                      std::vector<std::uint8_t>* png) {
    if (!rgba || width < 1 || height < 1) return "picture has no pixels";
    png->clear();
    const char* problem = detail::encodePngInto(png, rgba, width, height);
    return problem ? problem : "";
}

}  // namespace worldviewer
