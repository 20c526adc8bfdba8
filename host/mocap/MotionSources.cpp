/*
 * Puts recorded or streamed motion onto the figures of a session. Both constructors read the name
 * map and look up the figures first, so a source that exists has figures to move. BvhSource::take
 * works out the frame due from the clock and shows it, which needs no input. VmcSource::take
 * drains the socket into the decoder, whose handler functions collect bones in vmc_; joints turn
 * in bundleEnd, when a whole frame is ready.
 */
#include "host/mocap/MotionSources.h"

#include <cmath>
#include <filesystem>
#include <ostream>

std::vector<std::string> motionFigures(HostSession& session, const std::string& who) {
    std::vector<std::string> figures = figuresWithJoints(session);
    if (figures.empty())
        throw SessionError("live: " + who + ": no figure has bound joints (--open picks each figure's saved world)");
    return figures;
}

namespace {

std::optional<motion::NameMap> readMap(const std::string& path) {
    // No path means no map, which the constructors pass on as a null pointer.
    if (path.empty()) return std::nullopt;
    try {
        return motion::readNameMapFile(path);
    } catch (const motion::NameMapError& e) {
        throw SessionError(std::string("live: --map: ") + e.what());
    }
}

}  // namespace

// map_ is declared before figures_ in the class, so it is already read when its address is passed
// here; swapping the declarations would hand over an unread map.
BvhSource::BvhSource(HostSession& session, const std::string& clip, bool loop, const std::string& map,
                     std::ostream& err)
    : map_(readMap(map)), loop_(loop),
      figures_(session, readClip(clip, "live: --bvh"),
               motionFigures(session, "--bvh " + std::filesystem::path(clip).filename().string()),
               map_ ? &*map_ : nullptr, err, "live --bvh " + std::filesystem::path(clip).filename().string()) {
    // Also keeps take from reaching its remainder by the frame count, which would divide by zero.
    if (figures_.clip().frames == 0) done_ = true;
}

void BvhSource::take(HostSession&, double now, double) {
    if (done_) return;
    // A negative start means not started: the clip's time runs from the first take, not from
    // construction.
    if (start_ < 0) start_ = now;
    const motion::BvhClip& clip = figures_.clip();
    // Signed, to compare with last_, which is -1 before the first frame. In due, the 1e-9 lifts a
    // quotient rounded to 2.9999999999 over the border, giving frame 3 and not 2.
    const auto frames = static_cast<long long>(clip.frames);
    // The frame due by the wall clock; frames the loop was too slow for are skipped.
    const auto due = static_cast<long long>(std::floor((now - start_) / clip.frameTime + 1e-9));
    if (due <= last_) return;
    if (!loop_ && due >= frames) {
        // A late turn still shows the final frame before the clip ends. With 10 frames, last_ 6
        // and due 12, frames 7 and 8 count as skipped (10 - 2 - 6) and 9 is shown; the next take
        // sets done_.
        if (last_ < frames - 1) {
            skipped_ += static_cast<std::uint64_t>(frames - 2 - last_);
            last_ = frames - 1;
        } else {
            done_ = true;
            return;
        }
    } else {
        if (last_ >= 0) skipped_ += static_cast<std::uint64_t>(due - last_ - 1);
        last_ = due;
    }
    figures_.show(static_cast<std::size_t>(last_ % frames));
    ++played_;
}

void BvhSource::summary(std::ostream& out) const {
    out << "bvh frames played: " << played_ << '\n'
        << "bvh frames skipped: " << skipped_ << '\n'
        << "bvh values clamped: " << figures_.valuesClamped() << '\n';
}

VmcSource::VmcSource(HostSession& session, const std::string& host, int port, const std::string& map,
                     std::ostream& err)
    : err_(err), map_(readMap(map)), listener_(host, port, 4 << 20) {
    const std::vector<std::string> modules = motionFigures(session, "--vmc");
    figures_.reserve(modules.size());
    for (const std::string& name : modules) figures_.emplace_back(session, name, map_ ? &*map_ : nullptr, err, "live --vmc");
}

void VmcSource::take(HostSession&, double, double) {
    // The bound keeps a steady sender from holding the host thread here; what is left waits for
    // the next turn.
    for (int taken = 0; taken < 4096; ++taken) {
        const long size = listener_.receive(packet_.data(), packet_.size());
        if (size < 0) break;
        ++packets_;
        decoder_.feed(packet_.data(), static_cast<std::size_t>(size));
    }
}

namespace {

// OSC arguments read through the live decoder's message.
class Arguments : public motion::OscArguments {
public:
    explicit Arguments(const OscMessage& message) : message_(message) {}
    std::int32_t int32(int i) const override { return message_.int32(i); }
    float float32(int i) const override { return message_.float32(i); }
    const char* string(int i) const override { return message_.string(i); }

private:
    // Borrowed, so an Arguments must not outlive the message it reads.
    const OscMessage& message_;
};

}  // namespace

void VmcSource::message(const OscMessage& message) {
    vmc_.message(message.path(), message.types(), Arguments(message));
}

void VmcSource::malformed(const char*, const std::string&) {
    ++unreadable_;
    vmc_.dropBundle();
}

void VmcSource::bundleEnd() {
    if (!vmc_.bundleEnd(&frame_)) return;
    for (FigureMotion& figure : figures_)
        for (const motion::VmcBone& bone : frame_)
            for (int j : figure.jointsOf(bone.name)) figure.turn(j, bone.rotation);
}

void VmcSource::summary(std::ostream& out) const {
    const motion::VmcCounts& c = vmc_.counts();
    std::uint64_t clamped = 0;
    for (const FigureMotion& figure : figures_) clamped += figure.valuesClamped();
    out << "vmc packets received: " << packets_ << '\n'
        << "vmc unreadable packets: " << unreadable_ << '\n'
        << "vmc bundles: " << c.bundles << '\n'
        << "vmc frames applied: " << c.frames << '\n'
        << "vmc bundles without OK: " << c.withoutOk << '\n'
        << "vmc malformed messages: " << c.malformed << '\n'
        << "vmc bones outside bundles: " << c.outsideBundles << '\n'
        << "vmc values clamped: " << clamped << '\n';
}
