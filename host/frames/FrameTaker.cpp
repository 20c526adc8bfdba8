/*
 * Draws every open viewer once per frame on the calling thread and hands the pictures to a
 * FramePool, whose workers write them as PNG files, as a video, or both. The constructor proves
 * the outputs can be made, take() runs once a frame, and close() must come last, since it finishes
 * the videos and reports the first failure left. Sinks answer errors as text, which the pool keeps
 * until a drain; they become a SessionError there, so a failed write can surface several frames
 * late. Disk space is checked at frame 0 and again after each batch.
 */
#include "host/frames/FrameTaker.h"

#include "host/core/Host.h"
#include "host/core/Say.h"
#include "platform/files/WholeFile.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <ostream>

VideoFrameFile::VideoFrameFile(const std::string& path, int width, int height, double fps)
    : writer_(path, VideoWriter::evenSize(width), VideoWriter::evenSize(height), fps) {}

// Runs on a pool worker, so a VideoError is turned into the text that the pool records as this
// picture's outcome.
std::string VideoFrameFile::consume(const FramePicture& picture, long number) {
    if (picture.width < writer_.width() || picture.height < writer_.height())
        return "a picture of " + std::to_string(picture.width) + " x " + std::to_string(picture.height) +
               " is smaller than the video '" + writer_.path() + "'";
    try {
        // The row stride comes from the picture, not the writer, because the two widths can
        // differ: a row of 641 pixels is 2564 bytes.
        writer_.write(picture.pixels(), picture.width * 4, number);
        return {};
    } catch (const VideoError& e) {
        return e.what();
    }
}

// Call it only once the pool is drained: a worker may otherwise still be inside consume() with the
// same writer.
std::string VideoFrameFile::close() {
    try {
        writer_.close();
        return {};
    } catch (const VideoError& e) {
        return e.what();
    }
}

// A '/' in a module name would be read as a folder, so "a/b" becomes "a_b".
std::string FrameTaker::fileBase(const std::string& module) {
    std::string base = module;
    std::replace(base.begin(), base.end(), '/', '_');
    return base;
}

// With several viewers "take.mp4" becomes "take-robot.mp4", and "take" without an extension
// becomes "take-robot.mp4" too; a lone viewer gets the path exactly as given.
std::string FrameTaker::videoPath(const std::string& file, const std::string& module, bool several) {
    if (!several) return file;
    const std::string extension = std::filesystem::path(file).extension().string();
    const std::string stem = file.substr(0, file.size() - extension.size());
    return stem + "-" + fileBase(module) + (extension.empty() ? ".mp4" : extension);
}

std::string FrameTaker::videoFileProblem(const std::string& file) {
    // Tried for real: a temporary is made beside it and removed.
    wholefile::Pending trial;
    return trial.start(file, wholefile::named);
}

void FrameTaker::sayVideoSize(const FrameOptions& options, std::ostream& err, const std::string& who) {
    const int width = VideoWriter::evenSize(options.width), height = VideoWriter::evenSize(options.height);
    if (options.video.empty() || (width == options.width && height == options.height)) return;
    say(err, who) << "the video is " << width << " x " << height
        << " (H.264 takes even sizes; the frames asked for are " << options.width << " x "
        << options.height << ")" << std::endl;
}

FrameTaker::FrameTaker(HostSession& session, FrameOptions options, std::ostream& err, std::string who)
    : session_(session), options_(std::move(options)), err_(err), who_(std::move(who)), pool_(0, batch) {
    if (const std::string problem = prepareOutputs(options_.framesDir, options_.video); !problem.empty())
        throw SessionError(problem);
    sayVideoSize(options_, err_, who_);
}

std::string FrameTaker::prepareOutputs(const std::string& framesDir, const std::string& video) {
    // Said before anything is rendered.
    if (!video.empty())
        if (const std::string problem = videoFileProblem(video); !problem.empty())
            return "can't write the video '" + video + "': " + problem;
    if (framesDir.empty()) return {};
    std::error_code error;
    std::filesystem::create_directories(framesDir, error);
    // The folder's existence decides, not the error code, which only supplies the reason in the
    // message.
    if (std::filesystem::is_directory(framesDir)) return {};
    return "can't make the frames folder '" + framesDir + "'" + (error ? ": " + error.message() : std::string());
}

// Waits for the workers but neither closes the videos nor reports failures; only close() does
// that.
FrameTaker::~FrameTaker() { pool_.drain(); }

// A rough size: one byte a pixel for PNG, a twentieth for video. At 1920 x 1080, 100 frames come
// to about 207 MB as a sequence and 10 MB as video; without a sequence one PNG is counted, as each
// replaces the last. The cap keeps the conversion to an integer in range.
std::uint64_t RenderDisk::estimate(const FrameOptions& options, std::int64_t frames) {
    const double pixels = static_cast<double>(options.width) * options.height;
    double bytes = 0;
    if (!options.framesDir.empty()) bytes += pixels * (options.sequence ? static_cast<double>(frames) : 1.0);
    if (!options.video.empty()) bytes += pixels * static_cast<double>(frames) / 20;
    return static_cast<std::uint64_t>(std::min(bytes, 1e18));
}

// Answers -1 when the disk can't be queried, leaving size untouched.
std::int64_t RenderDisk::freeBytes(const FrameOptions& options, std::int64_t* size) {
    std::string where = options.framesDir;
    if (where.empty()) where = std::filesystem::path(options.video).parent_path().string();
    // A folder not made yet: the disk of the nearest one there is.
    std::filesystem::path at = std::filesystem::absolute(where.empty() ? "." : where);
    std::error_code error;
    while (!std::filesystem::exists(at, error) && at.has_parent_path() && at != at.parent_path()) at = at.parent_path();
    struct statvfs fs {};
    if (statvfs(at.c_str(), &fs) != 0) return -1;
    if (size) *size = static_cast<std::int64_t>(fs.f_blocks) * static_cast<std::int64_t>(fs.f_frsize);
    return static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
}

// A twentieth of the disk, at most 16 MiB: a 100 MiB disk keeps 5 MiB, and any disk from 320 MiB
// up keeps 16.
std::uint64_t RenderDisk::reserve(std::int64_t size) {
    return std::min<std::uint64_t>(std::uint64_t{16} << 20, static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0)) / 20);
}

std::string RenderDisk::size(std::uint64_t bytes) {
    char text[32];
    const double mib = static_cast<double>(bytes) / (1 << 20);
    if (mib >= 1024) std::snprintf(text, sizeof text, "%.1f GiB", mib / 1024);
    else std::snprintf(text, sizeof text, "%.1f MiB", mib);
    return text;
}

void FrameTaker::checkDisk(std::int64_t frame) {
    std::int64_t size = 0;
    const std::int64_t free = RenderDisk::freeBytes(options_, &size);
    // An unknown amount of free space lets the render go on.
    if (free < 0 || static_cast<std::uint64_t>(free) >= RenderDisk::reserve(size)) return;
    const std::string where = options_.framesDir.empty() ? options_.video : options_.framesDir;
    throw SessionError("the disk of '" + where + "' is nearly full (" + RenderDisk::size(static_cast<std::uint64_t>(free)) +
                       " free): the render stopped before frame " + std::to_string(frame));
}

FrameTaker::Viewer& FrameTaker::viewer(const std::string& module, bool several) {
    auto found = viewers_.find(module);
    if (found != viewers_.end()) return found->second;
    Viewer v;
    if (!options_.framesDir.empty())
        for (int i = 0; i < (options_.sequence ? batch : 1); ++i)
            v.pngLanes.push_back(pool_.addLane(
                std::make_shared<PngFrameFile>(options_.framesDir, fileBase(module), options_.sequence)));
    if (!options_.video.empty()) {
        try {
            v.video = std::make_shared<VideoFrameFile>(videoPath(options_.video, module, several),
                                                       options_.width, options_.height, options_.fps);
        } catch (const VideoError& e) {
            throw SessionError(e.what());
        }
        // One lane keeps the video's frames in order; the viewer shares the sink so that close()
        // can reach it.
        v.videoLane = pool_.addLane(v.video);
    }
    return viewers_.emplace(module, std::move(v)).first->second;
}

// Collecting empties the pool's list, so the first error thrown here discards the other outcomes
// gathered with it.
void FrameTaker::checkOutcomes() {
    for (const FramePool::Outcome& outcome : pool_.collect())
        if (!outcome.error.empty()) throw SessionError(outcome.error);
}

void FrameTaker::take(std::int64_t frame) {
    if (options_.framesDir.empty() && options_.video.empty()) return;
    std::vector<std::string> open;
    for (const std::string& name : session_.network().moduleNames())
        if (session_.windowOf(name)) open.push_back(name);
    // Decided at the first frame that has a window, because a video's name is fixed once its
    // writer is made; a lone first viewer keeps the plain name even if others open later.
    if (!started_ && !open.empty()) {
        started_ = true;
        several_ = open.size() > 1;
    }
    // A lane holds a batch whole: after one, every frame handed over is done first, so
    // none is dropped.
    if (++sinceDrain_ > batch) {
        // The drain comes before the outcomes are read, so that they cover the whole batch, and
        // before the disk check, so that its files are already counted.
        pool_.drain();
        checkOutcomes();
        sinceDrain_ = 1;
        checkDisk(frame);
    }
    if (frame == 0) checkDisk(frame);
    for (const std::string& name : open) {
        // A viewer that opens after the first frame has its name in its video's.
        if (!several_ && !viewers_.empty() && !viewers_.count(name)) several_ = true;
        const bool fresh = !viewers_.count(name);
        Viewer& v = viewer(name, several_);
        if (fresh) v.firstFrame = frame;
        FramePicture picture = pool_.buffer();
        IWorldImage* image = session_.worldImage(name);
        // A missing image takes the same failure path as a failed draw, and the image is released
        // before the throw so its reference isn't leaked.
        const HRESULT hr = image ? image->Render(options_.width, options_.height, &picture.rgba) : E_NOINTERFACE;
        if (image) image->Release();
        if (FAILED(hr)) throw SessionError("the viewer of '" + name + "' could not draw frame " + std::to_string(frame));
        picture.width = options_.width;
        picture.height = options_.height;
        // Frames go round the lanes: with 4 lanes, frame 6 goes to lane 2 of the viewer's list.
        const int png = v.pngLanes.empty() ? -1 : v.pngLanes[static_cast<std::size_t>(frame % v.pngLanes.size())];
        // With both outputs the PNG lane gets a copy, since the video lane takes the picture
        // itself below.
        if (png >= 0 && v.videoLane >= 0) pool_.submit(png, picture, static_cast<long>(frame));
        if (png >= 0 && v.videoLane < 0) pool_.submit(png, std::move(picture), static_cast<long>(frame));
        // Video frames count from the viewer's own first: one that opens at frame 30 sends frame
        // 32 as number 2.
        if (v.videoLane >= 0) pool_.submit(v.videoLane, std::move(picture), static_cast<long>(frame - v.firstFrame));
    }
}

void FrameTaker::close() {
    pool_.drain();
    std::string failed;
    for (const FramePool::Outcome& outcome : pool_.collect())
        if (!outcome.error.empty() && failed.empty()) failed = outcome.error;
    // Every video is closed even after a failure, so one bad output doesn't leave the others
    // unfinished; the earliest problem is the one thrown.
    for (auto& [name, v] : viewers_) {
        if (!v.video) continue;
        const std::string problem = v.video->close();
        if (!problem.empty() && failed.empty()) failed = problem;
    }
    if (!failed.empty()) throw SessionError(failed);
}

// Counts finished pictures per output, so a frame that goes to both PNG and video counts twice: 10
// frames of 2 viewers make 40. The number is settled only after a drain.
std::int64_t FrameTaker::picturesWritten() const {
    std::int64_t written = 0;
    for (const auto& [name, v] : viewers_) {
        for (const int lane : v.pngLanes) written += pool_.counts(lane).done;
        if (v.videoLane >= 0) written += pool_.counts(v.videoLane).done;
    }
    return written;
}
