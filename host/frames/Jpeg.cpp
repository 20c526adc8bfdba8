/*
 * Compresses RGBA pixels into a JPEG held in memory, through one libjpeg-turbo compressor that the
 * constructor starts, encode() uses again for each picture and the destructor frees.
 */
#include "host/frames/Jpeg.h"

#include "host/core/Limits.h"

#include <turbojpeg.h>

#include <string>

JpegEncoder::JpegEncoder(int quality) : handle_(tjInitCompress()), quality_(quality) {
    if (!handle_) throw JpegError(std::string("can't start the JPEG encoder: ") + tjGetErrorStr2(nullptr));
}

JpegEncoder::~JpegEncoder() { tjDestroy(handle_); }

std::vector<std::uint8_t> JpegEncoder::encode(const std::uint8_t* rgba, int width, int height) {
    if (const std::string wrong = limits::pictureSize(width, height); !wrong.empty()) throw JpegError(wrong);
    // A null buffer makes the library allocate the output itself, so both ways out of here give it
    // back with tjFree.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // 4:2:0 and the fast transform: a stream to look at, not to keep.
    if (tjCompress2(handle_, rgba, width, 0, height, TJPF_RGBA, &out, &size, TJSAMP_420, quality_,
                    TJFLAG_FASTDCT) != 0) {
        // Copied into a string at once, as the text belongs to the library.
        const std::string why = tjGetErrorStr2(handle_);
        tjFree(out);
        throw JpegError("can't encode a JPEG picture: " + why);
    }
    std::vector<std::uint8_t> picture(out, out + size);
    tjFree(out);
    return picture;
}
