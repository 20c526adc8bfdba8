// What the world-process tests share: the hostile worlds (small ones in
// tests/fixtures/hostile, big ones made by make-hostile-worlds.py once per test program)
// and a look at the pictures the program writes.
#pragma once

#include "live/LiveChild.h"
#include "support/Support.h"

#include <png.h>
#include <sys/file.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace hostile {

inline std::string repoWorld(const std::string& name) {
    return std::string(MARIONETTE_SOURCE_DIR) + "/tests/fixtures/hostile/" + name;
}

// The folder of the made worlds: made once for the build (about 55 MB), beside its
// programs, under a lock, since every test case runs as a process of its own.
inline const std::string& madeFolder() {
    static const std::string folder = []() -> std::string {
        const std::string path =
            std::filesystem::weakly_canonical(MARIONETTE_BINDIR "/..").string() + "/hostile-worlds";
        const int lock = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (lock < 0 || flock(lock, LOCK_EX) != 0) return std::string();
        std::string made = path;
        // Named for what the script makes: a folder made by an older script is made again.
        const std::string ready = path + "/ready-gzip-inlines";
        if (!std::filesystem::exists(ready)) {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
            const std::string command = "python3 " MARIONETTE_SOURCE_DIR
                                        "/tests/worldprocess/make-hostile-worlds.py " + path + " 600";
            if (std::system(command.c_str()) == 0)
                live::writeFile(ready, "");
            else
                made.clear();
        }
        flock(lock, LOCK_UN);
        close(lock);
        return made;
    }();
    return folder;
}
inline std::string madeWorld(const std::string& name) { return madeFolder() + "/" + name; }

// The pixels of a PNG file in a format of libpng's simplified reader (PNG_FORMAT_RGBA,
// PNG_FORMAT_RGB); empty when it can't be read.
inline std::vector<png_byte> pixelsOf(const std::string& path, png_uint_32 format) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = format;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    return pixels;
}

// Pixels of a PNG file unlike its top left one; -1 when it can't be read.
inline long pixelsUnlikeTheCorner(const std::string& path) {
    const std::vector<png_byte> pixels = pixelsOf(path, PNG_FORMAT_RGBA);
    if (pixels.empty()) return -1;
    long unlike = 0;
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4)
        unlike += pixels[i] != pixels[0] || pixels[i + 1] != pixels[1] || pixels[i + 2] != pixels[2];
    return unlike;
}

// Built with a sanitizer, a world process has no memory limit (the sanitizer's own
// bookkeeping would exceed any): worlds that only eat memory are not tried there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool memoryLimited = false;
constexpr bool sanitized = true;
#else
constexpr bool memoryLimited = true;
constexpr bool sanitized = false;
#endif

// Under valgrind (memcheck runs every test and the programs they start under it) a
// world process has no system call filter: valgrind can't run one.
inline bool underValgrind() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload && std::string(preload).find("vgpreload") != std::string::npos;
}

}  // namespace hostile
