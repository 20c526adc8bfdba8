/*
 * Plays a session script and takes its frames from a clock listener, just before the scene's clock
 * moves past them. The script's length is added up first, so that a render too long or too big for
 * the disk is refused before a session exists. After that the listener and a last call at the
 * script's end go through one loop, whose counter numbers pictures, motion and progress alike. A
 * signal leaves that loop as an exception, and after it or a script error the taker is still
 * closed, so that the videos are finished.
 */
#include "host/frames/Offline.h"

#include "host/frames/BvhTake.h"

#include "host/core/Host.h"
#include "host/core/Limits.h"
#include "host/core/Say.h"
#include "host/frames/Pace.h"
#include "host/frames/Progress.h"
#include "host/core/StopSignals.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>

namespace {

// A signal came between two frames: the render ends there.
struct Stopped {};

}  // namespace

// "advance 2" and "advance 0.5" give 2.5. A file that can't be opened has no lines and gives 0.
double scriptLength(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    double total = 0;
    for (std::string line; std::getline(in, line);) {
        // A cheap test first: a line without the word can't count, so it is not split.
        if (line.find("advance") == std::string::npos) continue;
        try {
            const std::vector<std::string> words = splitWords(line);
            if (words.size() != 2 || words[0] != "advance") continue;
            char* end = nullptr;
            const double seconds = std::strtod(words[1].c_str(), &end);
            // The whole word has to be a number: "2s" stops at the s and counts nothing. An empty
            // word parses as 0, which the last test drops, as it does a negative time.
            if (*end == '\0' && std::isfinite(seconds) && seconds > 0) total += seconds;
        } catch (const SessionError&) {
        }
    }
    // The cap also brings back a sum of huge values that has overflowed to infinity.
    return std::min(total, HostSession::clockEnd);
}

int runOffline(const OfflineOptions& options, std::ostream& out, std::ostream& err) {
    // Made before the session, so that signals are watched for during the setup too.
    StopSignals signals;
    const FrameOptions& frames = options.frames;
    for (const std::string& wrong : {limits::fps(frames.fps), limits::pictureSize(frames.width, frames.height)})
        if (!wrong.empty()) {
            say(err, "run") << wrong << '\n';
            return exitUsage;
        }
    // A render that would run for hours, or fill the disk, asks first: refused with its
    // numbers before anything is started.
    const std::int64_t total =
        static_cast<std::int64_t>(std::floor(scriptLength(options.script) * frames.fps + 1e-9)) + 1;
    // The total counts both ends: 2 s at 25 fps is frames 0 to 50, so 51. The 1e-9 keeps a product
    // that falls just short of a whole number from losing a frame: 0.29 * 100 is
    // 28.999999999999996 in doubles, yet frame 29 is due.
    const std::uint64_t disk = RenderDisk::estimate(frames, total);
    const bool pictures = !frames.framesDir.empty() || !frames.video.empty();
    // A run that writes neither pictures nor motion may be of any length: it makes nothing for
    // each frame.
    if (total > frames.maxFrames && (pictures || !options.bvh.empty())) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.0f", scriptLength(options.script));
        err << "marionette-host: run: the script would render " << total << " frames of each viewer ("
            << seconds << " s at " << frames.fps << " fps, about " << RenderDisk::size(disk)
            << " on disk), more than --max-frames " << frames.maxFrames << "; give a larger --max-frames to render it"
            << std::endl;
        return 1;
    }
    // A negative answer means the free space is unknown, and the check is passed over. It has to
    // be tested before the cast, which would turn -1 into a huge number. The estimate is for one
    // viewer, as how many there will be is not known yet.
    if (const std::int64_t free = RenderDisk::freeBytes(frames);
        free >= 0 && disk > static_cast<std::uint64_t>(free)) {
        err << "marionette-host: run: the render would take about " << RenderDisk::size(disk)
            << " a viewer on disk, and " << RenderDisk::size(static_cast<std::uint64_t>(free))
            << " are free there; make room, or render fewer frames" << std::endl;
        return 1;
    }
    bool ok = true;
    try {
        HostSession session({options.library, options.trace}, out, err);
        session.setScriptWrites(options.writes);
        // Declared after the session it refers to, so it is destroyed first, also when an
        // exception leaves this block.
        FrameTaker taker(session, frames, err, "run");
        std::optional<ScenePace> pace;
        if (options.realtime) pace.emplace();
        std::optional<BvhTake> bvh;
        if (!options.bvh.empty()) bvh.emplace(session, options.bvh, frames.fps, describedSkeleton, err);
        // Frame k is at k/fps seconds: compared in nanoseconds times fps, exact for whole rates.
        const auto before = [&](std::int64_t frame, std::int64_t time, bool atToo) {
            // This is frame / fps against time / 1e9 with both sides multiplied out, so that no
            // period such as 1/30 s is rounded: at 30 fps frame 3 gives 3e9, and so does a time of
            // 100,000,000 ns.
            const double at = static_cast<double>(frame) * 1e9;
            const double limit = static_cast<double>(time) * frames.fps;
            return atToo ? at <= limit : at < limit;
        };
        Progress progress(err, Progress::forStandardError(options.quiet || !(pictures || bvh)), total, "run");
        // The number of the next frame and, as they count from 0, also how many are done.
        std::int64_t next = 0;
        const auto takeUntil = [&](std::int64_t time, bool atToo) {
            while (before(next, time, atToo)) {
                // Thrown, not returned, because this mostly runs inside runScript(), which has to
                // be left as well.
                if (stopSignal()) throw Stopped{};
                // Setting the clock runs what is due even at the same time again, which
                // would undo a value sent at this very time.
                if (pictures) {
                    const double at = static_cast<double>(next) / frames.fps;
                    // False means that a signal came during the wait.
                    if (pace && !pace->waitUntil(std::llround(at * 1e9))) throw Stopped{};
                    if (at != worldviewer::time()) worldviewer::setTime(at);
                    taker.take(next);
                }
                if (bvh) bvh->frame(next);
                progress.update(++next);
            }
        };
        // The end of an `advance` is left out: at 25 fps "advance 0.04" from 0 takes frame 0 only.
        // Frame 1, due at 0.04 s, waits for the next `advance` or the script's end, so that values
        // sent in between are in it.
        session.setClockListener([&](std::int64_t from, std::int64_t to) {
            if (pace && !pace->waitUntil(from)) throw Stopped{};
            takeUntil(to, false);
            // The lines after the `advance` come at its end's wall time.
            if (pace && !pace->waitUntil(to)) throw Stopped{};
        });
        // An inner try, so that a stop or a script error still comes to taker.close() below.
        try {
            session.runScript(options.script);
            // The last time is included here, as no later line can change the scene: after 2 s at
            // 25 fps this takes frame 50.
            takeUntil(HostSession::clockNow(), true);
            progress.finish();
            if (bvh) bvh->finish();
        } catch (const Stopped&) {
            // Ends the bar's line before the message is written to the same stream.
            progress.finish();
            // Scene time is told only by a paced run that makes no frames; without a pace there is
            // no object to ask, so frames are counted instead.
            if (pictures || bvh || !pace)
                say(err, "run") << "stopped by " << signalName(stopSignal()) << " after " << next
                    << " of " << total << " frames" << std::endl;
            else
                say(err, "run") << "stopped by " << signalName(stopSignal()) << " at "
                    << pace->sceneSeconds() << " s of scene time" << std::endl;
            ok = false;
        } catch (const SessionError& e) {
            progress.finish();
            say(err) << e.what() << std::endl;
            ok = false;
        }
        // The listener holds references to locals of this block, so it is taken off before they
        // go.
        session.setClockListener({});
        try {
            // The workers may still be writing when the script ends, so a failed picture or video
            // can first show here and fail a run whose script went well.
            taker.close();
        } catch (const SessionError& e) {
            say(err, "run") << e.what() << std::endl;
            ok = false;
        }
        out.flush();
        if (ok && !options.quiet && pictures)
            say(err, "run") << next << " frames of " << taker.viewers() << " viewer"
                << (taker.viewers() == 1 ? "" : "s") << " at " << frames.fps << " fps" << std::endl;
        if (ok && !options.quiet && pace) {
            char text[96];
            std::snprintf(text, sizeof text, "played %.3f s of scene time in %.3f s", pace->sceneSeconds(),
                          pace->wallSeconds());
            say(err, "run") << text << std::endl;
        }
        if (ok && !options.quiet && bvh)
            say(err, "run") << next << " frames of motion of " << bvh->figures().size() << " figure"
                << (bvh->figures().size() == 1 ? "" : "s") << " at " << frames.fps << " fps into " << options.bvh
                << std::endl;
    } catch (const SessionError& e) {
        say(err) << e.what() << std::endl;
        ok = false;
    } catch (const CException& e) {
        say(err) << e.text() << std::endl;
        ok = false;
    }
    return ok ? 0 : exitFailed;
}
