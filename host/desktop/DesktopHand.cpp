#include "host/desktop/DesktopHand.h"

#include "platform/toolkit/AfxDriver.h"
#include "platform/toolkit/qt/AfxQt.h"

#include <algorithm>

DesktopHand::DesktopHand(HostSession& session, DesktopUndo* undo) : session_(session), undo_(undo) {
    afxqt::Hand hand;
    hand.grab = [this](HWND control, double x, double y, bool reach) {
        letGo();
        const std::string module = moduleOf(control);
        if (module.empty()) return false;
        try {
            auto touch = std::make_unique<FigureTouch>(session_, module);
            if (!touch->grab(x, y, reach)) return false;
            held_ = std::move(touch);
            if (undo_) {
                const std::vector<int> inputs = held_->holdingInputs();
                std::string what = reach ? "Reach" : "Turn";
                if (!reach && !inputs.empty()) {
                    const JString tag = session_.module(module).inputTag(inputs.front());
                    if (!tag.isNull()) what += std::string(" ") + static_cast<const char*>(tag);
                }
                step_ = Step{module, QString::fromStdString(what), inputs, undo_->standing(module)};
            }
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
            letGo();
        }
    };
    hand.release = [this](HWND) { letGo(); };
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

void DesktopHand::letGo() {
    held_.reset();
    if (!step_) return;
    const Step done = std::move(*step_);
    step_.reset();
    if (!undo_ || !session_.network().module(done.figure)) return;
    undo_->pushValues(done.text, done.figure, DesktopUndo::of(done.before, done.inputs),
                      DesktopUndo::of(undo_->standing(done.figure), done.inputs));
}

std::string DesktopHand::moduleOf(HWND control) const {
    for (const std::string& name : session_.network().moduleNames()) {
        const auto children = afxdriver::childrenOf(session_.windowOf(name));
        if (std::find(children.begin(), children.end(), control) != children.end()) return name;
    }
    return {};
}
