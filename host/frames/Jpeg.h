// JPEG pictures for the web panel's stream (libjpeg-turbo). A plain class: whoever encodes
// owns one, on whichever thread does the encoding.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

class JpegError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class JpegEncoder {
public:
    explicit JpegEncoder(int quality = 80);  // throws JpegError
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // rgba: width x height pixels of 4 bytes, rows top first. Throws JpegError.
    std::vector<std::uint8_t> encode(const std::uint8_t* rgba, int width, int height);

private:
    void* handle_ = nullptr;
    int quality_;
};
