/*
 * Shows one figure of the session as rows of sliders, buttons, poses and viewpoints, and keeps
 * them in step with it. A slider's value goes through move() into pending, and a frame timer has
 * flush() send it by deliver(). Values the session reports come in through delivered(), are
 * recorded by figure in got, and reach the rows by a second frame timer. A third timer polls
 * follow(), which rebuilds the rows when the figure's shape differs from the one they were made
 * from. Sending and undo go by the current name, so pending values must be flushed and the step
 * closed before the name changes.
 */
#include "host/desktop/DesktopPanel.h"
#include "host/desktop/Undo.h"

#include "host/core/FigureCamera.h"
#include "host/core/Host.h"
#include "host/describe/Describe.h"
#include "platform/files/WholeFile.h"
#include "platform/toolkit/qt/AfxQt.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QInputDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <numbers>
#include <optional>
#include <map>
#include <sstream>
#include <vector>

namespace {

// Why a figure whose world was read has no joints, as the loader's reading says.
std::string whyNoJoints(const MarionetteInspector& inspector, const std::string& world) {
    const std::string description = std::filesystem::path(inspector.descriptionPath(world.c_str())).filename().string();
    const std::string status = inspector.descriptionStatus(world.c_str());
    // The status is matched by its exact text; any status but these two falls through to the last
    // message, which quotes it.
    if (status == "file not found")
        return "No joints: the world has no description beside it ('" + description +
               "'). Describe this figure to write one from the world's joints.";
    if (status == "OK")
        return "No joints: its description '" + description +
               "' lists none (no <humanoid> element with a complete entry).";
    return "No joints: its description '" + description + "' can't be read (" + status + ").";
}

// The pose of that name the figure keeps, if any.
std::optional<JPoseBook::Pose> keptPose(HostSession& session, const std::string& figure, const std::string& pose) {
    const auto* book = dynamic_cast<const JPoseBook*>(session.network().module("poses:" + figure));
    const JPoseBook::Pose* found = book ? book->find(pose) : nullptr;
    // A copy goes out, so a step of undo can hold the pose after the book has changed it or
    // dropped it.
    return found ? std::optional<JPoseBook::Pose>(*found) : std::nullopt;
}

// The figure keeps that pose as it was (none: it keeps no pose of that name).
void putPose(HostSession& session, const std::string& figure, const std::string& pose,
             const std::optional<JPoseBook::Pose>& kept) {
    if (!kept) {
        session.forgetPose(figure, pose);
        return;
    }
    if (!session.network().module(figure)) return;  // the figure is gone: nothing to keep it
    auto* book = dynamic_cast<JPoseBook*>(session.network().module("poses:" + figure));
    // A book is made only when nothing bears its name. If a module of another type has that name,
    // book stays null and no pose is kept.
    if (!book && !session.network().module("poses:" + figure))
        book = dynamic_cast<JPoseBook*>(session.network().addModule("JPoseBook", "poses:" + figure));
    if (book) book->keep(*kept);
}

// What a joint's value means, as the window bound it.
struct Binding {
    // While false, offset and divisor are only the defaults below: the slider still steps by them,
    // but the row shows no degrees.
    bool bound = false;
    int offset = 32768;          // the value of angle 0
    // With these defaults 65535 is 32767 / 20871.337, about 1.57 radians, so the scale reaches
    // just under 90 degrees to each side of 32768.
    float divisor = 20871.337f;  // steps a radian
    double degrees(int value) const {
        const float radians = static_cast<float>(static_cast<double>(value - offset) / divisor);
        return radians * 180.0 / std::numbers::pi;
    }
    // The value n degrees on from value, on the slider's scale.
    int stepped(int value, double n) const {
        // Goes by way of the angle, so a step is the same number of degrees whatever the divisor.
        // From 32768 with the defaults, one degree is 364.27 steps and gives 33132; ten degrees
        // are 3642.7 and give 36411.
        const double target = (degrees(value) + n) * std::numbers::pi / 180.0 * divisor;
        // Rounds to the nearest step, then holds the result on the slider's scale: one degree up
        // from 65400 would be 65764 and becomes 65535.
        return static_cast<int>(std::clamp(std::lround(offset + target), 0L, 65535L));
    }
};

// A joint's slider: arrows step one degree, Page Up and Down ten, Home rests the joint.
class JointSlider final : public QSlider {
public:
    JointSlider(Binding binding, QWidget* parent) : QSlider(Qt::Horizontal, parent), binding_(binding) {
        setRange(0, 65535);
        // The wheel and clicks beside the handle go by the same steps.
        setSingleStep(std::max(1, binding.stepped(binding.offset, 1) - binding.offset));
        // At least 1, because the difference can be 0 or less: with an offset of 65535 the step up
        // is clamped back to 65535, and a negative divisor turns it downward.
        setPageStep(std::max(1, binding.stepped(binding.offset, 10) - binding.offset));
        setFocusPolicy(Qt::StrongFocus);
    }

protected:
    // Keys only set the slider's value. The valueChanged signal then takes the same way through
    // move() as a drag does.
    void keyPressEvent(QKeyEvent* event) override {
        double n = 0;
        switch (event->key()) {
        case Qt::Key_Right:
        case Qt::Key_Up: n = 1; break;
        case Qt::Key_Left:
        case Qt::Key_Down: n = -1; break;
        case Qt::Key_PageUp: n = 10; break;
        case Qt::Key_PageDown: n = -10; break;
        case Qt::Key_Home:
            // An unbound joint has no known angle 0, so it stays where it is. Returning here also
            // keeps QSlider from its own Home, which goes to the minimum.
            if (binding_.bound) setValue(binding_.offset);
            event->accept();
            return;
        default:
            QSlider::keyPressEvent(event);
            return;
        }
        // At an end of the scale the clamped value equals the present one, so valueChanged isn't
        // emitted and nothing is sent.
        setValue(binding_.stepped(value(), n));
        event->accept();
    }

private:
    Binding binding_;
};

// The widgets belong to the panel's content, not to the row. Rows are cleared before that content
// is replaced, so their pointers don't outlive it.
struct Row {
    int input = 0;
    Binding binding;
    JointSlider* slider = nullptr;
    QLabel* value = nullptr;
};

}  // namespace

// The panel's whole state. The title, scroll area and status line are made once by the
// constructor; rest, the rows and the behaviour buttons point into the scrolled content and are
// made anew by each rebuild().
struct FigurePanel::Parts {
    Parts(HostSession& s, FigurePanel& p)
        : session(s), panel(p),
          listening(s, [this](const std::string& module, int input, int value) {
              delivered(module, input, value);
          }) {}

    HostSession& session;
    FigurePanel& panel;
    std::string name;
    std::string shape;  // what the rows were made from
    std::string posesShown;  // and the pose list
    // The pose names in one string, each ended by a newline so that 'a' and 'b' differ from 'ab'.
    // follow() compares it with posesShown to notice a pose kept or forgotten elsewhere.
    std::string posesOf() const {
        std::string names;
        if (target())
            for (const std::string& pose : session.poseNames(name)) names += pose + '\n';
        return names;
    }
    QLabel* title = nullptr;
    QScrollArea* scroll = nullptr;
    QLabel* status = nullptr;
    std::vector<Row> rows;
    QPushButton* rest = nullptr;
    std::vector<std::pair<int, QPushButton*>> behaviours;  // behaviour k's button

    // What each figure got in this session, whoever sent it.
    struct Got {
        // Only compared, not followed: it tells whether the name now stands for another module.
        const JModuleObj* module = nullptr;
        std::uint64_t seen = 0;  // the network's epoch when module was the one of that name
        // The last value by input; an input missing here has been sent nothing since the record
        // began.
        std::map<int, int> values;
    };
    // A std::map, because lastGot points at an element: adding other figures leaves that address
    // good, and only an erase ends it. Whoever erases an entry must therefore clear lastGot, as
    // follow() and renamed() do.
    std::map<std::string, Got> got;
    // The figure the last value went to: values in a row to one figure look nothing up.
    Got* lastGot = nullptr;
    std::string lastGotName;

    // The figure's inputs, each made ready by its first value (a value after it looks
    // nothing up by name); made again when the rows are.
    std::vector<HostSession::Input> inputs;
    // A drag's values waiting for the next frame (input, value), and those being sent:
    // both keep their room, so a drag costs no allocation a value.
    std::vector<std::pair<int, int>> pending, flushing;
    QTimer flusher;
    // Inputs of the figure shown whose value came since the rows last showed it: a flood
    // of values costs the rows one update a frame.
    std::vector<int> arrived;
    QTimer shower;
    // Time since the last flush. It lets the first value after a pause go at once, while a drag is
    // held to one flush a frame.
    QElapsedTimer sinceFlush;
    QTimer follower;
    // Declared after the records, rows and timer its callback works on, so it is made after them
    // and destroyed before them.
    ValueListening listening;

    // The step of undo that the person's moves make, open from the first move (or a
    // slider's press) until its values are sent with no slider held.
    DesktopUndo* undo = nullptr;
    // before holds the standing of the whole figure at the start; closeStep() cuts it, and the
    // standing at the end, down to the inputs moved.
    struct Step {
        std::string figure;
        DesktopUndo::Values before;
        std::vector<int> inputs;  // the inputs moved
    };
    std::optional<Step> step;
    void openStep(int input);
    void closeStep();
    // A step of what run does to the whole figure (Rest, a pose recalled).
    void figureStep(const QString& text, const std::function<void()>& run,
                    const std::function<void(DesktopUndo::Values&)>& after = {},
                    std::function<void(const std::string&)> redo = {});

    // Looked up by name at each call and not stored, since the module may be removed between two
    // events; null then, and when no figure is chosen.
    JModuleObj* target() const { return name.empty() ? nullptr : session.network().module(name); }
    std::string shapeOf(JModuleObj* module) const;
    void rebuild();
    void describeFigure(const std::string& world);
    void move(int input, int value);
    void flush();
    void deliver(int input, int value);
    void guarded(const std::function<void()>& run);  // what fails is said in the status line
    void markBehaviours();
    void delivered(const std::string& module, int input, int value);
    void showArrived();
    void showValue(Row& row, const int* value);
    Row* rowOf(int input) {
        for (Row& row : rows)
            if (row.input == input) return &row;
        return nullptr;
    }
    // True while a value the person set waits for the next flush. showArrived() leaves such a
    // slider alone, or it would jump back to an older value.
    bool isPending(int input) const {
        return std::any_of(pending.begin(), pending.end(), [input](const auto& p) { return p.first == input; });
    }
};

// Makes a string that changes whenever the rows would have to be made differently; follow()
// compares it with the one stored by rebuild(). The words for no module and for a module that
// isn't a figure can't be taken for a figure's shape, which starts with a number.
std::string FigurePanel::Parts::shapeOf(JModuleObj* module) const {
    // Everything the rows show: ports, labels, bindings and the world they came from.
    if (!module) return "none";
    const MarionetteInspector* inspector = session.inspector();
    MarionetteState state{};
    if (!inspector || !inspector->state(module, &state)) return "other";
    // A figure of 20 inputs and 17 joints in a.wrl starts as '20/17/a.wrl'; a null path counts as
    // an empty one.
    std::string shape = std::to_string(state.inputCount) + "/" + std::to_string(state.jointCount) + "/" +
                        (state.humanoidPath ? state.humanoidPath : "");
    MarionetteViewerState viewer{};
    // Added only while the viewer has a window, so opening or closing the viewer also changes the
    // shape and brings new rows with the right bindings.
    if (inspector->viewer(module, &viewer) && viewer.window)
        shape += "/" + std::to_string(viewer.boundJointCount) + "/" + (viewer.pathText ? viewer.pathText : "");
    for (int i = 0; i < state.inputCount; ++i) {
        const JString tag = module->inputTag(i);
        shape += "\n";
        shape += tag.isNull() ? "" : static_cast<const char*>(tag);
        MarionetteViewerJoint joint{};
        // Inputs from jointCount on aren't joints, and the test before the call keeps the viewer
        // from being asked about them.
        if (i < state.jointCount && inspector->viewerJoint(module, i, &joint) && joint.bound)
            shape += "|" + std::to_string(joint.offset) + "|" + std::to_string(joint.divisor);
    }
    return shape;
}

// Makes the whole content anew from the module of the current name. What still waits to be sent is
// dropped here, so a caller that wants it delivered must flush() first.
void FigurePanel::Parts::rebuild() {
    // Before the rows go, because the step's text takes the joint's name from its row.
    closeStep();
    JModuleObj* module = target();
    // Stored before the rows are made, as the state that follow() will compare with.
    shape = shapeOf(module);
    posesShown = posesOf();
    rows.clear();
    // These were resolved for the figure shown before, and deliver() tells them apart by index
    // alone: one left over would send to the former figure.
    inputs.clear();
    rest = nullptr;
    behaviours.clear();
    pending.clear();
    flusher.stop();
    arrived.clear();  // the new rows show every value the figure got
    shower.stop();
    status->clear();

    auto* content = new QWidget;
    content->setObjectName("panelContent");
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(6, 6, 6, 6);
    const auto addHint = [layout](const QString& text) {
        auto* hint = new QLabel(text);
        hint->setObjectName("hint");
        hint->setWordWrap(true);
        layout->addWidget(hint);
    };
    const MarionetteInspector* inspector = session.inspector();
    MarionetteState state{};
    if (!module) {
        title->setText(name.empty() ? "No figure chosen" : QString::fromStdString(name));
        addHint(name.empty() ? "Choose a figure in the list, or make one with Figure ▸ New figure."
                             : "This module is gone.");
    } else if (!inspector || !inspector->state(module, &state)) {
        title->setText(QString::fromStdString(name));
        addHint("Not a figure: a module of the host, with nothing to move.");
    } else {
        QString heading = QString::fromStdString(name);
        if (state.humanoidPath && *state.humanoidPath)
            heading += QString::fromStdString(
                "  (" + std::filesystem::path(state.humanoidPath).filename().string() + ")");
        title->setText(heading);
        Got& record = got[name];
        // A module that took over the name starts with an empty record, so its rows don't show
        // what its predecessor got. The record is assigned in place, which keeps lastGot good.
        if (record.module != module) record = {module, session.network().epoch(), {}};

        const std::string world = state.humanoidPath ? state.humanoidPath : "";
        if (state.jointCount == 0 && world.empty()) {
            addHint("No joints yet: Figure ▸ Open viewer, then pick a world with the viewer's file-open "
                    "button.");
        } else if (state.jointCount == 0) {
            // A world without joints here: why, and the offer to describe its figure.
            addHint(QString::fromStdString(whyNoJoints(*inspector, world)));
            auto* offer = new QPushButton("Describe this figure…");
            offer->setObjectName("describe");
            QObject::connect(offer, &QPushButton::clicked, &panel, [this, world] { describeFigure(world); });
            layout->addWidget(offer, 0, Qt::AlignLeft);
        } else {
            auto* grid = new QGridLayout;
            grid->setHorizontalSpacing(10);
            grid->setVerticalSpacing(4);
            grid->setColumnStretch(1, 1);
            const QFontMetrics metrics(content->font());
            // Room for the widest text of a bound joint, so the column doesn't shift as the values
            // change.
            const int valueWidth = metrics.horizontalAdvance("65535  -180.0°") + 8;
            bool anyBound = false;
            for (int i = 0; i < state.jointCount; ++i) {
                Row row;
                row.input = i;
                MarionetteViewerJoint joint{};
                // An unbound joint keeps the default binding: its slider still moves and sends
                // values, but its text shows no angle and Home does nothing.
                if (inspector->viewerJoint(module, i, &joint) && joint.bound)
                    row.binding = {true, joint.offset, joint.divisor};
                anyBound = anyBound || row.binding.bound;
                const JString tag = module->inputTag(i);
                auto* label = new QLabel(tag.isNull() ? QString("input %1").arg(i)
                                                      : QString::fromUtf8(static_cast<const char*>(tag)));
                label->setObjectName(QString("label %1").arg(i));
                row.slider = new JointSlider(row.binding, content);
                row.slider->setObjectName(QString("joint %1").arg(i));
                row.slider->setAccessibleName(label->text());
                label->setBuddy(row.slider);
                row.value = new QLabel;
                row.value->setObjectName(QString("value %1").arg(i));
                row.value->setMinimumWidth(valueWidth);
                row.value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
                grid->addWidget(label, i, 0);
                grid->addWidget(row.slider, i, 1);
                grid->addWidget(row.value, i, 2);
                const auto known = record.values.find(i);
                {
                    // Showing a known value must not send it again: signals are blocked here, and
                    // the handlers are connected only further down.
                    const QSignalBlocker quiet(row.slider);
                    row.slider->setValue(known != record.values.end() ? known->second : row.binding.offset);
                }
                // Null stands for never sent. A bound joint then reads 'not sent', although its
                // slider has to stand somewhere and is put at the offset.
                showValue(row, known != record.values.end() ? &known->second : nullptr);
                const int input = i;
                QObject::connect(row.slider, &QSlider::valueChanged,
                                 [this, input](int value) { move(input, value); });
                // Opened at the press, before the first move, so that the step starts from where
                // the joint stood when it was grabbed.
                QObject::connect(row.slider, &QSlider::sliderPressed, [this, input] { openStep(input); });
                QObject::connect(row.slider, &QSlider::sliderReleased, [this] {
                    flush();  // the drag's last value, then its step
                    // flush() has already closed the step unless another slider is still held; a
                    // second call finds no step and returns.
                    closeStep();
                });
                rows.push_back(row);
            }
            layout->addLayout(grid);

            // The top inputs: "freeze" and the behaviours, each sent 1, four a row.
            auto* buttons = new QGridLayout;
            buttons->setSpacing(4);
            constexpr int perRow = 4;
            for (int i = state.jointCount; i < state.inputCount; ++i) {
                const JString tag = module->inputTag(i);
                auto* button = new QPushButton(
                    tag.isNull() ? QString("input %1").arg(i) : QString::fromUtf8(static_cast<const char*>(tag)));
                button->setObjectName(QString("input %1").arg(i));
                const int input = i;
                if (i > state.jointCount) {  // a behaviour: shown pressed while it runs
                    button->setCheckable(true);
                    // The first input after the joints is a plain button, and the behaviours count
                    // from the one after it: with 17 joints, input 17 is plain and input 18 is
                    // behaviour 0.
                    behaviours.emplace_back(i - state.jointCount - 1, button);
                }
                QObject::connect(button, &QPushButton::clicked, [this, input] {
                    deliver(input, 1);
                    // A click flips a checkable button by itself, so the button is set back at
                    // once to what the viewer reports.
                    markBehaviours();
                });
                const int n = i - state.jointCount;
                // Fills row by row: the sixth button has n = 5 and lands in row 1, column 1.
                buttons->addWidget(button, n / perRow, n % perRow);
            }
            rest = new QPushButton("Rest");
            rest->setObjectName("rest");
            rest->setToolTip("Stop the behaviours, send every bound joint the value of angle 0, and let go of the joints held by hand");
            rest->setEnabled(anyBound);
            QObject::connect(rest, &QPushButton::clicked, [this] {
                closeStep();
                // Values still waiting would go out at the next frame and move joints away from
                // their rest.
                pending.clear();
                // The redo rests the figure again by the name it is handed, not by the panel's
                // own, which may be another figure's by then.
                figureStep("Rest", [this] { guarded([this] { session.rest(name); }); }, {},
                           [this](const std::string& figure) { session.rest(figure); });
                markBehaviours();
            });
            buttons->addWidget(rest, 0, perRow + 1);
            // The empty column between the buttons and Rest takes the spare width and pushes Rest
            // to the right edge.
            buttons->setColumnStretch(perRow, 1);
            layout->addLayout(buttons);

            // Poses: kept under a name, recalled at once or over the seconds given.
            auto* poses = new QHBoxLayout;
            auto* list = new QComboBox;
            list->setObjectName("poses");
            list->setToolTip("The poses kept for this figure (saved with the network)");
            for (const std::string& pose : session.poseNames(name)) list->addItem(QString::fromStdString(pose));
            auto* recall = new QPushButton("Recall");
            recall->setObjectName("recallPose");
            recall->setEnabled(list->count() > 0);
            auto* over = new QDoubleSpinBox;
            over->setObjectName("poseSeconds");
            over->setRange(0, 60);
            over->setDecimals(1);
            over->setSingleStep(0.5);
            over->setSuffix(" s");
            over->setToolTip("Move there over this many seconds (0: at once)");
            auto* keep = new QPushButton("Keep pose…");
            keep->setObjectName("keepPose");
            keep->setToolTip("Keep where every joint stands now as a pose");
            keep->setEnabled(anyBound);
            QObject::connect(recall, &QPushButton::clicked, [this, list, over] {
                closeStep();
                // As with Rest, a waiting value would otherwise be sent after the recall and
                // disturb the pose.
                pending.clear();
                const std::string pose = list->currentText().toStdString();
                // Over a time, the step is of where the recall lands.
                const auto lands = [this, pose](DesktopUndo::Values& after) {
                    const auto* book = dynamic_cast<const JPoseBook*>(session.network().module("poses:" + name));
                    const JPoseBook::Pose* found = book ? book->find(pose) : nullptr;
                    if (!found) return;
                    // The pose's values replace the standing ones, but only for inputs the
                    // standing has. From {0: 100, 1: 200} and a pose {1: 300, 5: 9} comes {0: 100,
                    // 1: 300}.
                    std::map<int, int> at(after.begin(), after.end());
                    for (const auto& [input, value] : found->values)
                        if (at.count(input)) at[input] = value;
                    after.assign(at.begin(), at.end());
                };
                figureStep(QString("Recall pose '%1'").arg(QString::fromStdString(pose)),
                           [&] { guarded([&] { session.recallPose(name, pose, over->value()); }); }, lands);
            });
            QObject::connect(keep, &QPushButton::clicked, [this] {
                flush();  // a drag's last value first: the pose is what the figure shows
                QInputDialog dialog(&panel);
                dialog.setObjectName("poseName");
                dialog.setWindowTitle("Keep pose");
                dialog.setLabelText("Name of the pose:");
                dialog.setWindowModality(Qt::WindowModal);
                // A name of nothing but spaces counts as empty and keeps no pose, just as Cancel
                // does.
                if (dialog.exec() != QDialog::Accepted || dialog.textValue().trimmed().isEmpty()) return;
                const std::string pose = dialog.textValue().trimmed().toStdString();
                // Read before the keeping, which may replace a pose of the same name. Undo puts
                // this one back, or forgets the name when there was none.
                const std::optional<JPoseBook::Pose> was = keptPose(session, name, pose);
                guarded([&] { session.keepPose(name, pose); });
                const std::optional<JPoseBook::Pose> now = keptPose(session, name, pose);
                if (!undo || !now || (was && was->values == now->values)) return;  // kept as it was: no step
                // The step holds the session and copies of the names and poses, but nothing of the
                // panel, which may show another figure when the step is undone.
                HostSession& s = session;
                const std::string figure = name;
                undo->push(QString("Keep pose '%1'").arg(QString::fromStdString(pose)),
                           [&s, figure, pose, was] { putPose(s, figure, pose, was); },
                           [&s, figure, pose, now] { putPose(s, figure, pose, now); });
            });
            poses->addWidget(new QLabel("Pose:"));
            poses->addWidget(list, 1);
            poses->addWidget(over);
            poses->addWidget(recall);
            poses->addWidget(keep);
            layout->addLayout(poses);

            // The world's own viewpoints: the viewer's camera goes to the one chosen.
            if (const std::vector<std::string> views = viewpointsOf(session, name); !views.empty()) {
                auto* viewing = new QHBoxLayout;
                auto* chosen = new QComboBox;
                chosen->setObjectName("viewpoints");
                chosen->setToolTip("The world's own viewpoints: the viewer looks from the one chosen");
                for (const std::string& view : views) chosen->addItem(QString::fromStdString(view));
                // activated comes only from the person's choice, not from filling the list, so a
                // rebuild doesn't move the camera.
                QObject::connect(chosen, qOverload<int>(&QComboBox::activated), [this](int index) {
                    // The camera is asked for at each choice, since the viewer may have been
                    // closed or opened after the list was made; without one the choice does
                    // nothing.
                    if (const ComRef<IWorldNavigate> camera = cameraOf(session, name)) camera->ToViewpoint(index);
                });
                viewing->addWidget(new QLabel("Viewpoint:"));
                viewing->addWidget(chosen, 1);
                layout->addLayout(viewing);
            }
        }
    }
    // New buttons start unpressed, so those of running behaviours are marked before the content is
    // shown.
    markBehaviours();
    layout->addStretch(1);
    // The old content may be in the middle of one of its own handlers: it goes later.
    if (QWidget* old = scroll->takeWidget()) old->deleteLater();
    // setWidget() deletes at once a widget still in place, which is why the old content was taken
    // out first.
    scroll->setWidget(content);
}

// A null value means the figure got none. With the default binding, 33132 reads '33132  1.0°'.
void FigurePanel::Parts::showValue(Row& row, const int* value) {
    QString text;
    if (!value)
        text = row.binding.bound ? "not sent" : "unbound";
    else if (row.binding.bound)
        text = QString("%1  %2°").arg(*value).arg(row.binding.degrees(*value), 0, 'f', 1);
    else
        text = QString("%1  unbound").arg(*value);
    row.value->setText(text);
}

// "Describe this figure…": what describe finds in the world, shown before anything is
// written; the file replaced only when the user says so; then the world picked again, so
// its joints bind and the panel shows them.
void FigurePanel::Parts::describeFigure(const std::string& world) {
    // A copy, because the dialogs below run the event loop, and the panel may show another figure
    // by the time they close.
    const std::string figureName = name;
    const QString title = "Describe this figure";
    // Returns nothing, so that 'return say(...)' both tells the person and ends the function.
    auto say = [&](const std::string& what, const char* object) {
        QMessageBox box(QMessageBox::Critical, title, QString::fromStdString(what), QMessageBox::Ok, &panel);
        box.setObjectName(object);
        box.exec();
    };
    describe::Figure figure;
    std::string error;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool read = describe::describeWorld(world, &figure, &error);
    QApplication::restoreOverrideCursor();
    if (!read) return say(error, "describeFailed");
    // The same path whyNoJoints() names, so the file is written where the inspector looks for this
    // world's description.
    const std::string target = session.inspector()->descriptionPath(world.c_str());
    std::ostringstream report;
    describe::writeReport(figure, std::filesystem::path(world).filename().string(), "", report);
    if (figure.joints.empty())
        return say("No joint to describe in '" + world +
                       "': joints are instances of a PROTO named Joint, or Transforms DEF'd hanim_NAME.\n\n" +
                       report.str(),
                   "describeFailed");

    QDialog found(&panel);
    found.setObjectName("describeFound");
    found.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&found);
    auto* summary = new QLabel(QString::fromStdString(
        "Found " + std::to_string(figure.joints.size()) + " joint" + (figure.joints.size() == 1 ? "" : "s") +
        " in '" + std::filesystem::path(world).filename().string() + "' (" + figure.order + ")" +
        (figure.skipped.empty() ? "" : ", skipped " + std::to_string(figure.skipped.size())) +
        ". Its description goes to '" + target + "'."));
    summary->setWordWrap(true);
    layout->addWidget(summary);
    auto* text = new QPlainTextEdit(QString::fromStdString(report.str()));
    text->setObjectName("report");
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text->setMinimumSize(900, 360);
    layout->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel);
    buttons->addButton("Write the description", QDialogButtonBox::AcceptRole)->setObjectName("write");
    QObject::connect(buttons, &QDialogButtonBox::accepted, &found, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &found, &QDialog::reject);
    layout->addWidget(buttons);
    if (found.exec() != QDialog::Accepted) return;

    struct stat info {};
    // lstat doesn't follow links, so a link whose target is gone also counts as present and is
    // asked about.
    if (lstat(target.c_str(), &info) == 0) {
        QMessageBox replace(QMessageBox::Warning, title,
                            QString::fromStdString("'" + target + "' is there. Replace it?"),
                            QMessageBox::Yes | QMessageBox::No, &panel);
        replace.setObjectName("describeReplace");
        // Enter answers No, so a file already there is replaced only by a deliberate choice.
        replace.setDefaultButton(QMessageBox::No);
        if (replace.exec() != QMessageBox::Yes) return;
    }
    // write() returns the problem as text, and an empty text means that it succeeded.
    if (const std::string problem = wholefile::write(target, describe::descriptionText(figure)); !problem.empty())
        return say("Can't write '" + target + "': " + problem, "describeFailed");
    // The panel may have been rebuilt meanwhile: the figure is found by its name again.
    if (!session.network().module(figureName)) return;
    // A failure from here on leaves the description written; only the opening or the picking has
    // to be done again.
    try {
        if (!session.windowOf(figureName)) session.open(figureName);
        session.pick(figureName, world);
    } catch (const std::exception& e) {
        return say(e.what(), "describeFailed");
    }
    // Shows the newly bound joints at once, without waiting for the timer's next turn.
    panel.follow();
}

// Queues a slider's value. The step is opened first, while the figure still stands as it did
// before the value.
void FigurePanel::Parts::move(int input, int value) {
    openStep(input);
    // One entry an input, the newest value winning: 100, 105 and 110 within one frame send only
    // 110.
    const auto at = std::find_if(pending.begin(), pending.end(), [input](const auto& p) { return p.first == input; });
    if (at != pending.end())
        at->second = value;
    else
        pending.emplace_back(input, value);
    // A flush is already due and will take this value along; starting the timer again would put it
    // off with each move.
    if (flusher.isActive()) return;
    const int period = 1000 / afxqt::framesPerSecond;
    const qint64 since = sinceFlush.isValid() ? sinceFlush.elapsed() : period;
    // Waits only for what is left of the frame. With a period of 16 ms and a flush 5 ms ago it
    // waits 11; after 40 ms, or with no flush so far, it waits 0 and runs at the next turn of the
    // event loop.
    flusher.start(static_cast<int>(std::max<qint64>(0, period - since)));
}

// Sends the waiting values in one go. Called by the timer, and directly wherever a last value must
// arrive before something else happens.
void FigurePanel::Parts::flush() {
    sinceFlush.start();
    // flushing was left empty, so pending gets an empty vector that keeps its room. Values moved
    // while these are being sent go into pending and don't disturb the loop.
    flushing.swap(pending);
    pending.clear();
    std::sort(flushing.begin(), flushing.end());  // in the inputs' order
    for (const auto& [input, value] : flushing) deliver(input, value);
    flushing.clear();
    // Keys, the wheel, a click beside the handle: a step each frame's values.
    if (std::none_of(rows.begin(), rows.end(), [](const Row& row) { return row.slider->isSliderDown(); }))
        closeStep();
}

void FigurePanel::Parts::openStep(int input) {
    // With no undo, or with the figure gone, moves are still queued but make no step.
    if (!undo || !target()) return;
    if (!step || step->figure != name) {
        closeStep();
        // The standing is read now, before any value of this step is sent; later moves only add
        // their inputs.
        step = Step{name, undo->standing(name), {}};
    }
    if (std::find(step->inputs.begin(), step->inputs.end(), input) == step->inputs.end()) step->inputs.push_back(input);
}

// Ends the open step with the figure as it stands now, so the values that belong to it must be
// flushed before.
void FigurePanel::Parts::closeStep() {
    if (!step) return;
    // Taken out and cleared before the push, so that a call coming back here meanwhile finds no
    // open step.
    const Step done = std::move(*step);
    step.reset();
    if (!undo) return;
    QString text = "Move";
    // A joint is named only if it alone was moved and its figure is still the one shown, since the
    // rows belong to the shown figure; otherwise the text stays 'Move'.
    if (done.inputs.size() == 1 && done.figure == name)
        if (const Row* row = rowOf(done.inputs.front()))
            text = "Move " + row->slider->accessibleName();
    undo->pushValues(text, done.figure, DesktopUndo::of(done.before, done.inputs),
                     DesktopUndo::of(undo->standing(done.figure), done.inputs));
}

void FigurePanel::Parts::figureStep(const QString& text, const std::function<void()>& run,
                                    const std::function<void(DesktopUndo::Values&)>& after,
                                    std::function<void(const std::string&)> redo) {
    // Without an undo the action still runs; it only leaves no step.
    if (!undo || !target()) return run();
    const DesktopUndo::Values before = undo->standing(name);
    run();
    if (!target()) return;
    DesktopUndo::Values now = undo->standing(name);
    // Lets the caller put in values the figure hasn't reached yet, as for a pose recalled over
    // some seconds.
    if (after) after(now);
    undo->pushValues(text, name, before, now, std::move(redo));
}

void FigurePanel::Parts::markBehaviours() {
    JModuleObj* module = target();
    MarionetteViewerState viewer{};
    // With no module, no inspector or no viewer state, the buttons are all shown unpressed.
    const bool known = module && session.inspector() && session.inspector()->viewer(module, &viewer);
    for (auto& [k, button] : behaviours) {
        // k is checked against the array's length before it is used as an index, as a figure may
        // have more top inputs than that.
        const bool on = known && k >= 0 && k < marionette::behaviourCount && viewer.behaviourActive[k];
        // setChecked() doesn't emit clicked, so marking a button sends nothing to the figure.
        if (button->isChecked() != on) button->setChecked(on);
    }
}

void FigurePanel::Parts::deliver(int input, int value) {
    guarded([&] {
        const auto at = static_cast<std::size_t>(input);
        // Thrown inside guarded(), so the message ends up in the status line; it also comes before
        // the negative number could be used as an index.
        if (input < 0) throw SessionError("no input " + std::to_string(input) + " on '" + name + "'");
        if (at >= inputs.size()) inputs.resize(at + 1);
        // An entry whose index isn't this input hasn't been resolved yet. It is looked up by name
        // once and reused until rebuild() clears the list.
        if (inputs[at].index() != input) inputs[at] = session.input(name, input);
        session.send(inputs[at], value);
    });
}

// Keeps these exceptions out of Qt's event loop, which handlers must not throw into. The message
// stays until the next failure or rebuild() replaces or clears it.
void FigurePanel::Parts::guarded(const std::function<void()>& run) {
    try {
        run();
    } catch (const SessionError& e) {
        status->setText(QString::fromStdString(e.what()));
    } catch (const CException& e) {
        status->setText(QString::fromStdString(e.text()));
    } catch (const std::exception& e) {
        status->setText(QString::fromStdString(e.what()));
    }
}

// Called for values to any figure, shown or not, so that a figure chosen later can show what it
// got. The work for each value is kept small, as behaviours can send many.
void FigurePanel::Parts::delivered(const std::string& module, int input, int value) {
    if (!lastGot || module != lastGotName) {
        lastGot = &got[module];
        lastGotName = module;
    }
    Got& record = *lastGot;
    // Whether the module of that name is still the one the record is of: only a removal
    // (or another network) can change that, and the network's epoch says so.
    const std::uint64_t epoch = session.network().epoch();
    // The lookup by name is made only when the epoch has moved or no module is recorded yet. An
    // unchanged module keeps its values, and another one starts an empty record.
    if (record.seen != epoch || !record.module) {
        const JModuleObj* now = session.network().module(module);
        if (record.module != now) record = {now, epoch, {}};
        record.seen = epoch;
    }
    record.values[input] = value;
    // Values for the buttons' inputs are recorded as well, but only joints have a row to update.
    if (module != name || !rowOf(input)) return;
    if (std::find(arrived.begin(), arrived.end(), input) == arrived.end()) arrived.push_back(input);
    // Started by the first arrival and not restarted by later ones, so a steady stream can't keep
    // putting the update off.
    if (!shower.isActive()) shower.start(1000 / afxqt::framesPerSecond);
}

void FigurePanel::Parts::showArrived() {
    const Got& record = got[name];
    for (const int input : arrived) {
        Row* row = rowOf(input);
        const auto value = record.values.find(input);
        if (!row || value == record.values.end()) continue;
        // The text follows what the figure got even while its slider is held and stays under the
        // hand.
        showValue(*row, &value->second);
        // The hand on the slider wins over what arrives meanwhile; otherwise the slider
        // shows what the figure got, without sending it again.
        if (row->slider->isSliderDown() || isPending(input)) continue;
        const QSignalBlocker quiet(row->slider);
        row->slider->setValue(value->second);
    }
    arrived.clear();
}

FigurePanel::FigurePanel(HostSession& session, QWidget* parent)
    : QWidget(parent), parts_(std::make_unique<Parts>(session, *this)) {
    setObjectName("panel");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    parts_->title = new QLabel;
    parts_->title->setObjectName("panelTitle");
    QFont bold = parts_->title->font();
    bold.setBold(true);
    parts_->title->setFont(bold);
    parts_->title->setContentsMargins(6, 4, 6, 0);
    layout->addWidget(parts_->title);
    parts_->scroll = new QScrollArea;
    parts_->scroll->setWidgetResizable(true);
    parts_->scroll->setFrameShape(QFrame::NoFrame);
    parts_->scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(parts_->scroll, 1);
    parts_->status = new QLabel;
    parts_->status->setObjectName("panelStatus");
    parts_->status->setWordWrap(true);
    layout->addWidget(parts_->status);

    // Both frame timers run once for each start, while the follower below repeats.
    parts_->flusher.setSingleShot(true);
    parts_->shower.setSingleShot(true);
    QObject::connect(&parts_->shower, &QTimer::timeout, [this] { parts_->showArrived(); });
    QObject::connect(&parts_->flusher, &QTimer::timeout, [this] { parts_->flush(); });
    QObject::connect(&parts_->follower, &QTimer::timeout, [this] { follow(); });
    parts_->follower.start(200);
    // Last, because rebuild() writes to the title, scroll area and status line made above.
    parts_->rebuild();
}

// Defined here because destroying parts_ needs the complete Parts, which only this source has.
FigurePanel::~FigurePanel() = default;

void FigurePanel::showModule(const std::string& name) {
    // The same name isn't enough: if its shape has changed meanwhile, the rows are made again.
    if (name == parts_->name && parts_->shape == parts_->shapeOf(parts_->target())) return;
    finishStep();  // a drag's last value still goes to the figure it was meant for
    parts_->name = name;
    parts_->rebuild();
}

const std::string& FigurePanel::module() const { return parts_->name; }

// Runs five times a second and brings the panel up to date with changes made elsewhere;
// describeFigure() also calls it directly.
void FigurePanel::follow() {
    parts_->markBehaviours();  // a behaviour may have been switched from anywhere
    JModuleObj* module = parts_->target();
    const std::string shape = parts_->shapeOf(module);
    if (shape == parts_->shape) {
        if (parts_->posesOf() != parts_->posesShown) {
            // The figure and its inputs are the same: a slider moved since the last frame
            // (its value not yet sent) is not lost to the new rows.
            parts_->flush();
            parts_->rebuild();  // the values stay
        }
        return;
    }
    // A new world or new ports: what the figure got before means nothing now.
    if (module && parts_->shape != "none") {
        // Skipped when the module is gone or has just come back: then rebuild() decides by
        // comparing the module with the record's.
        parts_->got.erase(parts_->name);
        // It may point at the entry just erased; the next value looks its figure up again.
        parts_->lastGot = nullptr;
    }
    parts_->rebuild();
}

// Null for an input without a row, which includes the inputs shown as buttons.
QSlider* FigurePanel::slider(int input) const {
    Row* row = parts_->rowOf(input);
    return row ? row->slider : nullptr;
}

QString FigurePanel::valueText(int input) const {
    Row* row = parts_->rowOf(input);
    return row ? row->value->text() : QString();
}

int FigurePanel::pendingValues() const { return static_cast<int>(parts_->pending.size()); }

// True when nothing waits in either direction: no value to be sent and none to be shown.
bool FigurePanel::settled() const { return parts_->pending.empty() && parts_->arrived.empty(); }

void FigurePanel::setUndo(DesktopUndo* undo) {
    // The open step goes to the undo it was begun with, before that one is replaced.
    parts_->closeStep();
    parts_->undo = undo;
}

void FigurePanel::finishStep() {
    // Flushed first, so the step ends with the last value moved. A slider still held would leave
    // the step open, so it is closed explicitly.
    parts_->flush();
    parts_->closeStep();
}

void FigurePanel::renamed(const std::string& from, const std::string& to) {
    finishStep();
    Parts& p = *parts_;
    if (const auto found = p.got.find(from); found != p.got.end()) {
        // Moved out before the erase, which destroys the entry it lives in.
        Parts::Got record = std::move(found->second);
        p.got.erase(found);
        record.seen = 0;  // checked again at the next value
        p.got[to] = std::move(record);
    }
    // Its entry may have been erased above, and the name kept beside it may be the old one.
    p.lastGot = nullptr;
    p.lastGotName.clear();
    if (p.name == from) {
        // The new name has to be set first: rebuild() finds both the module and its recorded
        // values by it, so the rows keep what they showed.
        p.name = to;
        p.rebuild();
    }
}
