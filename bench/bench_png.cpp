// The host's share of a frame: a 640 x 480 picture of the example robot (drawn once by
// bare Coin3D + OSMesa, bench/BareCoin.h) encoded as PNG in each way on the table, by
// measurement. Each variant's counters: the file's size and whether libpng's own reader
// (a reader not ours) gives the same pixels back.
//
//   BM_Png/0   libpng, zlib level 1, the SUB filter (the host's encoder before)
//   BM_Png/1   libpng, zlib level 1, no filter
//   BM_Png/2   libpng, zlib level 1 run-length only (Z_RLE), the SUB filter
//   BM_Png/3   libpng, zlib level 1 run-length only, the UP filter
//   BM_Png/4   libpng, Huffman only, the SUB filter
//   BM_Png/5   libspng, its fastest level, the SUB filter
//   BM_Png/6   libspng, run-length only, the UP filter
//   BM_Png/7   libdeflate level 1 on rows under the SUB filter, chunks framed here
//   BM_Png/8   libdeflate level 1, no filter
//   BM_Png/9   libdeflate level 1, the UP filter
//   BM_Png/10  the host's encoder (worldviewer::encodePng), whatever it is now
//   BM_Png/11  libdeflate level 1, no filter, the compressor kept from frame to frame
//   BM_Png/12  the same with the UP filter
//   BM_Png/13  the same without alpha (RGB; the frames' alpha is opaque)
#include "BareCoin.h"
#include "WorldCamera.h"
#include "platform/worldviewer/WorldViewer.h"

#include <benchmark/benchmark.h>
#include <png.h>
#include <libdeflate.h>
#include <spng.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string robotPath() {
    std::string here = __FILE__;
    return here.substr(0, here.find_last_of('/')) + "/../examples/robot/robot.wrl";
}

constexpr int width = 640, height = 480;

const std::vector<std::uint8_t>& frame() {
    static const std::vector<std::uint8_t> pixels = [] {
        bare::Picture picture(robotPath(), width, height, bare::worldCamera(robotPath(), width, height));
        return picture.draw();
    }();
    return pixels;
}

void append(png_structp png, png_bytep data, png_size_t size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}
void flushNothing(png_structp) {}

bool withLibpng(const std::uint8_t* rgba, std::vector<std::uint8_t>* out, int level, int strategy, int filter) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, append, flushNothing);
    png_set_compression_level(png, level);
    png_set_compression_strategy(png, strategy);
    png_set_filter(png, 0, filter);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) png_write_row(png, const_cast<std::uint8_t*>(rgba) + y * width * 4);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool withSpng(const std::uint8_t* rgba, std::vector<std::uint8_t>* out, int level, int strategy, int filter) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if (!ctx) return false;
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, level);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_STRATEGY, strategy);
    spng_set_option(ctx, SPNG_FILTER_CHOICE, filter);
    spng_ihdr ihdr{};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(ctx, &ihdr);
    int rc = spng_encode_image(ctx, rgba, static_cast<std::size_t>(width) * height * 4, SPNG_FMT_PNG,
                               SPNG_ENCODE_FINALIZE);
    std::size_t size = 0;
    void* bytes = rc == 0 ? spng_get_png_buffer(ctx, &size, &rc) : nullptr;
    if (bytes) out->assign(static_cast<std::uint8_t*>(bytes), static_cast<std::uint8_t*>(bytes) + size);
    std::free(bytes);
    spng_ctx_free(ctx);
    return bytes != nullptr;
}

void put32(std::vector<std::uint8_t>* out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<std::uint8_t>(v >> shift));
}
void chunk(std::vector<std::uint8_t>* out, const char* type, const std::uint8_t* data, std::size_t size) {
    put32(out, static_cast<std::uint32_t>(size));
    const std::size_t at = out->size();
    out->insert(out->end(), type, type + 4);
    out->insert(out->end(), data, data + size);
    put32(out, static_cast<std::uint32_t>(crc32(0, out->data() + at, static_cast<uInt>(size + 4))));
}

// filter: 0 none, 1 sub, 2 up; keep: the compressor kept from call to call.
bool withLibdeflate(const std::uint8_t* rgba, std::vector<std::uint8_t>* out, int level, int filter, bool keep = false, int channels = 4) {
    const std::size_t row = static_cast<std::size_t>(width) * channels;
    static thread_local std::vector<std::uint8_t> filtered;
    filtered.resize((row + 1) * height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* to = filtered.data() + y * (row + 1);
        const std::uint8_t* from = rgba + y * static_cast<std::size_t>(width) * 4;
        to[0] = static_cast<std::uint8_t>(y == 0 && filter == 2 ? 0 : filter);
        ++to;
        if (channels == 3) {
            for (int x = 0; x < width; ++x) {
                to[3 * x] = from[4 * x];
                to[3 * x + 1] = from[4 * x + 1];
                to[3 * x + 2] = from[4 * x + 2];
            }
        } else if (filter == 1) {
            for (std::size_t x = 0; x < 4; ++x) to[x] = from[x];
            for (std::size_t x = 4; x < row; ++x) to[x] = static_cast<std::uint8_t>(from[x] - from[x - 4]);
        } else if (filter == 2 && y > 0) {
            const std::uint8_t* above = from - row;
            for (std::size_t x = 0; x < row; ++x) to[x] = static_cast<std::uint8_t>(from[x] - above[x]);
        } else {
            std::memcpy(to, from, row);
        }
    }
    static thread_local libdeflate_compressor* kept = nullptr;
    libdeflate_compressor* c = keep ? (kept ? kept : (kept = libdeflate_alloc_compressor(level))) : libdeflate_alloc_compressor(level);
    static thread_local std::vector<std::uint8_t> z;
    z.resize(libdeflate_zlib_compress_bound(c, filtered.size()));
    const std::size_t zsize = libdeflate_zlib_compress(c, filtered.data(), filtered.size(), z.data(), z.size());
    if (!keep) libdeflate_free_compressor(c);
    if (!zsize) return false;
    static const std::uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    out->insert(out->end(), signature, signature + 8);
    std::vector<std::uint8_t> ihdr;
    put32(&ihdr, width);
    put32(&ihdr, height);
    ihdr.insert(ihdr.end(), {8, static_cast<std::uint8_t>(channels == 4 ? 6 : 2), 0, 0, 0});
    chunk(out, "IHDR", ihdr.data(), ihdr.size());
    chunk(out, "IDAT", z.data(), zsize);
    chunk(out, "IEND", nullptr, 0);
    return true;
}

bool encode(int variant, const std::uint8_t* rgba, std::vector<std::uint8_t>* out) {
    out->clear();
    switch (variant) {
    case 0: return withLibpng(rgba, out, 1, Z_DEFAULT_STRATEGY, PNG_FILTER_SUB);
    case 1: return withLibpng(rgba, out, 1, Z_DEFAULT_STRATEGY, PNG_FILTER_NONE);
    case 2: return withLibpng(rgba, out, 1, Z_RLE, PNG_FILTER_SUB);
    case 3: return withLibpng(rgba, out, 1, Z_RLE, PNG_FILTER_UP);
    case 4: return withLibpng(rgba, out, 1, Z_HUFFMAN_ONLY, PNG_FILTER_SUB);
    case 5: return withSpng(rgba, out, 1, Z_DEFAULT_STRATEGY, SPNG_FILTER_CHOICE_SUB);
    case 6: return withSpng(rgba, out, 1, Z_RLE, SPNG_FILTER_CHOICE_UP);
    case 7: return withLibdeflate(rgba, out, 1, 1);
    case 8: return withLibdeflate(rgba, out, 1, 0);
    case 9: return withLibdeflate(rgba, out, 1, 2);
    case 11: return withLibdeflate(rgba, out, 1, 0, true);
    case 12: return withLibdeflate(rgba, out, 1, 2, true);
    case 13: return withLibdeflate(rgba, out, 1, 0, true, 3);
    default: return worldviewer::encodePng(rgba, width, height, out).empty();
    }
}

// libpng's simplified reader gives the same RGBA back.
bool readsBack(const std::vector<std::uint8_t>& file, const std::vector<std::uint8_t>& rgba) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return false;
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> back(PNG_IMAGE_SIZE(image));
    const bool ok = png_image_finish_read(&image, nullptr, back.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok && back == rgba;
}

void BM_Png(benchmark::State& state) {
    const int variant = static_cast<int>(state.range(0));
    const std::vector<std::uint8_t>& rgba = frame();
    std::vector<std::uint8_t> file;
    for (auto _ : state) {
        if (!encode(variant, rgba.data(), &file)) {
            state.SkipWithError("the encoder failed");
            break;
        }
        benchmark::DoNotOptimize(file.data());
    }
    state.counters["kB"] = static_cast<double>(file.size()) / 1000;
    state.counters["reads_back"] = readsBack(file, rgba) ? 1 : 0;
}
BENCHMARK(BM_Png)->DenseRange(0, 13)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
