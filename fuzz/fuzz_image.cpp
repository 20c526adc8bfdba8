// Arbitrary bytes as an image file a world names for a texture: through the world
// process's image reader (PNG and JPEG), checking what it promises. The reader runs here
// as it runs in the world process, on a file within the file limit.
#include "fuzz/Scratch.h"
#include "platform/worldprocess/Scene.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// The world process's limit of fuzz_world; the reader refuses files above it.
std::uint64_t worldviewer::detail::fileLimit = std::uint64_t{16} << 20;

namespace {

std::string imagePath;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "fuzz_image: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    imagePath = fuzzscratch::make("fuzz-image") + "/t";
    std::atexit([] {
        std::remove(imagePath.c_str());
        std::remove(imagePath.substr(0, imagePath.size() - 2).c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FILE* out = std::fopen(imagePath.c_str(), "wb");
    if (!out || (size && std::fwrite(data, 1, size, out) != size) || std::fclose(out) != 0)
        fail("the scratch file can't be written");
    worldviewer::detail::DecodedImage image;
    std::string why;
    if (!worldviewer::detail::readImageFile(imagePath, &image, &why)) {
        // Refused: with a reason, and nothing left behind.
        if (why.empty()) fail("refused without a reason");
        if (image.width || image.height || image.components || !image.bytes.empty())
            fail("a refused image keeps pixels");
        return 0;
    }
    if (!why.empty()) fail("read, with a reason");
    if (image.width < 1 || image.height < 1 || image.width > 8192 || image.height > 8192 ||
        std::int64_t{image.width} * image.height > (std::int64_t{1} << 24))
        fail("a size outside the limits");
    if (image.components < 1 || image.components > 4) fail("components");
    if (image.bytes.size() !=
        static_cast<std::size_t>(image.width) * image.height * image.components)
        fail("the pixels are not width x height x components bytes");
    return 0;
}
