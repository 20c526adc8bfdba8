/*
 * Turns mouse actions on a figure's picture into joint movement, pins and reach settings, and
 * records them for undo. The constructor gives the toolkit a set of callbacks; those that start
 * something find the figure from the control through moduleOf. A drag lives in held_ and step_
 * from grab until letGo, which makes the whole drag one step. Pins and reach depth take effect at
 * once and are recorded through step.
 */
#include "host/desktop/DesktopHand.h"

#include "platform/toolkit/AfxDriver.h"
#include "platform/toolkit/qt/AfxQt.h"

#include <algorithm>

DesktopHand::DesktopHand(HostSession& session, DesktopUndo* undo) : session_(session), undo_(undo) {
    afxqt::Hand hand;
    hand.grab = [this](HWND control, double x, double y, bool reach) {
        // Ends a drag still open, so its step is recorded before held_ and step_ are used for the
        // new one.
        letGo();
        const std::string module = moduleOf(control);
        if (module.empty()) return false;
        try {
            // Kept local until the grab succeeds, so a miss leaves held_ empty and later moves do
            // nothing.
            auto touch = std::make_unique<FigureTouch>(session_, module);
            if (!touch->grab(x, y, reach)) return false;
            held_ = std::move(touch);
            if (undo_) {
                const std::vector<int> inputs = held_->holdingInputs();
                std::string what = reach ? "Reach" : "Turn";
                // A turn is named after the first input held, so one tagged "left knee" gives
                // "Turn left knee". A reach can move several joints and stays plain "Reach".
                if (!reach && !inputs.empty()) {
                    const JString tag = session_.module(module).inputTag(inputs.front());
                    if (!tag.isNull()) what += std::string(" ") + static_cast<const char*>(tag);
                }
                // The values are taken here, before the first move, as the state that undo returns
                // to.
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
            // Ends the drag but still records what it changed so far, provided the figure is in
            // the network.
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
                // Each line is x, y of its start, then x, y of its end. Both start at the joint's
                // centre: one runs along the axis, the other to the point held.
                lines.push_back({shown.centre[0], shown.centre[1], shown.axisEnd[0], shown.axisEnd[1]});
                lines.push_back({shown.centre[0], shown.centre[1], shown.held[0], shown.held[1]});
            }
        } catch (const SessionError&) {
        }
        return lines;
    };
    hand.marks = [this](HWND control) {
        std::vector<std::array<double, 2>> places;
        const std::string module = moduleOf(control);
        if (module.empty() || session_.pins(module).empty()) return places;  // no world process asked
        try {
            for (const auto& [x, y] : FigureTouch(session_, module).pinPlaces()) places.push_back({x, y});
        } catch (const SessionError&) {
        }
        return places;
    };
    hand.pin = [this](HWND control, double x, double y) {
        if (const std::string module = moduleOf(control); !module.empty()) togglePin(module, x, y);
    };
    hand.menu = [this](HWND control, double x, double y) {
        const std::string module = moduleOf(control);
        return module.empty() ? std::vector<afxqt::Hand::Choice>{} : menu(module, x, y);
    };
    afxqt::setHand(std::move(hand));
}

void DesktopHand::togglePin(const std::string& module, double x, double y) {
    try {
        FigureTouch touch(session_, module);
        if (const auto under = touch.under(x, y)) setPin(module, under->input, under->label, !touch.pinned(under->input));
    } catch (const SessionError&) {
        // No bound joints or no picture yet: nothing to pin.
    }
}

std::vector<afxqt::Hand::Choice> DesktopHand::menu(const std::string& module, double x, double y) {
    std::vector<afxqt::Hand::Choice> choices;
    try {
        FigureTouch touch(session_, module);
        if (const auto under = touch.under(x, y)) {
            const int input = under->input;
            const bool pinned = touch.pinned(input);
            // pinned is the state when the menu opened, so choosing the entry does the opposite of
            // the mark the user saw.
            choices.push_back({"Pin " + under->label, true, pinned, [this, module, input, pinned, label = under->label] {
                                   setPin(module, input, label, !pinned);
                               }});
            choices.push_back({});
        }
    } catch (const SessionError&) {
        return choices;  // nothing to take hold of
    }
    // Read once for the whole menu: it marks the current entry and is what undo returns to. With
    // depth 3, choosing 5 joints records an undo to 3 and a redo to 5.
    const int depth = session_.reachDepth(module);
    const auto reachWith = [&](int joints, std::string text) {
        // The inner closures copy what they need, since they run after this function has returned.
        choices.push_back({text, true, depth == joints, [this, module, joints, depth, text] {
                               session_.setReachDepth(module, joints);
                               step(QString::fromStdString(text), [this, module, depth] { session_.setReachDepth(module, depth); },
                                    [this, module, joints] { session_.setReachDepth(module, joints); });
                           }});
    };
    reachWith(0, "Reach up to the shoulder or hip");
    reachWith(1, "Reach with the joint only");
    for (int joints = 2; joints <= 6; ++joints) reachWith(joints, "Reach with " + std::to_string(joints) + " joints");
    return choices;
}

void DesktopHand::setPin(const std::string& module, int input, const std::string& label, bool on) {
    session_.pin(module, input, on);
    // Undo sets !on, which is the earlier state only because both callers pass the opposite of the
    // current one. A new caller must do the same.
    step(QString::fromStdString((on ? "Pin " : "Unpin ") + label), [this, module, input, on] { session_.pin(module, input, !on); },
         [this, module, input, on] { session_.pin(module, input, on); });
}

// Call it after making the change. Without an undo stack the change stands and is not recorded.
// The closures passed in capture this, so they must not run once this object is gone.
void DesktopHand::step(const QString& text, std::function<void()> undo, std::function<void()> redo) {
    if (!undo_) return;
    // A figure gone or renamed since has nothing of this step to change.
    const auto guarded = [](std::function<void()> run) {
        return [run = std::move(run)] {
            try {
                run();
            } catch (const SessionError&) {
            }
        };
    };
    undo_->push(text, guarded(std::move(undo)), guarded(std::move(redo)));
}

// The callbacks capture this, so they are replaced with empty ones before the object goes.
DesktopHand::~DesktopHand() { afxqt::setHand({}); }

void DesktopHand::letGo() {
    held_.reset();
    if (!step_) return;
    // Moved out and cleared before pushing, so a second letGo finds no step and can't record the
    // drag twice.
    const Step done = std::move(*step_);
    step_.reset();
    if (!undo_ || !session_.network().module(done.figure)) return;
    // Both states are narrowed to the inputs held at the grab, the first from then and the second
    // from now.
    undo_->pushValues(done.text, done.figure, DesktopUndo::of(done.before, done.inputs),
                      DesktopUndo::of(undo_->standing(done.figure), done.inputs));
}

// Searches the figures' windows for the one that has this control among its children. Empty means
// the control belongs to no figure, and callers then do nothing.
std::string DesktopHand::moduleOf(HWND control) const {
    for (const std::string& name : session_.network().moduleNames()) {
        const auto children = afxdriver::childrenOf(session_.windowOf(name));
        if (std::find(children.begin(), children.end(), control) != children.end()) return name;
    }
    return {};
}
