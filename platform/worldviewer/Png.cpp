// PNG files of the pictures that a world process draws: written here, in the host, since
// the world process writes no file.
//
// Frames are encoded many times a second, so the encoder was chosen by measurement
// (bench/bench_png.cpp, docs/benchmarks.md): libdeflate at its fastest level on the rows
// unfiltered took half the CPU time of libpng's fastest zlib level with the SUB filter,
// and made smaller files of the robot. libpng can't hand its compression to libdeflate,
// so the few chunks of the file are framed here: the signature, IHDR (8-bit RGBA, no
// interlace), the zlib stream in IDAT chunks of at most 1 MiB, and IEND, each with its
// CRC, as every PNG reader reads them (tests/worldviewer/PngTest.cpp reads them back with
// libpng).
#include "platform/worldviewer/Png.h"
#include "platform/worldviewer/WorldViewer.h"

#include "platform/files/WholeFile.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

namespace worldviewer::detail {

namespace {

constexpr std::size_t idatBytes = 1 << 20;

void put32(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value >> 24);
    at[1] = static_cast<std::uint8_t>(value >> 16);
    at[2] = static_cast<std::uint8_t>(value >> 8);
    at[3] = static_cast<std::uint8_t>(value);
}

// A chunk of type with size bytes of data, put at `at` (room for 12 + size bytes): its
// length, type, data and the CRC of type and data.
std::size_t putChunk(std::uint8_t* at, const char* type, const std::uint8_t* data, std::size_t size) {
    put32(at, static_cast<std::uint32_t>(size));
    std::memcpy(at + 4, type, 4);
    if (size) std::memmove(at + 8, data, size);
    put32(at + 8 + size, libdeflate_crc32(0, at + 4, size + 4));
    return 12 + size;
}

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// Room for the rows and the zlib stream, kept by each thread that encodes (the frame
// pool's workers) for the next frame: allocated anew, each frame's 2.5 MB at 640 x 480
// were as many page faults as the compression's own work. Larger pictures get room of
// their own, given back at once.
constexpr std::size_t keptRoom = std::size_t(8) << 20;

const char* encodePngInto(std::vector<std::uint8_t>* out, const std::uint8_t* rgba, int width,
                          int height) {
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    if (height > 0 && row > (std::size_t(1) << 31) / static_cast<std::size_t>(height))
        return "picture too large for a PNG file";
    // One compressor a thread, as the room.
    thread_local std::unique_ptr<libdeflate_compressor, CompressorFree> compressor(libdeflate_alloc_compressor(1));
    if (!compressor) return "out of memory for the PNG encoder";
    const std::size_t rowsSize = (row + 1) * static_cast<std::size_t>(height);
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor.get(), rowsSize);
    thread_local std::vector<std::uint8_t> kept;
    std::vector<std::uint8_t> own;
    std::vector<std::uint8_t>& room = rowsSize + bound <= keptRoom ? kept : own;
    room.resize(rowsSize + bound);
    // Each row behind its filter byte (0: none), as the zlib stream carries them.
    std::uint8_t* rows = room.data();
    for (int y = 0; y < height; ++y) {
        std::uint8_t* to = rows + static_cast<std::size_t>(y) * (row + 1);
        to[0] = 0;
        std::memcpy(to + 1, rgba + static_cast<std::size_t>(y) * row, row);
    }
    std::uint8_t* zlib = rows + rowsSize;
    const std::size_t zlibSize = libdeflate_zlib_compress(compressor.get(), rows, rowsSize, zlib, bound);
    if (zlibSize == 0) return "the PNG encoder failed";

    const std::size_t idats = (zlibSize + idatBytes - 1) / idatBytes;
    out->resize(8 + (12 + 13) + idats * 12 + zlibSize + 12);
    std::uint8_t* at = out->data();
    static const std::uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    std::memcpy(at, signature, 8);
    at += 8;
    std::uint8_t header[13] = {};
    put32(header, static_cast<std::uint32_t>(width));
    put32(header + 4, static_cast<std::uint32_t>(height));
    header[8] = 8;  // bits a sample
    header[9] = 6;  // RGBA; compression, filter method and interlace 0
    at += putChunk(at, "IHDR", header, sizeof header);
    for (std::size_t done = 0; done < zlibSize; done += idatBytes)
        at += putChunk(at, "IDAT", zlib + done, std::min(idatBytes, zlibSize - done));
    at += putChunk(at, "IEND", nullptr, 0);
    out->resize(static_cast<std::size_t>(at - out->data()));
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
