/*
 * Draws a take as a ruler in seconds, a row of marks for behaviour switches, lanes with bars where
 * an input's value changed, and a playhead. show() turns the take's text into lanes and marks, and
 * paintEvent() draws from those. x() and timeAt() convert between nanoseconds and columns, and
 * laneRect() places the lanes for both painting and the mouse. Clicks are passed on through
 * callbacks, and a seek moves the playhead just when the owner calls setPlayhead() in answer.
 */
#include "host/desktop/TimelineView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

constexpr int laneHeight = 18, marksHeight = 22, labelWidth = 150, margin = 6, rulerHeight = 16;
// Values closer than this in time are one movement, drawn as one bar.
constexpr std::int64_t together = 250000000;

QString qtext(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

// "left_elbow" in its quotes becomes left elbow. Quotes go only as a pair, and the size test keeps
// a lone quote from counting as both ends.
std::string shown(std::string word) {
    if (word.size() >= 2 && word.front() == '"' && word.back() == '"') word = word.substr(1, word.size() - 2);
    std::replace(word.begin(), word.end(), '_', ' ');
    return word;
}

}  // namespace

TimelineView::TimelineView(HostSession& session, QWidget* parent) : QWidget(parent), session_(session) {
    setObjectName("timeline");
    setMinimumHeight(rulerHeight + marksHeight + 2 * margin);
    setToolTip("Click or drag on the ruler to go to a time; click a joint's lane to layer it next (Ctrl+click: several)");
}

void TimelineView::show(const std::string& takeText) {
    lanes_.clear();
    marks_.clear();
    length_ = 0;
    if (!takeText.empty()) {
        const TakeLanes lanes = takeLanes(takeText);
        length_ = lanes.length;
        const MarionetteInspector* inspector = session_.inspector();
        for (const TakeLanes::Lane& lane : lanes.lanes) {
            // The input the word names now, and whether it is a joint of a figure.
            int index = -1, joints = -1;
            // A module or input the network lacks leaves index at -1: its lane is still drawn, but
            // a click can't select it.
            if (JModuleObj* module = session_.network().module(lane.module)) {
                try {
                    index = session_.inputIndex(*module, lane.input);
                } catch (const SessionError&) {
                }
                MarionetteState state{};
                if (inspector && inspector->state(module, &state)) joints = state.jointCount;
            }
            const std::string label = shown(lane.input);
            // In a figure the inputs after its joints are behaviours: with 20 joints, index 19
            // gets a lane and index 20 a mark. Without a figure the label decides.
            const bool behaviour = joints >= 0 ? index >= joints
                                               : label.rfind("behavior", 0) == 0 || label == "freeze";
            if (behaviour) {
                for (std::size_t i = 0; i < lane.times.size(); ++i)
                    marks_.push_back({lane.times[i], label == "freeze" || index == joints
                                                         ? std::string("freeze")
                                                         : label + (lane.values[i] ? " on" : " off")});
                continue;
            }
            Lane shownLane{{lane.module, index}, label, {}};
            // Builds the bars. The first value gives one of no length; a later change reaches back
            // to the value before it, but at most 0.25 s. Changes at 1.0, 3.0 and 3.1 s give 1.0
            // to 1.0 and 2.75 to 3.0, and the last, starting at 3.0, touches that bar and
            // stretches it to 3.1.
            for (std::size_t i = 0; i < lane.times.size(); ++i) {
                if (i > 0 && lane.values[i] == lane.values[i - 1]) continue;
                const std::int64_t from = i == 0 ? lane.times[i] : std::max(lane.times[i - 1], lane.times[i] - together);
                if (!shownLane.moved.empty() && from <= shownLane.moved.back().second)
                    shownLane.moved.back().second = lane.times[i];
                else
                    shownLane.moved.push_back({from, lane.times[i]});
            }
            lanes_.push_back(std::move(shownLane));
        }
        // The marks were gathered input by input, but painting spaces their labels from left to
        // right and needs them in time order.
        std::stable_sort(marks_.begin(), marks_.end(), [](const Mark& a, const Mark& b) { return a.at < b.at; });
    }
    // The selection survives a reload for joints that still have a lane, as when a layer rewrites
    // the take shown. selectedTold_ is not called for this.
    std::set<Joint> still;
    for (const Lane& lane : lanes_)
        if (selected_.count(lane.joint)) still.insert(lane.joint);
    selected_ = std::move(still);
    setMinimumHeight(sizeHint().height());
    updateGeometry();
    update();
}

void TimelineView::setPlayhead(std::int64_t ns) {
    // The owner calls this at each tick, so an unchanged time must not cost a repaint.
    if (ns == playhead_) return;
    playhead_ = ns;
    update();
}

void TimelineView::select(const std::set<Joint>& joints) {
    selected_ = joints;
    update();
    // Told last, so a listener that asks for the selection gets the new one.
    if (selectedTold_) selectedTold_();
}

QSize TimelineView::sizeHint() const {
    return {640, rulerHeight + marksHeight + static_cast<int>(lanes_.size()) * laneHeight + 2 * margin};
}

// At a width of 640 the times run from column 150 to 634, so the middle of a take falls on 150 +
// 242 = 392. Times past the end are not held back here.
int TimelineView::x(std::int64_t ns) const {
    const int left = labelWidth, right = width() - margin;
    if (length_ <= 0) return left;
    return left + static_cast<int>(static_cast<double>(ns) / static_cast<double>(length_) * (right - left));
}

QRect TimelineView::laneRect(int lane) const {
    return {0, margin + rulerHeight + marksHeight + lane * laneHeight, width(), laneHeight};
}

int TimelineView::laneAt(QPoint point) const {
    for (int i = 0; i < static_cast<int>(lanes_.size()); ++i)
        if (laneRect(i).contains(point)) return i;
    return -1;
}

// The reverse of x(), held to the take: a drag beyond either side gives 0 or the length. The first
// test also covers a view too narrow for any times, where clamp() would get its bounds the wrong
// way round.
std::int64_t TimelineView::timeAt(int column) const {
    const int left = labelWidth, right = width() - margin;
    if (length_ <= 0 || right <= left) return 0;
    const double part = static_cast<double>(std::clamp(column, left, right) - left) / (right - left);
    return std::llround(part * static_cast<double>(length_));
}

void TimelineView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // Above the lanes (the ruler, the behaviours), in the times: the playhead goes there,
    // and follows a drag. A lane is for choosing its joint: a click there leaves the time.
    if (event->pos().x() >= labelWidth && event->pos().y() < laneRect(0).top() && length_ > 0 && seekTold_) {
        seeking_ = true;
        seekTold_(timeAt(event->pos().x()));
    }
    // After a press above the lanes this gives -1, and the next test ends the method.
    const int lane = laneAt(event->pos());
    if (lane < 0 || lanes_[static_cast<std::size_t>(lane)].joint.second < 0) return;
    const Joint& joint = lanes_[static_cast<std::size_t>(lane)].joint;
    std::set<Joint> next = selected_;
    if (event->modifiers() & Qt::ControlModifier) {
        // erase() returns 0 for a joint that was not selected, so Ctrl+click adds or removes it.
        if (!next.erase(joint)) next.insert(joint);
    } else {
        next = {joint};
    }
    select(next);
}

void TimelineView::mouseMoveEvent(QMouseEvent* event) {
    // seeking_ is set by a press above the lanes, so a drag begun on a lane doesn't seek, while
    // one begun above goes on even when it strays over them.
    if (seeking_ && (event->buttons() & Qt::LeftButton) && seekTold_) seekTold_(timeAt(event->pos().x()));
}

void TimelineView::mouseReleaseEvent(QMouseEvent*) { seeking_ = false; }

void TimelineView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette& colours = palette();
    p.fillRect(rect(), colours.base());
    const int left = labelWidth, right = width() - margin;
    const QColor moved(47, 95, 179), selectedBack(47, 95, 179, 40), markColour(192, 57, 43);
    // The ruler: a tick each second (each ten when the take is long).
    p.setPen(colours.color(QPalette::Mid));
    const std::int64_t second = 1000000000;
    // A take of exactly 60 s still has a tick each second; one of 61 s has them at 0, 10 and so on
    // to 60.
    const std::int64_t step = length_ > 60 * second ? 10 * second : second;
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    p.setFont(small);
    for (std::int64_t t = 0; length_ > 0 && t <= length_; t += step) {
        p.drawLine(x(t), margin + rulerHeight - 4, x(t), height() - margin);
        p.setPen(colours.color(QPalette::Text));
        p.drawText(x(t) + 2, margin + rulerHeight - 5, QString::number(t / second) + " s");
        p.setPen(colours.color(QPalette::Midlight));
    }
    // Behaviour switches: a mark each, labelled.
    const int marksTop = margin + rulerHeight;
    p.setPen(colours.color(QPalette::Text));
    p.drawText(QRect(margin, marksTop, labelWidth - 2 * margin, marksHeight), Qt::AlignVCenter, "behaviours");
    int lastLabelEnd = -1;
    for (const Mark& mark : marks_) {
        const int at = x(mark.at);
        QPainterPath flag;
        flag.moveTo(at, marksTop + marksHeight - 3);
        flag.lineTo(at - 5, marksTop + 5);
        flag.lineTo(at + 5, marksTop + 5);
        flag.closeSubpath();
        p.fillPath(flag, markColour);
        const QString text = qtext(mark.label);
        // The flag is always drawn, its label just when it starts past the last one drawn. A label
        // 30 pixels wide at column 200 ends at 200 + 7 + 30 + 4 = 241, so the next needs a mark at
        // 235 or later.
        if (at + 7 > lastLabelEnd) {
            p.setPen(markColour);
            p.drawText(at + 7, marksTop + marksHeight - 6, text);
            lastLabelEnd = at + 7 + p.fontMetrics().horizontalAdvance(text) + 4;
        }
    }
    // A lane a joint: its name, and a bar where it moved.
    for (int i = 0; i < static_cast<int>(lanes_.size()); ++i) {
        const Lane& lane = lanes_[static_cast<std::size_t>(i)];
        const QRect r = laneRect(i);
        if (selected_.count(lane.joint)) p.fillRect(r, selectedBack);
        p.setPen(colours.color(QPalette::Midlight));
        p.drawLine(left, r.bottom(), right, r.bottom());
        p.setPen(colours.color(QPalette::Text));
        p.drawText(QRect(margin, r.top(), labelWidth - 2 * margin, r.height()), Qt::AlignVCenter,
                   p.fontMetrics().elidedText(qtext(lane.label), Qt::ElideRight, labelWidth - 2 * margin));
        for (const auto& [from, to] : lane.moved) {
            // At least 2 pixels wide, so that a bar of no length, such as a first value's, can be
            // seen.
            const int a = x(from), b = std::max(x(to), a + 2);
            p.fillRect(QRect(a, r.top() + 4, b - a, r.height() - 8), moved);
        }
    }
    // The playhead.
    if (playhead_ >= 0 && length_ > 0) {
        p.setPen(QPen(markColour, 2));
        p.drawLine(x(std::min(playhead_, length_)), margin, x(std::min(playhead_, length_)), height() - margin);
    }
}
