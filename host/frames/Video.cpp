/*
 * Passes a video's calls on to an encoder module, a shared library loaded at run time.
 * videoModule() loads it on first use and hands out its table of functions; the writer keeps the
 * module's pointer for its video and gives it back with each call. What the module reports as
 * failed becomes a VideoError, except in the destructor.
 */
#include "host/frames/Video.h"

#include "host/video/VideoModule.h"

#include <dlfcn.h>

namespace {

// The module, loaded once for the process and kept (its libraries start threads and
// keep state to the end); throws VideoError when it can't be.
const VideoModuleEntries& videoModule() {
    static const VideoModuleEntries* const entries = []() -> const VideoModuleEntries* {
        const std::string path = VideoWriter::modulePath();
        // RTLD_NOW resolves the functions at loading, so a missing one fails here and not in the
        // middle of a video.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!handle) {
            const char* why = dlerror();
            throw VideoError("can't load the video encoder '" + path + "': " + (why ? why : "unknown error"));
        }
        auto find = reinterpret_cast<VideoModuleFunction>(dlsym(handle, MARIONETTE_VIDEO_ENTRY));
        const VideoModuleEntries* found = find ? find() : nullptr;
        // The version is checked before any other entry is used.
        if (!found || found->version != 1)
            throw VideoError("the video encoder '" + path + "' is not this program's");
        return found;
    }();  // a throw leaves it unset: the next video tries again
    return *entries;
}

}  // namespace

std::string VideoWriter::modulePath() {
    Dl_info info{};
    std::string dir;
    // Asks the loader which file holds this very function. The slash is kept: "/a/b/host" gives
    // "/a/b/". Without a slash the bare name is left, which dlopen looks up on its search path.
    if (dladdr(reinterpret_cast<void*>(&VideoWriter::modulePath), &info) && info.dli_fname) {
        dir = info.dli_fname;
        const std::size_t slash = dir.find_last_of('/');
        dir = slash == std::string::npos ? std::string() : dir.substr(0, slash + 1);
    }
    return dir + "libmarionette-video.so";
}

VideoWriter::VideoWriter(const std::string& path, int width, int height, double fps)
    : path_(path), width_(width), height_(height) {
    std::string error;
    video_ = videoModule().open(path.c_str(), width, height, fps, &error);
    if (!video_) throw VideoError(error);
}

// Runs only for a writer whose constructor succeeded, so the module is loaded and video_ is not
// null.
VideoWriter::~VideoWriter() { videoModule().free(video_); }

void VideoWriter::write(const std::uint8_t* rgba, int stride, std::int64_t frame) {
    std::string error;
    if (!videoModule().write(video_, rgba, stride, frame, &error)) throw VideoError(error);
    // Reached only when the module took the picture, so failed ones are not counted.
    ++written_;
}

void VideoWriter::close() {
    std::string error;
    if (!videoModule().close(video_, &error)) throw VideoError(error);
}
