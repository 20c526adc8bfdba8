// The live run: one loop on the host's one thread. Each turn sets the scene's clock
// from the wall clock, takes every OSC packet and every other source's values waiting,
// writes the frames that are due and waits for the next packet or frame. Signals only
// raise a flag that the loop reads, so a run always ends between two steps: no frame is
// left half written.
#include "host/Live.h"

#include "host/DesktopTurn.h"
#include "host/Host.h"
#include "host/LiveOsc.h"
#include "platform/worldviewer/WorldViewer.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void onStopSignal(int signal) { stopSignal = signal; }

// SIGINT and SIGTERM set the flag for the run's length; the old handlers come back after.
class StopSignals {
public:
    StopSignals() {
        stopSignal = 0;
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no restart: a signal wakes the loop from its wait
        sigaction(SIGINT, &action, &oldInt_);
        sigaction(SIGTERM, &action, &oldTerm_);
    }
    ~StopSignals() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

const char* signalName(int signal) {
    if (signal == SIGINT) return "SIGINT";
    if (signal == SIGTERM) return "SIGTERM";
    return "a signal";
}

// A module name as a file name: '/' can't be part of one.
std::string frameBase(const std::string& module) {
    std::string base = module;
    std::replace(base.begin(), base.end(), '/', '_');
    return base;
}

// The viewers whose frames a run writes, and how many it wrote.
class LiveFrames {
public:
    LiveFrames(const LiveOptions& options, HostSession& session, std::ostream& err)
        : options_(options), session_(session), err_(err) {
        if (options.framesDir.empty()) return;
        std::error_code error;
        std::filesystem::create_directories(options.framesDir, error);
        if (!std::filesystem::is_directory(options.framesDir))
            throw LiveError("can't make the frames folder '" + options.framesDir + "'" +
                            (error ? ": " + error.message() : std::string()));
        for (const std::string& name : session.network().moduleNames())
            if (session.windowOf(name)) viewers_.push_back({name, frameBase(name)});
        if (viewers_.empty())
            err << "marionette-host: live: no module has a viewer window (use --open): no frames"
                << std::endl;
    }
    bool drawing() const { return !viewers_.empty(); }
    long written() const { return written_; }

    // A frame of every viewer that still draws; one that fails is said and left alone.
    void write() {
        for (Viewer& v : viewers_) {
            if (v.failed) continue;
            std::string file = v.base;
            if (options_.sequence) {
                char number[24];
                std::snprintf(number, sizeof number, "-%06ld", v.frames + 1);
                file += number;
            }
            const std::string path =
                (std::filesystem::path(options_.framesDir) / (file + ".png")).string();
            try {
                session_.snapshot(v.module, path, options_.width, options_.height);
                ++v.frames;
                ++written_;
            } catch (const SessionError& e) {
                err_ << "marionette-host: live: no more frames of '" << printableAddress(v.module)
                     << "': " << e.what() << std::endl;
                v.failed = true;
            }
        }
    }

private:
    struct Viewer {
        std::string module;
        std::string base;
        long frames = 0;
        bool failed = false;
    };
    const LiveOptions& options_;
    HostSession& session_;
    std::ostream& err_;
    std::vector<Viewer> viewers_;
    long written_ = 0;
};

// What a user does after reading a saved network back: open each Marionette and pick its
// saved world again, so its bindings come back.
void openAll(HostSession& session, std::ostream& err) {
    const MarionetteInspector* inspector = session.inspector();
    if (!inspector) return;
    for (const std::string& name : session.network().moduleNames()) {
        if (stopSignal) return;
        MarionetteState state{};
        JModuleObj& module = session.module(name);
        if (!inspector->state(&module, &state)) continue;
        if (!state.humanoidPath || !*state.humanoidPath) {
            err << "marionette-host: live: '" << printableAddress(name)
                << "' has no saved world; not opened" << std::endl;
            continue;
        }
        const std::string world = state.humanoidPath;
        session.open(name);
        session.pick(name, world);
        MarionetteViewerState viewer{};
        inspector->viewer(&module, &viewer);
        if (afxdriver::lastFileDialogOutcome().rfind("chose", 0) == 0)
            err << "marionette-host: live: opened '" << printableAddress(name) << "' with " << world
                << " (" << viewer.boundJointCount << " joints bound)" << std::endl;
        else
            err << "marionette-host: live: opened '" << printableAddress(name)
                << "', but its world " << world << " could not be picked" << std::endl;
    }
}

}  // namespace

std::string checkLiveOptions(const LiveOptions& options) {
    if (!std::isfinite(options.fps) || options.fps <= 0) return "--fps must be a number above 0";
    if (options.width < 1 || options.height < 1 || options.width > 8192 || options.height > 8192)
        return "a frame is 1 to 8192 pixels wide and high";
    if (!std::isfinite(options.duration) || options.duration < 0)
        return "--duration is a number of seconds, 0 or more";
    return {};
}

struct LiveRun::Parts {
    using Clock = std::chrono::steady_clock;

    Parts(const LiveOptions& o, std::ostream& out_, std::ostream& err_)
        : options(o), out(out_), err(err_), session({o.library, o.trace}, out_, err_),
          router(session, err_), decoder(router), period(1.0 / o.fps) {}

    double elapsed() const { return std::chrono::duration<double>(Clock::now() - start).count(); }

    const LiveOptions options;
    std::ostream& out;
    std::ostream& err;
    HostSession session;
    std::optional<UdpListener> listener;
    LiveRouter router;
    OscDecoder decoder;
    std::optional<LiveFrames> frames;
    std::vector<LiveSource*> sources;
    std::vector<pollfd> watched;  // what the wait at the end of a turn watches
    const double period;
    Clock::time_point start;
    double nextFrame = 0;
    std::vector<std::uint8_t> packet = std::vector<std::uint8_t>(65536);  // the largest UDP datagram fits
};

LiveRun::LiveRun(const LiveOptions& options, std::ostream& out, std::ostream& err)
    : parts_(std::make_unique<Parts>(options, out, err)) {
    Parts& p = *parts_;
    p.session.loadNetwork(options.network);
    // The port before the worlds: a port in use is said at once, not after a long load.
    p.listener.emplace(options.oscHost, options.oscPort, options.receiveBuffer);
    if (options.open) openAll(p.session, err);
    out.flush();
    p.frames.emplace(p.options, p.session, err);
    err << "marionette-host: live: listening on " << p.listener->url() << " (receive buffer "
        << p.listener->receiveBuffer() << " bytes)" << std::endl;
    p.start = Parts::Clock::now();
}

LiveRun::~LiveRun() = default;

HostSession& LiveRun::session() { return parts_->session; }

void LiveRun::addSource(LiveSource& source) { parts_->sources.push_back(&source); }

bool LiveRun::turn(const DesktopTurn& desktop) {
    Parts& p = *parts_;
    if (stopSignal) return false;
    if (desktop && !desktop(p.session)) return false;  // the user closed the host's window
    double now = p.elapsed();
    if (p.options.duration > 0 && now >= p.options.duration) return false;
    worldviewer::setTime(now);

    // Every packet waiting, in order; a flood holds a due frame back one period at most.
    const bool drawing = p.frames->drawing();
    const double until = (drawing ? std::max(p.nextFrame, now) : now) + p.period;
    for (long taken = 0;; ++taken) {
        const long size = p.listener->receive(p.packet.data(), p.packet.size());
        if (size < 0) break;
        p.router.packet();
        p.decoder.feed(p.packet.data(), static_cast<std::size_t>(size));
        if ((taken & 63) == 63 && (stopSignal || p.elapsed() >= until)) break;
    }
    for (LiveSource* source : p.sources) source->take(p.session, p.elapsed(), until);
    p.out.flush();  // the trace of what was delivered, before a frame holds us up

    now = p.elapsed();
    if (drawing && now >= p.nextFrame) {
        worldviewer::setTime(now);
        p.frames->write();
        // Frames that could not be drawn in time are skipped, not caught up.
        now = p.elapsed();
        while (p.nextFrame <= now) p.nextFrame += p.period;
    }

    // Until a packet or a source's value comes, a frame is due, the run's time is up, or a signal.
    double wait = drawing ? p.nextFrame - now : 0.02;
    if (p.options.duration > 0) wait = std::min(wait, p.options.duration - now);
    wait = std::clamp(wait, 0.0, 0.02);
    if (!stopSignal) {
        p.watched.assign(1, pollfd{p.listener->fd(), POLLIN, 0});
        for (const LiveSource* source : p.sources)
            if (source->waitDescriptor() >= 0) p.watched.push_back({source->waitDescriptor(), POLLIN, 0});
        poll(p.watched.data(), p.watched.size(), static_cast<int>(std::ceil(wait * 1000)));
    }
    return true;
}

int LiveRun::finish() {
    Parts& p = *parts_;
    if (p.frames->drawing()) {  // the scene as the run leaves it
        worldviewer::setTime(p.elapsed());
        p.frames->write();
    }
    if (stopSignal)
        p.err << "marionette-host: live: stopped by " << signalName(stopSignal) << std::endl;
    const LiveCounts& counts = p.router.counts();
    p.out << "packets received: " << counts.packets << '\n'
          << "messages received: " << counts.received << '\n'
          << "messages delivered: " << counts.delivered << '\n'
          << "messages rejected: " << counts.rejected << '\n'
          << "malformed packets: " << counts.malformed << '\n'
          << "frames written: " << p.frames->written() << std::endl;
    return 0;
}

int runLive(const LiveOptions& options, std::ostream& out, std::ostream& err,
            const DesktopTurn& desktop) {
    StopSignals signals;  // first: a signal while the worlds load ends the run cleanly too
    if (const std::string wrong = checkLiveOptions(options); !wrong.empty()) {
        err << "marionette-host: live: " << wrong << '\n';
        return 1;
    }
    try {
        LiveRun run(options, out, err);
        while (run.turn(desktop)) {
        }
        return run.finish();
    } catch (const SessionError& e) {
        err << "marionette-host: " << e.what() << std::endl;
    } catch (const LiveError& e) {
        err << "marionette-host: live: " << e.what() << std::endl;
    } catch (const CException& e) {
        err << "marionette-host: " << e.text() << std::endl;
    } catch (const std::exception& e) {
        err << "marionette-host: " << e.what() << std::endl;
    }
    out.flush();
    return 1;
}
