// The engine's image files (ImageTexture, Background urls): the engine has no decoder of
// its own and asks the readers registered with it, so PNG and JPEG are read here, with
// libpng and libjpeg-turbo. The file comes through the process's openers like any other,
// and nothing in it is believed: its size, its dimensions and its bytes are checked
// before anything is made for them.
#include "platform/worldprocess/Scene.h"

#include <Inventor/SbImage.h>
#include <Inventor/SbString.h>
#include <Inventor/errors/SoDebugError.h>
#include <png.h>
#include <turbojpeg.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace worldviewer::detail {

namespace {

// The engine keeps an image's sides in shorts; 8192 a side and 2^24 pixels (64 MB at
// four bytes) is far above any texture a figure carries and far below the memory limit.
constexpr int maxSide = 8192;
constexpr long long maxPixels = 1LL << 24;

bool sizeFits(long long width, long long height, std::string* why) {
    if (width <= 0 || height <= 0 || width > maxSide || height > maxSide ||
        width * height > maxPixels) {
        *why = "its size " + std::to_string(width) + " x " + std::to_string(height) +
               " is outside 1 to " + std::to_string(maxSide) + " a side and " +
               std::to_string(maxPixels) + " pixels";
        return false;
    }
    return true;
}

bool readBytes(const std::string& path, std::vector<unsigned char>* bytes, std::string* why) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) {
        *why = std::strerror(errno);
        return false;
    }
    unsigned char block[65536];
    for (;;) {
        std::size_t got = std::fread(block, 1, sizeof block, file.get());
        if (bytes->size() + got > fileLimit) {
            *why = "it is larger than " + std::to_string(fileLimit) + " bytes";
            return false;
        }
        bytes->insert(bytes->end(), block, block + got);
        if (got < sizeof block) break;
    }
    if (std::ferror(file.get())) {
        *why = std::strerror(errno);
        return false;
    }
    return true;
}

bool readPng(const std::vector<unsigned char>& bytes, DecodedImage* image, std::string* why) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    // The simplified interface keeps libpng's long jumps to itself.
    auto failed = [&] {
        *why = std::string("not a PNG image libpng can read: ") + png.message;
        png_image_free(&png);
        return false;
    };
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return failed();
    if (!sizeFits(png.width, png.height, why)) {
        png_image_free(&png);
        return false;
    }
    const bool colour = (png.format & PNG_FORMAT_FLAG_COLOR) != 0;
    const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    png.format = colour ? (alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB)
                        : (alpha ? PNG_FORMAT_GA : PNG_FORMAT_GRAY);
    image->width = static_cast<int>(png.width);
    image->height = static_cast<int>(png.height);
    image->components = (colour ? 3 : 1) + (alpha ? 1 : 0);
    const std::size_t stride = static_cast<std::size_t>(image->width) * image->components;
    image->bytes.assign(stride * image->height, 0);
    // A negative stride puts the bottom row first, as the engine keeps images.
    if (!png_image_finish_read(&png, nullptr, image->bytes.data(),
                               -static_cast<png_int_32>(stride), nullptr))
        return failed();
    return true;
}

bool readJpeg(const std::vector<unsigned char>& bytes, DecodedImage* image, std::string* why) {
    std::unique_ptr<void, int (*)(tjhandle)> jpeg(tjInitDecompress(), tjDestroy);
    if (!jpeg) {
        *why = std::string("the JPEG decoder did not start: ") + tjGetErrorStr2(nullptr);
        return false;
    }
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    // A warning (data cut short, say) still gives the header; the missing rows come grey.
    if (tjDecompressHeader3(jpeg.get(), bytes.data(), static_cast<unsigned long>(bytes.size()),
                            &width, &height, &subsampling, &colourspace) != 0 &&
        (tjGetErrorCode(jpeg.get()) == TJERR_FATAL || width <= 0 || height <= 0)) {
        *why = std::string("not a JPEG image libjpeg can read: ") + tjGetErrorStr2(jpeg.get());
        return false;
    }
    if (!sizeFits(width, height, why)) return false;
    const bool grey = colourspace == TJCS_GRAY;
    image->width = width;
    image->height = height;
    image->components = grey ? 1 : 3;
    image->bytes.assign(static_cast<std::size_t>(width) * height * image->components, 0);
    if (tjDecompress2(jpeg.get(), bytes.data(), static_cast<unsigned long>(bytes.size()),
                      image->bytes.data(), width, 0, height, grey ? TJPF_GRAY : TJPF_RGB,
                      TJFLAG_BOTTOMUP) != 0 &&
        tjGetErrorCode(jpeg.get()) == TJERR_FATAL) {
        *why = std::string("the JPEG data is damaged: ") + tjGetErrorStr2(jpeg.get());
        return false;
    }
    return true;
}

SbBool readForEngine(const SbString& path, SbImage* target, void*) {
    DecodedImage image;
    std::string why;
    if (!readImageFile(path.getString(), &image, &why)) {
        SoDebugError::postWarning("readImageFile", "image '%s' not read: %s", path.getString(),
                                  why.c_str());
        return FALSE;
    }
    target->setValue(SbVec2s(static_cast<short>(image.width), static_cast<short>(image.height)),
                     image.components, image.bytes.data());
    return TRUE;
}

}  // namespace

bool readImageFile(const std::string& path, DecodedImage* image, std::string* why) {
    std::vector<unsigned char> bytes;
    *image = DecodedImage{};
    if (!readBytes(path, &bytes, why)) return false;
    static const unsigned char pngMagic[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    bool read = false;
    if (bytes.size() >= sizeof pngMagic && std::memcmp(bytes.data(), pngMagic, sizeof pngMagic) == 0)
        read = readPng(bytes, image, why);
    else if (bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff)
        read = readJpeg(bytes, image, why);
    else
        *why = "it is neither a PNG nor a JPEG image";
    if (!read) *image = DecodedImage{};
    return read;
}

void addImageReaders() { SbImage::addReadImageCB(readForEngine, nullptr); }

}  // namespace worldviewer::detail
