// The web panel's camera and hands on the host thread: a page's orbit, zoom, pan, Home and
// viewpoint go to the figure's viewer; its touch drags take the figure by the hand
// (FigureTouch), the pointer's moves given to the figure at most once a frame, and what
// is held goes back to the pages to draw over the picture.
// Threads: the host thread.
#pragma once

#include "host/core/FigureTouch.h"
#include "host/core/Host.h"
#include "host/panel/WebPanel.h"

#include <limits>
#include <map>
#include <memory>
#include <string>

class LiveHands {
public:
    // period: a frame, in seconds of the run.
    LiveHands(HostSession& session, WebPanel& server, double period);

    // A "camera" request, done; throws SessionError when it can't be.
    void camera(const PanelRequest& request);
    // A "touch" request at now: a grab takes hold at once, a move waits for its frame, a
    // release lets go (after the move that waited). Throws SessionError.
    void touch(const PanelRequest& request, double now);
    // The moves whose frame has come.
    void moveOn(double now);
    // When the next move waiting is due; +infinity: none.
    double due() const;

private:
    struct Hand {
        std::unique_ptr<FigureTouch> figure;
        bool waiting = false;  // a move not yet given
        double x = 0, y = 0;   // in the pixels of the viewer's last picture
        double next = 0;       // when the next move may be given
        int input = -1;        // the joint held
    };
    void move(const std::string& module, Hand& hand, double now);
    void show(const std::string& module, Hand& hand);
    void letGo(const std::string& module);  // the pages stop drawing what was held
    // (x, y) of a picture of width x height, in the pixels of the viewer's last picture.
    void toPicture(const std::string& module, const PanelRequest& request, double* x, double* y);

    HostSession& session_;
    WebPanel& server_;
    const double period_;
    std::map<std::string, Hand> hands_;
};
