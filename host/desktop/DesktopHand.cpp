#include "host/desktop/DesktopHand.h"

#include "platform/toolkit/AfxDriver.h"
#include "platform/toolkit/qt/AfxQt.h"

#include <algorithm>

DesktopHand::DesktopHand(HostSession& session) : session_(session) {
    afxqt::Hand hand;
    hand.grab = [this](HWND control, double x, double y, bool reach) {
        held_.reset();
        const std::string module = moduleOf(control);
        if (module.empty()) return false;
        try {
            auto touch = std::make_unique<FigureTouch>(session_, module);
            if (!touch->grab(x, y, reach)) return false;
            held_ = std::move(touch);
            return true;
        } catch (const SessionError&) {
            return false;  // a figure without bound joints or a picture: the drag does nothing
        }
    };
    hand.move = [this](HWND, double x, double y) {
        if (!held_) return;
        try {
            held_->move(x, y);
        } catch (const SessionError&) {
            held_.reset();
        }
    };
    hand.release = [this](HWND) { held_.reset(); };
    hand.overlay = [this](HWND) {
        std::vector<std::array<double, 4>> lines;
        if (!held_) return lines;
        try {
            const FigureTouch::Overlay shown = held_->overlay();
            if (shown.shown) {
                lines.push_back({shown.centre[0], shown.centre[1], shown.axisEnd[0], shown.axisEnd[1]});
                lines.push_back({shown.centre[0], shown.centre[1], shown.held[0], shown.held[1]});
            }
        } catch (const SessionError&) {
        }
        return lines;
    };
    afxqt::setHand(std::move(hand));
}

DesktopHand::~DesktopHand() { afxqt::setHand({}); }

std::string DesktopHand::moduleOf(HWND control) const {
    for (const std::string& name : session_.network().moduleNames()) {
        const auto children = afxdriver::childrenOf(session_.windowOf(name));
        if (std::find(children.begin(), children.end(), control) != children.end()) return name;
    }
    return {};
}
