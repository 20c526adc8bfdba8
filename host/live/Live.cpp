// The live run: one loop on the host's one thread. Each turn sets the scene's clock
// from the wall clock, takes every OSC packet and every other source's values waiting,
// writes the frames that are due and waits for the next packet or frame. Signals only
// raise a flag that the loop reads, so a run always ends between two steps: no frame is
// left half written.
#include "host/live/Live.h"
#include "host/mocap/MotionSources.h"

#include "host/core/Say.h"
#include "host/live/DesktopTurn.h"
#include "host/frames/FramePool.h"
#include "host/frames/FrameTaker.h"
#include "host/frames/Offline.h"
#include "host/core/Host.h"
#include "host/controls/Mapping.h"
#include "host/core/Limits.h"
#include "host/osc/LiveOsc.h"
#include "host/osc/OscFeedback.h"
#include "host/live/LiveOscQuery.h"
#include "host/midi/MidiDoor.h"
#include "host/oscquery/OscQueryServer.h"
#include "host/live/LivePanel.h"
#include "host/live/LivePlay.h"
#include "host/core/StopSignals.h"
#include "host/takes/Take.h"
#include "platform/worldviewer/WorldViewer.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

// MIDI in the loop: what the device sent delivered each turn, feedback once a frame.
class MidiSource : public LiveSource {
public:
    MidiSource(HostSession& session, Mappings& mappings, const MidiOptions& options, double fps, std::ostream& err)
        : door_(session, mappings, options, err), period_(1.0 / fps) {}
    void take(HostSession&, double now, double) override {
        door_.take();
        if (!door_.pending() || now < next_) return;
        door_.flush();
        next_ = now + period_;
    }
    int waitDescriptor() const override { return door_.waitDescriptor(); }
    void summary(std::ostream& out) const override {
        const MidiCounts& c = door_.counts();
        out << "midi messages received: " << c.received << '\n'
            << "midi messages delivered: " << c.delivered << '\n'
            << "midi messages unmapped: " << c.unmapped << '\n'
            << "midi feedback messages sent: " << c.sent << '\n';
    }
    const MidiDoor& door() const { return door_; }

private:
    MidiDoor door_;
    const double period_;
    double next_ = 0;
};

// The viewers whose frames a run writes, as PNG files and videos. The host thread draws
// each viewer's frame when it is due, on the viewer's own clock, and hands it to the pool,
// whose workers encode and write it; a frame that can't be written is said once a viewer
// and tried again at the next, and counted.
class LiveFrames {
public:
    LiveFrames(const LiveOptions& options, HostSession& session, std::ostream& err)
        : options_(options), session_(session), err_(err), period_(1.0 / options.fps) {
        if (options.framesDir.empty() && options.video.empty()) return;
        if (const std::string problem = FrameTaker::prepareOutputs(options.framesDir, options.video);
            !problem.empty())
            throw LiveError(problem);
        for (const std::string& name : session.network().moduleNames())
            if (session.windowOf(name)) {
                viewers_.emplace_back();
                viewers_.back().module = name;
            }
        if (viewers_.empty()) {
            ::say(err, "live") << "no module has a viewer window (use --open): no frames"
                << std::endl;
            return;
        }
        // The viewers' slots spread over the period, a group at a time: their world
        // processes draw, and the encoders encode, a few at once rather than all at the
        // slot's start, so that a picture waits less for a core.
        const std::size_t groups = std::min<std::size_t>(viewers_.size(), phases);
        for (std::size_t i = 0; i < viewers_.size(); ++i)
            viewers_[i].due = viewers_[i].phase = period_ * static_cast<double>(i % groups) / static_cast<double>(groups);
        pool_.emplace();
        FrameOptions video;
        video.video = options.video;
        video.width = options.width;
        video.height = options.height;
        FrameTaker::sayVideoSize(video, err, "live");
        for (Viewer& v : viewers_) {
            if (!options.framesDir.empty())
                v.lane = pool_->addLane(std::make_shared<PngFrameFile>(
                    options.framesDir, FrameTaker::fileBase(v.module), options.sequence));
            if (options.video.empty()) continue;
            try {
                v.video = std::make_shared<VideoFrameFile>(
                    FrameTaker::videoPath(options.video, v.module, viewers_.size() > 1), options.width,
                    options.height, options.fps);
            } catch (const VideoError& e) {
                throw LiveError(e.what());
            }
            v.videoLane = pool_->addLane(v.video);
        }
    }
    ~LiveFrames() {
        if (pool_) pool_->drain();
    }

    bool drawing() const { return !viewers_.empty(); }
    // When the next frame of a viewer that still draws is due (seconds of the run); a
    // viewer whose picture is still awaited is looked at again a period on.
    double nextDue(double now) const {
        double next = now + period_;
        for (const Viewer& v : viewers_)
            if (!v.stopped && !v.pictures) next = std::min(next, v.due);
        return next;
    }

    // Takes the pictures that have come and asks every viewer whose slot is due for its
    // picture, again and again until none is awaited or a period has gone by, so that the
    // viewers draw at once (each in its own process) and each picture is taken soon after
    // it comes; between(wait) gives the host thread's other work its turn (wait: nothing
    // came, so it may wait a moment for a packet). A picture not in by then is taken on a
    // later turn: a viewer that is slow or stalled misses its own slots and holds no other
    // viewer back.
    template <class Clock, class Between>
    void drawDue(const Clock& elapsed, const Between& between) {
        const double until = elapsed() + period_;
        for (;;) {
            const bool took = takeReady(elapsed);
            const bool asked = askDue(elapsed);
            if (!awaiting() || elapsed() >= until) break;
            between(!took && !asked);
        }
        sayOutcomes();
    }
    // A last frame of every viewer: the scene as the run leaves it; then every frame
    // handed over is written (or has failed) before this returns. After a stop signal a
    // picture not in within half a second is let go (its slots missed): a stalled world
    // process can't hold the run's end.
    template <class Clock>
    void finish(const Clock& elapsed, bool stopping) {
        // Each viewer's last picture is asked for once the one it awaits (if any) is in.
        std::vector<bool> last(viewers_.size(), false);
        const double until = elapsed() + 0.5;
        for (bool waiting = true; waiting;) {
            waiting = false;
            for (std::size_t i = 0; i < viewers_.size(); ++i) {
                Viewer& v = viewers_[i];
                if (v.pictures && (!stopping || v.pictures->PictureReady() == S_OK)) {
                    take(v);
                    settle(v, elapsed(), true);
                } else if (v.pictures && elapsed() >= until) {
                    v.pictures->Release();
                    v.pictures = nullptr;
                    settle(v, elapsed(), false);
                    last[i] = true;
                }
                if (!v.pictures && !last[i] && !v.stopped) {
                    last[i] = true;
                    if (!ask(v)) settle(v, elapsed(), true);
                }
                waiting = waiting || v.pictures;
            }
            if (waiting && stopping) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (pool_) pool_->drain();
        sayOutcomes();
        // Every frame is in: the videos are finished so that they play to the end.
        for (Viewer& v : viewers_) {
            if (!v.video) continue;
            if (const std::string problem = v.video->close(); !problem.empty()) {
                ++notDrawn_;
                ::say(err_, "live") << problem << std::endl;
            }
        }
    }

    long written() const { return counted(&Viewer::lane).done; }
    long videoWritten() const { return counted(&Viewer::videoLane).done; }
    bool video() const { return !options_.video.empty() && pool_; }
    long dropped() const { return pool_ ? pool_->total().dropped : 0; }
    // Frame slots that passed with no frame made, in all and for each viewer that missed any.
    long missed() const {
        long all = 0;
        for (const Viewer& v : viewers_) all += v.missed;
        return all;
    }
    void watch(std::function<void(const std::string&, const FramePicture&)> watcher) { watcher_ = std::move(watcher); }
    bool viewer(const std::string& module, long* missed, bool* awaited) const {
        for (const Viewer& v : viewers_)
            if (v.module == module) {
                *missed = v.missed;
                *awaited = v.pictures != nullptr;
                return true;
            }
        return false;
    }
    void sayMissed(std::ostream& out) const {
        for (const Viewer& v : viewers_)
            if (v.missed > 0) out << "frame slots missed by " << printableAddress(v.module) << ": " << v.missed << '\n';
    }
    long notWritten() const { return (pool_ ? pool_->total().failed : 0) + notDrawn_; }

private:
    struct Viewer {
        std::string module;
        int lane = -1;       // of its PNG files
        int videoLane = -1;
        std::shared_ptr<VideoFrameFile> video;
        double due = 0;
        double phase = 0;      // of its slots in the period
        long number = 0;       // of the last frame due
        long missed = 0;       // slots that went by with no frame made
        bool stopped = false;  // its window is gone
        bool said = false;     // a failure of its frames was said
        IWorldPictureAhead* pictures = nullptr;  // while its picture is asked for
    };

    // Pictures asked for before that have come since; whether there were any.
    template <class Clock>
    bool takeReady(const Clock& elapsed) {
        bool took = false;
        for (Viewer& v : viewers_)
            if (v.pictures && v.pictures->PictureReady() == S_OK) {
                take(v);
                settle(v, elapsed(), true, true);
                took = true;
            }
        return took;
    }

    // Asks every viewer whose slot has come for its picture, the scene's clock set to now
    // first; whether any was.
    template <class Clock>
    bool askDue(const Clock& elapsed) {
        const double now = elapsed();
        bool timed = false;
        for (Viewer& v : viewers_) {
            if (v.stopped || v.pictures || now < v.due) continue;
            if (!timed) worldviewer::setTime(now);
            timed = true;
            if (!ask(v)) settle(v, elapsed(), true);  // that frame is gone: the next is due a period on
        }
        return timed;
    }

    bool awaiting() const {
        return std::any_of(viewers_.begin(), viewers_.end(), [](const Viewer& v) { return v.pictures != nullptr; });
    }

    // The viewer's slots up to `now` are over: one filled when a frame was made (or tried
    // and said not written), every other that went by while it was made, or before the
    // loop came round to it, missed and counted. late: a slot that began less than a
    // period ago, while the frame before came late, is not missed yet but due at once, so
    // that a picture a little late costs no slot (its frame then shows the scene up to a
    // period after its slot).
    void settle(Viewer& v, double now, bool made, bool late = false) {
        long slots = 0;
        for (; v.due <= now; v.due += period_) ++slots;
        if (late && made && slots >= 2) {
            v.due -= period_;
            --slots;
        }
        v.missed += made && slots > 0 ? slots - 1 : slots;
    }

    // Sends the request for the viewer's next frame; false when it can't have one.
    bool ask(Viewer& v) {
        ++v.number;
        if (!session_.windowOf(v.module)) {
            ::say(err_, "live") << "no more frames of '" << printableAddress(v.module)
                 << "': its viewer window is closed" << std::endl;
            v.stopped = true;
            return false;
        }
        IWorldImage* image = session_.worldImage(v.module);
        void* ahead = nullptr;
        if (image) image->QueryInterface(IID_IWorldPictureAhead, &ahead);
        if (image) image->Release();
        v.pictures = static_cast<IWorldPictureAhead*>(ahead);
        if (v.pictures && SUCCEEDED(v.pictures->AskPicture(options_.width, options_.height)))
            return true;
        notDrawn(v, "the viewer could not draw it");
        return false;
    }

    // Takes the picture asked for and hands it to the pool: lent where the world process
    // drew it, so the encoders read it there, with no copy; the viewer's next picture
    // waits until they are done with it (FramePool::reclaim).
    void take(Viewer& v) {
        FramePicture picture = pool_->buffer();
        std::string error;
        const std::size_t bytes = static_cast<std::size_t>(options_.width) * options_.height * 4;
        auto loan = std::make_shared<const bool>(true);
        std::size_t lent = 0;
        FramePool* pool = &*pool_;
        HRESULT hr = v.pictures->LendPicture(&picture.view, &lent, loan,
                                             [pool, lender = std::weak_ptr<const void>(loan)] { pool->reclaim(lender); },
                                             &error);
        if (hr == S_OK && lent == bytes)
            picture.loan = std::move(loan);
        else if (hr == S_FALSE)
            hr = v.pictures->TakePicture(&picture.rgba, &error);
        else
            hr = E_FAIL;
        v.pictures->Release();
        v.pictures = nullptr;
        if (FAILED(hr)) return notDrawn(v, error.empty() ? "the viewer could not draw it" : error);
        picture.width = options_.width;
        picture.height = options_.height;
        if (watcher_) watcher_(v.module, picture);
        // A video's frames are numbered by the periods of the run: one missed is a gap.
        const long period = std::lround((v.due - v.phase) * options_.fps);
        if (v.videoLane >= 0 && v.lane >= 0)
            pool_->submit(v.videoLane, picture.view ? FramePicture{{}, picture.width, picture.height, picture.view, picture.loan} : picture, period);
        if (v.videoLane >= 0 && v.lane < 0) pool_->submit(v.videoLane, std::move(picture), period);
        if (v.lane >= 0) pool_->submit(v.lane, std::move(picture), v.number);
    }

    FramePool::Counts counted(int Viewer::*lane) const {
        FramePool::Counts sum;
        for (const Viewer& v : viewers_)
            if (pool_ && v.*lane >= 0) {
                const FramePool::Counts c = pool_->counts(v.*lane);
                sum.done += c.done;
                sum.failed += c.failed;
                sum.dropped += c.dropped;
            }
        return sum;
    }

    void notDrawn(Viewer& v, const std::string& why) {
        if (v.pictures) v.pictures->Release();
        v.pictures = nullptr;
        ++notDrawn_;
        say(v, why);
    }

    void say(Viewer& v, const std::string& why) {
        if (v.said) return;
        v.said = true;
        ::say(err_, "live") << "a frame of '" << printableAddress(v.module)
             << "' was not written (" << why << "); the next ones are tried all the same"
             << std::endl;
    }

    void sayOutcomes() {
        if (!pool_) return;
        for (const FramePool::Outcome& outcome : pool_->collect())
            if (!outcome.error.empty())
                for (Viewer& v : viewers_)
                    if (v.lane == outcome.lane || v.videoLane == outcome.lane) say(v, outcome.error);
    }

    static constexpr std::size_t phases = 8;  // groups of viewers whose slots come together

    const LiveOptions& options_;
    HostSession& session_;
    std::ostream& err_;
    const double period_;
    std::function<void(const std::string&, const FramePicture&)> watcher_;
    std::vector<Viewer> viewers_;
    std::optional<FramePool> pool_;
    long notDrawn_ = 0;
};

// What a user does after reading a saved network back: open each Marionette and pick its
// saved world again, so its bindings come back.
// The viewer's live window on the display (DISPLAY), drawn by its world process.
void showWindow(HostSession& session, const std::string& name, std::ostream& err) {
    const ComRef<IWorldImage> image(session.worldImage(name));
    void* live = nullptr;
    if (!image || FAILED(image->QueryInterface(IID_IWorldWindow, &live)) || !live) return;
    const ComRef<IWorldWindow> viewer(static_cast<IWorldWindow*>(live));
    std::string error;
    const HRESULT hr = viewer->ShowWindow(afxdriver::windowText(session.windowOf(name)).c_str(), &error);
    if (hr == S_FALSE)
        ::say(err, "live") << "--windows: no display (DISPLAY is not set); '" << printableAddress(name)
            << "' is shown in no window" << std::endl;
    else if (FAILED(hr))
        ::say(err, "live") << "'" << printableAddress(name) << "': " << error << std::endl;
}

void openAll(HostSession& session, std::ostream& err, bool windows) {
    for (const HostSession::Reopened& one : session.reopenAll(stopSignal)) {
        const std::string opened = "opened '" + printableAddress(one.name) + "'";
        if (one.world.empty())
            ::say(err, "live") << "'" << printableAddress(one.name) << "' has no saved world; not opened" << std::endl;
        else if (!one.problem.empty())
            ::say(err, "live") << opened << ", but its world " << one.world << " " << one.problem << std::endl;
        else
            ::say(err, "live") << opened << " with " << one.world << " (" << one.joints << " joints bound)" << std::endl;
        if (one.world.empty()) continue;
        if (windows) showWindow(session, one.name, err);
        // Its pose as it was saved, once its joints are bound.
        if (one.problem.empty()) session.redeliver(one.name);
    }
}

}  // namespace

double LiveSource::due() const { return HUGE_VAL; }

std::string checkLiveOptions(const LiveOptions& options) {
    for (const std::string& wrong : {limits::fps(options.fps), limits::pictureSize(options.width, options.height),
                                     limits::port("--osc-port", options.oscPort)})
        if (!wrong.empty()) return wrong;
    if (!std::isfinite(options.duration) || options.duration < 0)
        return "--duration is a number of seconds, 0 or more";
    if (!options.recordBvh.empty() && options.record.empty())
        return "--record-bvh makes the BVH of the take --record keeps: give --record TAKE too";
    if (options.loop && options.bvh.empty() && options.play.empty())
        return "--loop goes with --bvh CLIP or --play TAKE: it plays that again and again";
    if (!options.bvh.empty() && !options.play.empty())
        return "--bvh and --play both drive the figures: give one of them";
    return {};
}

int writeRecordedMotion(const LiveOptions& options, int status, std::ostream& out, std::ostream& err) {
    if (options.recordBvh.empty() || status == exitUsage) return status;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(options.record, ec)) {
        ::say(err, "live") << "no take was recorded, so no BVH was written to " << options.recordBvh << std::endl;
        return exitFailed;
    }
    // The same path as `run TAKE --bvh`: one writer, one sampling of the take's time.
    OfflineOptions offline;
    offline.library = options.library;
    offline.script = options.record;
    offline.bvh = options.recordBvh;
    offline.frames.fps = options.fps;
    offline.quiet = true;
    worldviewer::setTime(0);  // the scene's clock is the process's: a take starts at 0, as in a process of its own
    const int made = runOffline(offline, out, err);
    if (made != 0) ::say(err, "live") << "the BVH of the take " << options.record << " was not written" << std::endl;
    return status != 0 ? status : made;
}

constexpr double wakeInterval = 0.008;

struct LiveRun::Parts {
    using Clock = std::chrono::steady_clock;

    Parts(const LiveOptions& o, std::ostream& out_, std::ostream& err_)
        : options(o), out(out_), err(err_), session({o.library, o.trace}, out_, err_),
          router(session, err_), decoder(router), period(1.0 / o.fps) {}

    double elapsed() const { return std::chrono::duration<double>(Clock::now() - start).count(); }

    // Every packet and every source's value waiting, until `until` has passed.
    void takeValues(double until) {
        for (long taken = 0;; ++taken) {
            socklen_t fromLength = 0;
            const long size = listener->receive(packet.data(), packet.size(), &from, &fromLength);
            if (size < 0) break;
            router.packet(reinterpret_cast<const sockaddr*>(&from), fromLength);
            decoder.feed(packet.data(), static_cast<std::size_t>(size));
            if ((taken & 63) == 63 && (stopSignal() || elapsed() >= until)) break;
        }
        for (LiveSource* source : sources) source->take(session, elapsed(), until);
        out.flush();  // the trace of what was delivered, before a frame holds us up
        if (take) take->tick();
    }

    // What the controllers are sent back, once a frame at most.
    void feedBack() {
        if (!feedback || !feedback->pending()) return;
        const double now = elapsed();
        if (now < nextFeedback) return;
        feedback->flush();
        nextFeedback = now + period;
    }

    const LiveOptions options;
    std::ostream& out;
    std::ostream& err;
    HostSession session;
    std::optional<UdpListener> listener;
    sockaddr_storage from{};
    std::optional<Mappings> mappings;
    std::optional<OscFeedback> feedback;
    double nextFeedback = 0;
    LiveRouter router;
    OscDecoder decoder;
    std::optional<LiveFrames> frames;
    std::unique_ptr<TakeRecorder> take;
    std::vector<LiveSource*> sources;
    std::vector<pollfd> watched;  // what the wait at the end of a turn watches
    const double period;
    Clock::time_point start;
    std::vector<std::uint8_t> packet = std::vector<std::uint8_t>(65536);  // the largest UDP datagram fits
};

LiveRun::LiveRun(const LiveOptions& options, std::ostream& out, std::ostream& err)
    : parts_(std::make_unique<Parts>(options, out, err)) {
    Parts& p = *parts_;
    const bool world = isWorldFile(options.network);
    if (world)
        loadWorldAsNetwork(p.session, options.network);
    else
        p.session.loadNetwork(options.network);
    // Before the worlds are opened: the take's preamble opens and picks them again.
    if (!options.record.empty())
        p.take = std::make_unique<TakeRecorder>(p.session, options.record, options.network, err);
    // The port before the worlds: a port in use is said at once, not after a long load.
    p.listener.emplace(options.oscHost, options.oscPort, options.receiveBuffer);
    // Read before the worlds load; checked once they are (a behaviour's input comes with its world).
    // --map's file, else the mappings kept with the network.
    p.mappings.emplace(p.session, options.mapFile.empty() ? networkMappings(p.session, options.network)
                                                          : readMappings(options.mapFile));
    p.router.setMappings(&*p.mappings);
    {
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        getsockname(p.listener->fd(), reinterpret_cast<sockaddr*>(&bound), &length);
        std::vector<OscFeedback::Destination> fixed;
        for (const std::string& to : options.oscSend) fixed.push_back(OscFeedback::destination(to, bound.ss_family));
        p.feedback.emplace(p.session, *p.listener, std::move(fixed), &*p.mappings, err);
        p.router.setFeedback(&*p.feedback);
    }
    if (options.open || world) openAll(p.session, err, options.windows);  // a world given is there to be seen
    p.mappings->check();
    out.flush();
    p.frames.emplace(p.options, p.session, err);
    ::say(err, "live") << "listening on " << p.listener->url() << " (receive buffer "
        << p.listener->receiveBuffer() << " bytes)" << std::endl;
    // A world process asleep is woken for the values that flood it once in a while, not
    // for each (pictures and questions wake it at once): a few milliseconds, below what a
    // live window shows.
    worldviewer::setWakeInterval(wakeInterval);
    p.start = Parts::Clock::now();
}

LiveRun::~LiveRun() { worldviewer::setWakeInterval(0); }

HostSession& LiveRun::session() { return parts_->session; }

int LiveRun::oscPort() const { return parts_->listener->port(); }

Mappings& LiveRun::mappings() { return *parts_->mappings; }

void LiveRun::addSource(LiveSource& source) { parts_->sources.push_back(&source); }

void LiveRun::deliverOsc(const std::uint8_t* packet, std::size_t size) {
    parts_->router.packet(nullptr, 0);
    parts_->decoder.feed(packet, size);
}

bool LiveRun::turn(const DesktopTurn& desktop) {
    Parts& p = *parts_;
    if (stopSignal()) return false;
    if (desktop && !desktop(p.session)) return false;  // the user closed the host's window
    // The user may have picked a world in a window's own dialog: labels are found anew.
    if (desktop) p.session.portsMayHaveChanged();
    if (p.take) p.take->noticeViewers();  // what the user opened and picked in the windows
    double now = p.elapsed();
    if (p.options.duration > 0 && now >= p.options.duration) return false;
    worldviewer::setTime(now);
    p.session.moveOn();  // the poses being recalled over a time

    // Every packet waiting, in order; a flood holds a due frame back one period at most.
    const bool drawing = p.frames->drawing();
    const double until = (drawing ? std::max(p.frames->nextDue(now), now) : now) + p.period;
    p.takeValues(until);
    p.feedBack();

    if (drawing) {
        // While the pictures are drawn, what comes is delivered: in slices of 2 ms while pictures are awaited, so each is taken soon after
        // it comes even under a flood.
        p.frames->drawDue([&p] { return p.elapsed(); }, [&p](bool wait) {
            if (wait) p.listener->wait(1);
            p.takeValues(p.elapsed() + 0.002);
            p.feedBack();
        });
    }
    p.feedBack();

    // Until a packet or a source's value comes, a frame is due, the run's time is up, or a signal.
    now = p.elapsed();
    double wait = drawing ? p.frames->nextDue(now) - now : 0.02;
    if (p.options.duration > 0) wait = std::min(wait, p.options.duration - now);
    if (p.feedback->pending()) wait = std::min(wait, p.nextFeedback - now);
    for (const LiveSource* source : p.sources) wait = std::min(wait, source->due() - now);
    wait = std::clamp(wait, 0.0, 0.02);
    if (!stopSignal()) {
        p.watched.assign(1, pollfd{p.listener->fd(), POLLIN, 0});
        for (const LiveSource* source : p.sources)
            if (source->waitDescriptor() >= 0) p.watched.push_back({source->waitDescriptor(), POLLIN, 0});
        poll(p.watched.data(), p.watched.size(), static_cast<int>(std::ceil(wait * 1000)));
    }
    return true;
}

bool LiveRun::viewerFrames(const std::string& module, long* missed, bool* awaited) const {
    return parts_->frames && parts_->frames->viewer(module, missed, awaited);
}

void LiveRun::watchFrames(std::function<void(const std::string&, const FramePicture&)> watcher) {
    if (parts_->frames) parts_->frames->watch(std::move(watcher));
}

int LiveRun::finish() {
    Parts& p = *parts_;
    if (p.frames->drawing()) {  // the scene as the run leaves it, every frame written
        worldviewer::setTime(p.elapsed());
        p.frames->finish([&p] { return p.elapsed(); }, stopSignal() != 0);
    }
    const bool takeWhole = !p.take || p.take->finish();
    if (stopSignal())
        ::say(p.err, "live") << "stopped by " << signalName(stopSignal()) << std::endl;
    const LiveCounts& counts = p.router.counts();
    p.out << "packets received: " << counts.packets << '\n'
          << "messages received: " << counts.received << '\n'
          << "messages delivered: " << counts.delivered << '\n'
          << "messages rejected: " << counts.rejected << '\n'
          << "malformed packets: " << counts.malformed << '\n'
          << "frames written: " << p.frames->written() << '\n'
          << "frames dropped: " << p.frames->dropped() << '\n'
          << "frames not written: " << p.frames->notWritten() << '\n'
          << "frame slots missed: " << p.frames->missed() << '\n'
          << "feedback messages sent: " << p.feedback->counts().sent << '\n'
          << "feedback messages not sent: " << p.feedback->counts().failed << std::endl;
    p.frames->sayMissed(p.out);
    if (p.frames->video()) p.out << "video frames written: " << p.frames->videoWritten() << std::endl;
    if (p.take) p.out << "values recorded: " << p.take->values() << std::endl;
    for (const LiveSource* source : p.sources) source->summary(p.out);
    p.out.flush();
    if (p.frames->notWritten() > 0) {
        ::say(p.err, "live") << p.frames->notWritten()
              << (p.frames->notWritten() == 1 ? " frame was" : " frames were") << " not written"
              << std::endl;
        return exitFailed;
    }
    return takeWhole ? 0 : exitFailed;
}

int runLive(const LiveOptions& options, std::ostream& out, std::ostream& err,
            const DesktopTurn& desktop, const std::function<void()>& ending,
            const std::function<void(TakePlayer&)>& playing) {
    StopSignals signals;  // first: a signal while the worlds load ends the run cleanly too
    if (const std::string wrong = checkLiveOptions(options); !wrong.empty()) {
        ::say(err, "live") << wrong << '\n';
        return exitUsage;
    }
    try {
        LiveRun run(options, out, err);
        // First of the sources: what the take gives in a turn is in the panel's values of it.
        std::optional<LivePlay> play;
        if (!options.play.empty()) {
            play.emplace(run.session(), options.play, options.loop, err);
            run.addSource(*play);
            if (playing) playing(play->player());
        }
        std::optional<LivePanel> panel;
        if (options.httpPort >= 0) {
            panel.emplace(run.session(),
                          WebPanelOptions{options.httpHost, options.httpPort, options.httpToken,
                                          options.httpCert, options.httpKey, PanelLimits{}},
                          options.fps, options.width, options.height, err);
            run.addSource(*panel);
            if (play) panel->setPlayer(&play->player());
            panel->followFrames(run);
            panel->recordInto(options.takesDir, options.network);
            ::say(err, "live") << "panel on " << panel->server().url() << std::endl;
            if (!panel->server().loopback() && !panel->server().secure())
                ::say(err, "live") << "panel: the token goes unencrypted over the network; "
                       "--http-cert and --http-key serve the panel over HTTPS" << std::endl;
        }
        std::optional<BvhSource> clip;
        if (!options.bvh.empty()) {
            clip.emplace(run.session(), options.bvh, options.loop, options.motionMap, err);
            run.addSource(*clip);
        }
        std::optional<VmcSource> vmc;
        if (options.vmcPort >= 0) {
            vmc.emplace(run.session(), options.oscHost, options.vmcPort, options.motionMap, err);
            run.addSource(*vmc);
            ::say(err, "live") << "vmc on " << vmc->listener().url() << std::endl;
        }
        std::optional<MidiSource> midi;
        if (options.midi) {
            midi.emplace(run.session(), run.mappings(), MidiOptions{options.midiPort, options.midiApi}, options.fps, err);
            run.addSource(*midi);
            err << "marionette-host: live: midi from " << midi->door().inputName();
            if (!midi->door().outputName().empty()) err << ", feedback to " << midi->door().outputName();
            err << std::endl;
        }
        std::optional<LiveOscQuery> oscquery;
        if (options.oscqueryPort >= 0) {
            oscquery.emplace(run.session(),
                             OscQueryOptions{options.oscqueryHost, options.oscqueryPort, "", options.oscHost, run.oscPort(),
                                             PanelLimits{}},
                             options.fps,
                             [&run](const std::uint8_t* packet, std::size_t size) { run.deliverOsc(packet, size); },
                             err);
            run.addSource(*oscquery);
            err << "marionette-host: live: oscquery on " << oscquery->server().url() << std::endl;
        }
        // Before the run (and its session) goes, however the loop ends.
        struct Ending {
            const std::function<void()>& call;
            bool done = false;
            void now() {
                if (!done && call) call();
                done = true;
            }
            ~Ending() { now(); }
        } end{ending};
        while (run.turn(desktop)) {
        }
        end.now();
        return run.finish();
    } catch (const SessionError& e) {
        say(err) << e.what() << std::endl;
    } catch (const TakeError& e) {
        ::say(err, "live") << e.what() << std::endl;
    } catch (const LiveError& e) {
        ::say(err, "live") << e.what() << std::endl;
    } catch (const MappingError& e) {
        ::say(err, "live") << "--map: " << e.what() << std::endl;
    } catch (const CException& e) {
        say(err) << e.text() << std::endl;
    } catch (const std::exception& e) {
        say(err) << e.what() << std::endl;
    }
    out.flush();
    return exitFailed;
}
