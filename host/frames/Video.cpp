#include "host/frames/Video.h"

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
#include <thread>

namespace {

std::string avText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = "";
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

struct VideoWriter::Codec {
    AVFormatContext* format = nullptr;
    AVCodecContext* context = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scale = nullptr;
    // The file is written whole: into a temporary beside it, renamed over it once the
    // video plays to its end, so a video there before stays until then.
    wholefile::Pending file;
    AVIOContext* io = nullptr;
    bool open = false;  // the header is written: the trailer is owed
    std::int64_t lastFrame = -1;

    ~Codec() {
        sws_freeContext(scale);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&context);
        avformat_free_context(format);
        if (io) av_freep(&io->buffer);
        avio_context_free(&io);
    }

    static int writeBytes(void* self, std::uint8_t* bytes, int size) {
        const int fd = static_cast<Codec*>(self)->file.fd();
        for (int done = 0; done < size;) {
            const ssize_t n = ::write(fd, bytes + done, static_cast<std::size_t>(size - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return AVERROR(n < 0 ? errno : EIO);
            done += static_cast<int>(n);
        }
        return size;
    }
    static std::int64_t seekTo(void* self, std::int64_t offset, int whence) {
        const int fd = static_cast<Codec*>(self)->file.fd();
        if (whence == AVSEEK_SIZE) {
            struct stat st {};
            return fstat(fd, &st) == 0 ? st.st_size : AVERROR(errno);
        }
        const off_t at = lseek(fd, offset, whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : at;
    }
};

void VideoWriter::fail(const std::string& what, int code) {
    codec_->open = false;  // a broken file gets no trailer: nothing more is tried
    throw VideoError(what + " '" + path_ + "'" + (code < 0 ? ": " + avText(code) : std::string()));
}

VideoWriter::VideoWriter(const std::string& path, int width, int height, double fps)
    : path_(path), width_(width), height_(height), codec_(std::make_unique<Codec>()) {
    if (width < 2 || height < 2 || width % 2 || height % 2 || !std::isfinite(fps) || fps <= 0)
        throw VideoError("a video is an even number of pixels wide and high, at a frame rate above 0");
    Codec& c = *codec_;
    av_log_set_level(AV_LOG_ERROR);
    int rc = avformat_alloc_output_context2(&c.format, nullptr, "mp4", path.c_str());
    if (rc < 0 || !c.format) fail("can't start the video", rc);
    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    if (!h264) h264 = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!h264) fail("this FFmpeg has no H.264 encoder for the video", 0);
    c.stream = avformat_new_stream(c.format, nullptr);
    c.context = avcodec_alloc_context3(h264);
    c.frame = av_frame_alloc();
    c.packet = av_packet_alloc();
    if (!c.stream || !c.context || !c.frame || !c.packet) fail("out of memory for the video", AVERROR(ENOMEM));

    AVCodecContext& x = *c.context;
    const AVRational rate = av_d2q(fps, 1001000);
    x.width = width;
    x.height = height;
    x.framerate = rate;
    x.time_base = av_inv_q(rate);
    x.pix_fmt = AV_PIX_FMT_YUV420P;
    x.gop_size = std::max(1, static_cast<int>(std::lround(fps * 2)));
    // The conversion below is BT.601 in the limited range; the file says so.
    x.colorspace = AVCOL_SPC_SMPTE170M;
    x.color_primaries = AVCOL_PRI_SMPTE170M;
    x.color_trc = AVCOL_TRC_SMPTE170M;
    x.color_range = AVCOL_RANGE_MPEG;
    // The machine is shared with the host's own work: a few encoding threads at most.
    x.thread_count = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
    if (c.format->oformat->flags & AVFMT_GLOBALHEADER) x.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "veryfast", 0);
    av_dict_set(&options, "tune", "animation", 0);  // drawn pictures: flat areas, sharp edges
    av_dict_set(&options, "crf", "16", 0);
    rc = avcodec_open2(c.context, h264, &options);
    av_dict_free(&options);
    if (rc < 0) fail("can't start the H.264 encoder for", rc);
    rc = avcodec_parameters_from_context(c.stream->codecpar, c.context);
    if (rc < 0) fail("can't start the video", rc);
    c.stream->time_base = x.time_base;
    c.stream->avg_frame_rate = rate;

    c.frame->format = x.pix_fmt;
    c.frame->width = width;
    c.frame->height = height;
    rc = av_frame_get_buffer(c.frame, 0);
    if (rc < 0) fail("out of memory for the video", rc);
    c.scale = sws_getContext(width, height, AV_PIX_FMT_RGBA, width, height, AV_PIX_FMT_YUV420P,
                             SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
    if (!c.scale) fail("can't convert pictures for the video", 0);

    if (const std::string problem = c.file.start(path, wholefile::named); !problem.empty())
        throw VideoError("can't write the video '" + path + "': " + problem);
    constexpr int ioSize = 1 << 16;
    auto* ioBuffer = static_cast<unsigned char*>(av_malloc(ioSize));
    if (ioBuffer) c.io = avio_alloc_context(ioBuffer, ioSize, 1, &c, nullptr, &Codec::writeBytes, &Codec::seekTo);
    if (!c.io) {
        av_free(ioBuffer);
        fail("out of memory for the video", AVERROR(ENOMEM));
    }
    c.format->pb = c.io;
    c.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    rc = avformat_write_header(c.format, nullptr);
    if (rc < 0) fail("can't write the video", rc);
    c.open = true;
}

VideoWriter::~VideoWriter() {
    try {
        close();
    } catch (const VideoError&) {
        // Said by whoever called close(); a writer given up on is only freed.
    }
}

void VideoWriter::encode(bool last) {
    Codec& c = *codec_;
    int rc = avcodec_send_frame(c.context, last ? nullptr : c.frame);
    if (rc < 0) fail("can't encode the video", rc);
    for (;;) {
        rc = avcodec_receive_packet(c.context, c.packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
        if (rc < 0) fail("can't encode the video", rc);
        if (c.packet->duration <= 0) c.packet->duration = 1;
        av_packet_rescale_ts(c.packet, c.context->time_base, c.stream->time_base);
        c.packet->stream_index = c.stream->index;
        rc = av_interleaved_write_frame(c.format, c.packet);  // takes the packet's data
        if (rc < 0) fail("can't write the video", rc);
    }
}

void VideoWriter::write(const std::uint8_t* rgba, int stride, std::int64_t frame) {
    Codec& c = *codec_;
    if (!c.open) throw VideoError("the video '" + path_ + "' is closed");
    if (frame <= c.lastFrame) throw VideoError("the frames of the video '" + path_ + "' are out of order");
    int rc = av_frame_make_writable(c.frame);
    if (rc < 0) fail("out of memory for the video", rc);
    const std::uint8_t* source[1] = {rgba};
    const int strides[1] = {stride};
    sws_scale(c.scale, source, strides, 0, height_, c.frame->data, c.frame->linesize);
    c.frame->pts = frame;
    c.lastFrame = frame;
    encode(false);
    ++written_;
}

void VideoWriter::close() {
    Codec& c = *codec_;
    if (!c.open) return;
    encode(true);
    c.open = false;
    int rc = av_write_trailer(c.format);
    if (rc < 0) fail("can't finish the video", rc);
    avio_flush(c.io);
    if (c.io->error < 0) fail("can't finish the video", c.io->error);
    if (const std::string problem = c.file.finish(); !problem.empty())
        throw VideoError("can't finish the video '" + path_ + "': " + problem);
}
