// The live run: one loop on the host's one thread. Each turn sets the scene's clock
// from the wall clock, takes every OSC packet waiting, writes the frames that are due
// and waits for the next packet or frame. Signals only raise a flag that the loop reads,
// so a run always ends between two steps: no frame is left half written.
#include "host/Live.h"

#include "host/DesktopTurn.h"
#include "host/Host.h"
#include "host/LiveOsc.h"
#include "platform/worldviewer/WorldViewer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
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

struct Viewer {
    std::string module;
    std::string base;
    long frames = 0;
    bool failed = false;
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

int runLive(const LiveOptions& options, std::ostream& out, std::ostream& err) {
    StopSignals signals;  // first: a signal while the worlds load ends the run cleanly too
    if (!std::isfinite(options.fps) || options.fps <= 0) {
        err << "marionette-host: live: --fps must be a number above 0\n";
        return 1;
    }
    if (options.width < 1 || options.height < 1 || options.width > 8192 || options.height > 8192) {
        err << "marionette-host: live: a frame is 1 to 8192 pixels wide and high\n";
        return 1;
    }
    if (!std::isfinite(options.duration) || options.duration < 0) {
        err << "marionette-host: live: --duration is a number of seconds, 0 or more\n";
        return 1;
    }
    try {
        HostSession session({options.library, options.trace}, out, err);
        session.loadNetwork(options.network);
        // The port before the worlds: a port in use is said at once, not after a long load.
        UdpListener listener(options.oscHost, options.oscPort, options.receiveBuffer);
        LiveRouter router(session, err);
        OscDecoder decoder(router);

        if (options.open) openAll(session, err);
        out.flush();

        std::vector<Viewer> viewers;
        if (!options.framesDir.empty()) {
            std::error_code error;
            std::filesystem::create_directories(options.framesDir, error);
            if (!std::filesystem::is_directory(options.framesDir))
                throw LiveError("can't make the frames folder '" + options.framesDir + "'" +
                                (error ? ": " + error.message() : std::string()));
            for (const std::string& name : session.network().moduleNames())
                if (session.windowOf(name)) viewers.push_back({name, frameBase(name)});
            if (viewers.empty())
                err << "marionette-host: live: no module has a viewer window (use --open): no frames"
                    << std::endl;
        }
        long framesWritten = 0;
        auto writeFrames = [&] {
            for (Viewer& v : viewers) {
                if (v.failed) continue;
                std::string file = v.base;
                if (options.sequence) {
                    char number[24];
                    std::snprintf(number, sizeof number, "-%06ld", v.frames + 1);
                    file += number;
                }
                const std::string path =
                    (std::filesystem::path(options.framesDir) / (file + ".png")).string();
                try {
                    session.snapshot(v.module, path, options.width, options.height);
                    ++v.frames;
                    ++framesWritten;
                } catch (const SessionError& e) {
                    err << "marionette-host: live: no more frames of '" << printableAddress(v.module)
                        << "': " << e.what() << std::endl;
                    v.failed = true;
                }
            }
        };

        err << "marionette-host: live: listening on " << listener.url() << " (receive buffer "
            << listener.receiveBuffer() << " bytes)" << std::endl;

        using Clock = std::chrono::steady_clock;
        const Clock::time_point start = Clock::now();
        auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
        const double period = 1.0 / options.fps;
        const bool drawing = !viewers.empty();
        double nextFrame = 0;
        std::vector<std::uint8_t> packet(65536);  // the largest UDP datagram fits

        while (!stopSignal) {
            if (!desktopTurn(session)) break;  // the user closed the host's window
            double now = elapsed();
            if (options.duration > 0 && now >= options.duration) break;
            worldviewer::setTime(now);

            // Every packet waiting, in order; a flood holds a due frame back one period at most.
            const double until = (drawing ? std::max(nextFrame, now) : now) + period;
            for (long taken = 0;; ++taken) {
                const long size = listener.receive(packet.data(), packet.size());
                if (size < 0) break;
                router.packet();
                decoder.feed(packet.data(), static_cast<std::size_t>(size));
                if ((taken & 63) == 63 && (stopSignal || elapsed() >= until)) break;
            }
            out.flush();  // the trace of what was delivered, before a frame holds us up

            now = elapsed();
            if (drawing && now >= nextFrame) {
                worldviewer::setTime(now);
                writeFrames();
                // Frames that could not be drawn in time are skipped, not caught up.
                now = elapsed();
                while (nextFrame <= now) nextFrame += period;
            }

            // Until a packet comes, a frame is due, the run's time is up, or a signal.
            double wait = drawing ? nextFrame - now : 0.02;
            if (options.duration > 0) wait = std::min(wait, options.duration - now);
            wait = std::clamp(wait, 0.0, 0.02);
            if (!stopSignal) listener.wait(static_cast<int>(std::ceil(wait * 1000)));
        }

        if (drawing) {  // the scene as the run leaves it
            worldviewer::setTime(elapsed());
            writeFrames();
        }
        if (stopSignal)
            err << "marionette-host: live: stopped by " << signalName(stopSignal) << std::endl;
        const LiveCounts& counts = router.counts();
        out << "packets received: " << counts.packets << '\n'
            << "messages received: " << counts.received << '\n'
            << "messages delivered: " << counts.delivered << '\n'
            << "messages rejected: " << counts.rejected << '\n'
            << "malformed packets: " << counts.malformed << '\n'
            << "frames written: " << framesWritten << std::endl;
        return 0;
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
