// The pictures of a run's viewers, frame after frame: a PNG file of each viewer into a
// folder (one replaced, or numbered) and a video of each, encoded and written by the
// frame pool's workers. The frame numbered k is what the caller shows at that moment; it
// is k periods of 1/fps into the run.
// Threads: the host thread; encoding and writing run on the frame pool's workers.
#pragma once

#include "host/frames/FramePool.h"
#include "host/frames/Video.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

class HostSession;

// A viewer's video as a lane of the frame pool: each picture is the frame of an H.264
// MP4 file that its number gives (in 1/fps). Pictures larger than the video (an odd
// size rounded down) give their top left.
class VideoFrameFile : public FrameSink {
public:
    // Throws VideoError.
    VideoFrameFile(const std::string& path, int width, int height, double fps);
    std::string consume(const FramePicture& picture, long number) override;
    // Finishes the file, on the host thread once the pool has drained: "" or what failed.
    std::string close();

private:
    VideoWriter writer_;
};

struct FrameOptions {
    std::string framesDir;  // empty: no PNG files
    bool sequence = false;  // NAME-000000.png, ... numbered by frame instead of NAME.png
    std::string video;      // empty: no video; with several viewers NAME goes before the extension
    double fps = 25;
    int width = 640, height = 480;
    // A render of more frames a viewer is refused before it starts (`--max-frames`):
    // 500,000 is about 5.5 hours at 25 fps.
    std::int64_t maxFrames = 500000;
};

// What a render's files take on disk, and what is left: estimates to refuse a render
// before it starts, and the check that stops one as the disk fills.
struct RenderDisk {
    // Bytes a viewer's frames would take, about: numbered PNG files at about a byte a
    // pixel, one replaced file once, H.264 at about a twentieth of a byte a pixel.
    static std::uint64_t estimate(const FrameOptions& options, std::int64_t frames);
    // Bytes free to the user where the render's files go (the frames folder or the
    // video's), and that disk's size; -1 when that can't be known.
    static std::int64_t freeBytes(const FrameOptions& options, std::int64_t* size = nullptr);
    // Below this much free, a render stops before the disk is full: a twentieth of the
    // disk, at most 16 MiB.
    static std::uint64_t reserve(std::int64_t size);
    // "12.3 GiB", "800.0 MiB".
    static std::string size(std::uint64_t bytes);
};

// The frames of an offline render: every frame of every viewer is written, none dropped.
// Frames are handed over in batches that the pool's lanes hold whole, and the next batch
// waits for the last to be done; numbered PNG files are separate files, so a viewer's
// frames of one batch are encoded side by side, each in a lane of its own.
class FrameTaker {
public:
    // who: the command, for what it says. Throws SessionError for a frames folder it
    // can't make or a video file that can't be written.
    FrameTaker(HostSession& session, FrameOptions options, std::ostream& err, std::string who);
    ~FrameTaker();  // every picture handed over is done; videos that close() did not are dropped

    // Frame number `frame` (above the last) of every viewer open now. Throws SessionError
    // for a picture that can't be drawn or written (perhaps the frame before's).
    void take(std::int64_t frame);
    // Every picture written, and every video finished so that it plays to the end; throws
    // SessionError naming what failed (each video is finished all the same).
    void close();

    std::int64_t picturesWritten() const;
    int viewers() const { return static_cast<int>(viewers_.size()); }

    // The video of a module: the file asked for, or with several viewers NAME before the
    // extension ("take.mp4" -> "take-m.mp4").
    static std::string videoPath(const std::string& file, const std::string& module, bool several);
    // A module name as a file name: '/' can't be part of one.
    static std::string fileBase(const std::string& module);
    // Makes the frames folder and tries the video's: "" or what is wrong, said before
    // anything is rendered.
    static std::string prepareOutputs(const std::string& framesDir, const std::string& video);
    // Why a video can't be written at file ("" when it can), e.g. "cannot create a
    // temporary file in 'out': No such file or directory".
    static std::string videoFileProblem(const std::string& file);
    // The video's size for frames of width x height, said once on err when it differs.
    static void sayVideoSize(const FrameOptions& options, std::ostream& err, const std::string& who);

private:
    static constexpr int batch = 4;  // frames between two waits
    struct Viewer {
        std::vector<int> pngLanes;
        int videoLane = -1;
        std::shared_ptr<VideoFrameFile> video;
        std::int64_t firstFrame = 0;
    };
    Viewer& viewer(const std::string& module, bool several);
    void checkOutcomes();
    void checkDisk(std::int64_t frame);

    HostSession& session_;
    FrameOptions options_;
    std::ostream& err_;
    std::string who_;
    bool several_ = false;  // settled at the first frame
    bool started_ = false;
    int sinceDrain_ = 0;
    std::map<std::string, Viewer> viewers_;
    FramePool pool_;
};
