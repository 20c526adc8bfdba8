// The web panel's side on the host thread: what pages and scripts ask for is delivered
// through the session as an OSC message is, answered and counted; every delivered value,
// the network's shape and the viewers' pictures go out to the pages. Pictures are drawn
// on the host thread only while some page is open, at most at the run's frame rate, and
// encoded as JPEG by a frame pool's worker (a page that can't keep up gets the newest).
#pragma once

#include "host/frames/FramePool.h"
#include "host/core/Host.h"
#include "host/live/Live.h"
#include "host/live/LiveHands.h"
#include "host/live/LiveLayers.h"
#include "host/panel/WebPanel.h"

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <set>
#include <string>

class HostSession;
class TakePlayer;
class TakeSwitch;
class ValueListening;

struct LivePanelCounts {
    std::uint64_t delivered = 0;
    std::uint64_t rejected = 0;
};

class LivePanel : public LiveSource {
public:
    // Listens (throws LiveError) and starts following the session's delivered values.
    // Pictures are width x height, fps a second at most.
    LivePanel(HostSession& session, const WebPanelOptions& options, double fps, int width, int height,
              std::ostream& err);
    ~LivePanel() override;
    LivePanel(const LivePanel&) = delete;
    LivePanel& operator=(const LivePanel&) = delete;

    WebPanel& server() { return server_; }
    // The page's Record button from now on: takes named by time in folder (empty: beside
    // the network file), as host/takes/Recording.h records them. Without, it has none.
    void recordInto(const std::string& folder, const std::string& network);
    // Every request waiting, delivered or refused; the network's shape sent again when a
    // module's ports changed; the viewers' pictures when they are due and a page looks.
    void take(HostSession& session, double now, double until) override;
    int waitDescriptor() const override { return server_.wakeFd(); }
    double due() const override { return hands_.due(); }  // a touch's move waiting for its frame
    // "panel messages delivered: N", "panel messages rejected: N", "panel requests
    // refused: N" (a wrong or missing token, or another site's page), "panel pictures
    // dropped: N" (a page had not taken one when the next came).
    void summary(std::ostream& out) const override;
    const LivePanelCounts& counts() const { return counts_; }
    // The take played (live --play): its transport goes to the pages, and theirs drives it.
    void setPlayer(TakePlayer* player) { player_ = player; }
    // The run whose frames are written: each viewer's missed frame slots are shown, and
    // the pages get its frames (at most at the panel's rate) rather than pictures of their
    // own, so that one picture a slot is drawn. It must outlive the panel.
    void followFrames(LiveRun& run);
    // Pictures asked for and not yet taken.
    std::size_t picturesAwaited() const { return asked_.size(); }

    static constexpr std::size_t reportLimit = 64;  // kinds of fault said before the rest are only counted

private:
    void reject(const PanelRequest& request, const std::string& kind, const std::string& why, int status);
    void say(const std::string& kind, const std::string& why);  // once a kind
    void republish();
    void draw();
    void takeDrawn();  // the pictures asked for that have come
    void frame(const std::string& module, const FramePicture& picture);
    void submit(const std::string& module, FramePicture picture);
    void transport(const PanelRequest& request);
    void publishTransport(double now);

    HostSession& session_;
    std::ostream& err_;
    WebPanel server_;
    std::unique_ptr<ValueListening> listening_;
    const double period_;
    const int width_, height_;
    double nextPicture_ = 0;
    long pictures_ = 0;
    FramePool pool_{1, 1};
    std::map<std::string, int> lanes_;  // module -> its lane in the pool
    std::string shape_;
    std::string missed_;            // the counts and the take recording, last published
    LiveRun* run_ = nullptr;
    // Pictures asked of the viewers whose frames the run does not write, taken as they
    // come: a slow world process holds only its own picture back.
    struct Asked {
        IWorldPictureAhead* pictures = nullptr;
        int width = 0, height = 0;
    };
    std::map<std::string, Asked> asked_;
    std::map<std::string, double> framed_;  // when a frame of the module was last handed on
    double now_ = 0;
    std::map<std::string, std::pair<int, int>> sizes_;  // pictures' sizes the pages asked for
    double shapeSeen_ = -1;
    LivePanelCounts counts_;
    std::set<std::string> reported_;
    InputTable inputs_{session_};  // module and input texts delivered to before
    std::string key_;              // the module's length, ':', the module, the input: kept for its room
    TakePlayer* player_ = nullptr;
    LiveHands hands_{session_, server_, period_};
    std::string transportShown_, transportKey_;  // published last: all of it, and all but the time
    double nextTransport_ = 0;
    std::unique_ptr<TakeSwitch> takes_;  // the Record button's (none: no button)
    std::string recordRefused_;          // why the last Record was refused, for the pages
    void record(const PanelRequest& request);
    LiveLayers layers_{session_, err_};  // layers over the take played
    void layer(const PanelRequest& request);
};
