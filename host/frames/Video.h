// Videos of a viewer: RGBA pictures, in order, encoded as H.264 in an MP4 file through
// FFmpeg's libraries, which are in the video module (host/video/), loaded with the first
// video a process writes. Used on one thread at a time; it touches pixels and its file only.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// A video that can't be started, written or closed; the text names the file and why.
class VideoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class VideoWriter {
public:
    // The size the codec takes for width x height: each rounded down to even (at least 2).
    static int evenSize(int size) { return size < 2 ? 2 : size & ~1; }

    // Starts path (an MP4 whatever its name) for pictures of width x height (both even),
    // fps a second. Throws VideoError (also when the video module can't be loaded).
    VideoWriter(const std::string& path, int width, int height, double fps);
    ~VideoWriter();  // closes the file if close() was not called (errors are dropped)
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // One picture of at least width x height, RGBA rows top first, `stride` bytes apart
    // (a larger picture gives its top left), shown from frame number `frame` (in 1/fps;
    // each above the last: a gap holds the picture before). Throws VideoError.
    void write(const std::uint8_t* rgba, int stride, std::int64_t frame);
    // Encodes what the codec holds back and finishes the file so that it plays to the
    // end. Throws VideoError; after it (thrown or not) the writer takes no more.
    void close();

    const std::string& path() const { return path_; }
    int width() const { return width_; }
    int height() const { return height_; }
    std::int64_t framesWritten() const { return written_; }

    // The video module's file, beside the library holding this class.
    static std::string modulePath();

private:
    std::string path_;
    int width_, height_;
    std::int64_t written_ = 0;
    void* video_ = nullptr;  // the module's
};
