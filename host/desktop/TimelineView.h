// A take on a timeline, on the desktop: a lane per joint the take moves, with a bar where
// the joint moved (from one value to the next that differs), the behaviour switches as
// marks in a lane of their own, and the playhead. A click (or a drag) at a time above the
// lanes (on the ruler or the behaviours' marks) takes the playhead there; a click on a
// joint's lane selects it for the next layer (Ctrl+click adds or removes one), and
// leaves the time; the selection is shown highlighted.
// Threads: the host thread (Qt's GUI thread).
#pragma once

#include "host/core/Host.h"
#include "host/takes/Overdub.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

class TimelineView : public QWidget {
public:
    using Joint = std::pair<std::string, int>;  // module, input
    TimelineView(HostSession& session, QWidget* parent);

    // Shows the take's text (an empty one: none); lanes keep their selection when they stay.
    // Throws SessionError for a take that can't be read.
    void show(const std::string& takeText);
    void setPlayhead(std::int64_t ns);  // scene time of the take; below 0: none
    std::int64_t playhead() const { return playhead_; }

    const std::set<Joint>& selected() const { return selected_; }
    void select(const std::set<Joint>& joints);
    void onSelect(std::function<void()> told) { selectedTold_ = std::move(told); }
    // Told of the scene time a click or a drag asks for (the playhead follows what the
    // player then says, through setPlayhead).
    void onSeek(std::function<void(std::int64_t)> told) { seekTold_ = std::move(told); }
    std::int64_t timeAt(int x) const;  // the scene time under a column, held to the take
    int xOf(std::int64_t ns) const { return x(ns); }

    // What the view shows, for its user and its tests.
    struct Lane {
        Joint joint;
        std::string label;                                    // the take's word, spaces for '_'
        std::vector<std::pair<std::int64_t, std::int64_t>> moved;  // spans where it moved
    };
    struct Mark {
        std::int64_t at;
        std::string label;  // "behavior 2 on", "freeze"
    };
    const std::vector<Lane>& lanes() const { return lanes_; }
    const std::vector<Mark>& marks() const { return marks_; }
    std::int64_t length() const { return length_; }
    // The lane under a point of the widget (-1: none), and where a lane is drawn.
    int laneAt(QPoint point) const;
    QRect laneRect(int lane) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int x(std::int64_t ns) const;
    HostSession& session_;
    std::vector<Lane> lanes_;
    std::vector<Mark> marks_;
    std::int64_t length_ = 0;
    std::int64_t playhead_ = -1;
    std::set<Joint> selected_;
    std::function<void()> selectedTold_;
    std::function<void(std::int64_t)> seekTold_;
    bool seeking_ = false;  // a press in the times: its drag seeks too
};
