/*
 * Turns RGBA pictures into an H.264 stream in an MP4 file and offers that as a table of plain
 * function pointers. A picture passes through write, which converts it to YUV 4:2:0, then encode,
 * which hands it to the codec and muxes the packets that are ready; the muxer's bytes reach the
 * pending file through writeBytes and seekTo. The constructor must have written the header before
 * write does anything, frame numbers must rise, and close drains the codec before the trailer and
 * the rename. Failures travel as exceptions inside and become an error text and a false or null
 * result at the table.
 */
#include "host/video/VideoModule.h"

#include "platform/files/WholeFile.h"

#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <stdexcept>
#include <thread>

namespace {

std::string avText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = "";
    av_strerror(code, text, sizeof text);
    return text;
}

// What failed, naming the file; turned into the caller's error text at the entries.
struct Failed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Owns the FFmpeg objects through raw pointers, and io_ holds this object's address for its
// callbacks, so an Encoder can be neither copied nor moved.
class Encoder {
public:
    Encoder(const std::string& path, int width, int height, double fps);
    ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
    void write(const std::uint8_t* rgba, int stride, std::int64_t frame);
    void close();

private:
    [[noreturn]] void fail(const std::string& what, int code);
    void encode(bool last);
    static int writeBytes(void* self, std::uint8_t* bytes, int size);
    static std::int64_t seekTo(void* self, std::int64_t offset, int whence);

    std::string path_;
    int height_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* context_ = nullptr;
    AVStream* stream_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* scale_ = nullptr;
    // The file is written whole: into a temporary beside it, renamed over it once the
    // video plays to its end, so a video there before stays until then.
    wholefile::Pending file_;
    AVIOContext* io_ = nullptr;
    bool open_ = false;  // the header is written: the trailer is owed
    // Starts below 0, so frame 0 is accepted and a negative number is refused.
    std::int64_t lastFrame_ = -1;
};

int Encoder::writeBytes(void* self, std::uint8_t* bytes, int size) {
    const int fd = static_cast<Encoder*>(self)->file_.fd();
    // A write may take fewer bytes than asked, so the rest is offered again; one that takes none
    // counts as an I/O error, or the loop would never end.
    for (int done = 0; done < size;) {
        const ssize_t n = ::write(fd, bytes + done, static_cast<std::size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return AVERROR(n < 0 ? errno : EIO);
        done += static_cast<int>(n);
    }
    return size;
}

std::int64_t Encoder::seekTo(void* self, std::int64_t offset, int whence) {
    const int fd = static_cast<Encoder*>(self)->file_.fd();
    // This request asks for the file's size and must leave the position where it is.
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        return fstat(fd, &st) == 0 ? st.st_size : AVERROR(errno);
    }
    // AVSEEK_FORCE is a hint of FFmpeg's that lseek doesn't know, so it is masked out of whence.
    const off_t at = lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

void Encoder::fail(const std::string& what, int code) {
    open_ = false;  // a broken file gets no trailer: nothing more is tried
    // Only a negative code adds FFmpeg's text; a code of 0 leaves the message at what failed and
    // the path.
    throw Failed(what + " '" + path_ + "'" + (code < 0 ? ": " + avText(code) : std::string()));
}

Encoder::Encoder(const std::string& path, int width, int height, double fps) : path_(path), height_(height) {
    // 4:2:0 keeps one colour sample for each 2 x 2 block, so 1920 x 1080 has colour planes of 960
    // x 540 and an odd side would not divide.
    if (width < 2 || height < 2 || width % 2 || height % 2 || !std::isfinite(fps) || fps <= 0)
        throw Failed("a video is an even number of pixels wide and high, at a frame rate above 0");
    av_log_set_level(AV_LOG_ERROR);
    int rc = avformat_alloc_output_context2(&format_, nullptr, "mp4", path.c_str());
    if (rc < 0 || !format_) fail("can't start the video", rc);
    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    if (!h264) h264 = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!h264) fail("this FFmpeg has no H.264 encoder for the video", 0);
    stream_ = avformat_new_stream(format_, nullptr);
    context_ = avcodec_alloc_context3(h264);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!stream_ || !context_ || !frame_ || !packet_) fail("out of memory for the video", AVERROR(ENOMEM));

    AVCodecContext& x = *context_;
    // The rate becomes a fraction and the time base its inverse: 30 gives 30/1 and 1/30, so a
    // frame number serves directly as a timestamp.
    const AVRational rate = av_d2q(fps, 1001000);
    x.width = width;
    x.height = height;
    x.framerate = rate;
    x.time_base = av_inv_q(rate);
    x.pix_fmt = AV_PIX_FMT_YUV420P;
    // A keyframe at least about every two seconds: 60 frames at 30 a second. At 0.2 a second the
    // rounding gives 0, which is raised to 1.
    x.gop_size = std::max(1, static_cast<int>(std::lround(fps * 2)));
    // The conversion below is BT.601 in the limited range; the file says so.
    x.colorspace = AVCOL_SPC_SMPTE170M;
    x.color_primaries = AVCOL_PRI_SMPTE170M;
    x.color_trc = AVCOL_TRC_SMPTE170M;
    x.color_range = AVCOL_RANGE_MPEG;
    // The machine is shared with the host's own work: a few encoding threads at most.
    x.thread_count = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    // MP4 keeps the codec's parameter sets in its header, so the flag has to be set before the
    // codec is opened.
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) x.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "veryfast", 0);
    av_dict_set(&options, "tune", "animation", 0);  // drawn pictures: flat areas, sharp edges
    av_dict_set(&options, "crf", "16", 0);
    // Options the chosen encoder doesn't know stay in the dictionary instead of failing the call,
    // so an H.264 encoder other than libx264 can still open.
    rc = avcodec_open2(context_, h264, &options);
    av_dict_free(&options);
    if (rc < 0) fail("can't start the H.264 encoder for", rc);
    rc = avcodec_parameters_from_context(stream_->codecpar, context_);
    if (rc < 0) fail("can't start the video", rc);
    // Only a wish: writing the header may replace it, which is why encode rescales each packet to
    // the stream's own time base.
    stream_->time_base = x.time_base;
    stream_->avg_frame_rate = rate;

    frame_->format = x.pix_fmt;
    frame_->width = width;
    frame_->height = height;
    rc = av_frame_get_buffer(frame_, 0);
    if (rc < 0) fail("out of memory for the video", rc);
    scale_ = sws_getContext(width, height, AV_PIX_FMT_RGBA, width, height, AV_PIX_FMT_YUV420P,
                            SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
    if (!scale_) fail("can't convert pictures for the video", 0);

    // The temporary is started only after the encoder and the converter are ready, so settings
    // they refuse leave no file behind.
    if (const std::string problem = file_.start(path, wholefile::named); !problem.empty())
        throw Failed("can't write the video '" + path + "': " + problem);
    constexpr int ioSize = 1 << 16;
    auto* ioBuffer = static_cast<unsigned char*>(av_malloc(ioSize));
    // The seek callback is needed because the MP4 muxer goes back to fill in sizes it learns only
    // later.
    if (ioBuffer) io_ = avio_alloc_context(ioBuffer, ioSize, 1, this, nullptr, &writeBytes, &seekTo);
    if (!io_) {
        av_free(ioBuffer);
        fail("out of memory for the video", AVERROR(ENOMEM));
    }
    format_->pb = io_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    rc = avformat_write_header(format_, nullptr);
    if (rc < 0) fail("can't write the video", rc);
    open_ = true;
}

Encoder::~Encoder() {
    sws_freeContext(scale_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
    avformat_free_context(format_);
    // FFmpeg may have replaced the buffer since it was allocated, so it is released through the
    // context, and before the context itself.
    if (io_) av_freep(&io_->buffer);
    avio_context_free(&io_);
}

void Encoder::encode(bool last) {
    // A null frame tells the codec that no more pictures come, and it then gives out those it held
    // back.
    int rc = avcodec_send_frame(context_, last ? nullptr : frame_);
    if (rc < 0) fail("can't encode the video", rc);
    for (;;) {
        rc = avcodec_receive_packet(context_, packet_);
        // EAGAIN means the codec wants another picture first, EOF that it is drained; one picture
        // may yield no packet or several.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
        if (rc < 0) fail("can't encode the video", rc);
        // Counted in the codec's time base, where 1 is one frame, so this must come before the
        // rescaling.
        if (packet_->duration <= 0) packet_->duration = 1;
        av_packet_rescale_ts(packet_, context_->time_base, stream_->time_base);
        packet_->stream_index = stream_->index;
        rc = av_interleaved_write_frame(format_, packet_);  // takes the packet's data
        if (rc < 0) fail("can't write the video", rc);
    }
}

void Encoder::write(const std::uint8_t* rgba, int stride, std::int64_t frame) {
    if (!open_) throw Failed("the video '" + path_ + "' is closed");
    if (frame <= lastFrame_) throw Failed("the frames of the video '" + path_ + "' are out of order");
    // The codec may still hold a reference to the previous picture's buffer; without this the
    // conversion would overwrite a picture not yet encoded.
    int rc = av_frame_make_writable(frame_);
    if (rc < 0) fail("out of memory for the video", rc);
    const std::uint8_t* source[1] = {rgba};
    const int strides[1] = {stride};
    sws_scale(scale_, source, strides, 0, height_, frame_->data, frame_->linesize);
    frame_->pts = frame;
    lastFrame_ = frame;
    encode(false);
}

void Encoder::close() {
    // A second close, or one after a failure, does nothing and reports nothing.
    if (!open_) return;
    encode(true);
    // Cleared before the trailer is tried, so it is attempted only once.
    open_ = false;
    int rc = av_write_trailer(format_);
    if (rc < 0) fail("can't finish the video", rc);
    avio_flush(io_);
    // Buffered writes can fail without the muxer's call saying so; checking the context's error
    // here keeps a broken file from replacing the earlier one.
    if (io_->error < 0) fail("can't finish the video", io_->error);
    if (const std::string problem = file_.finish(); !problem.empty())
        throw Failed("can't finish the video '" + path_ + "': " + problem);
}

// Runs one step of a video; false with *error set when it failed.
template <typename Step>
bool attempt(std::string* error, Step step) {
    // No exception may leave through the function table, whose callers see only the result and the
    // text.
    try {
        step();
        return true;
    } catch (const std::exception& e) {  // Failed, or std::bad_alloc
        if (error) *error = e.what();
        return false;
    }
}

const VideoModuleEntries entries = {
    1,
    [](const char* path, int width, int height, double fps, std::string* error) -> void* {
        Encoder* made = nullptr;
        // When the constructor throws, made is never assigned and the caller gets nullptr.
        attempt(error, [&] { made = new Encoder(path, width, height, fps); });
        return made;
    },
    [](void* video, const std::uint8_t* rgba, int stride, std::int64_t frame, std::string* error) {
        return attempt(error, [&] { static_cast<Encoder*>(video)->write(rgba, stride, frame); });
    },
    [](void* video, std::string* error) {
        return attempt(error, [&] { static_cast<Encoder*>(video)->close(); });
    },
    [](void* video) {
        auto* encoder = static_cast<Encoder*>(video);
        attempt(nullptr, [&] { encoder->close(); });  // said by whoever called close
        delete encoder;
    },
};

}  // namespace

// C linkage keeps the name unmangled so that it can be looked up as MARIONETTE_VIDEO_ENTRY, and
// the visibility exports it even from a build that hides symbols by default.
extern "C" __attribute__((visibility("default"))) const VideoModuleEntries* marionetteVideo() { return &entries; }
