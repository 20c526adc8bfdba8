// The desktop back end. Every window record of the toolkit's model has a widget that
// follows it: windowChanged brings the widget up to date with its record (text, place,
// size, visibility, image, order). What a person does to a widget goes back to the model
// the way the driver's user actions go (a click, an edit, a command, a resize), so the
// module's code runs exactly as it does headless.
#include "platform/toolkit/qt/AfxQt.h"

#include "platform/toolkit/AfxInternal.h"
#include "platform/protocol/SceneTypes.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFileDialog>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <unordered_map>

namespace {

constexpr const char* windowProperty = "afxWindow";

std::function<void()>& frameHook() {
    static std::function<void()> hook;
    return hook;
}
std::function<void(HWND)>& closeHandler() {
    static std::function<void(HWND)> handler;
    return handler;
}

QString text(const std::string& s) { return QString::fromLocal8Bit(s.data(), static_cast<int>(s.size())); }
std::string text(const QString& s) { return s.toLocal8Bit().toStdString(); }

// The client size of a window in the model.
QSize clientSize(HWND window) {
    const CRect c = afxdriver::clientRect(window);
    return QSize(c.Width(), c.Height());
}

// One interface of the control a window hosts, released at the end; nothing when the
// window has no control (any more) or the control doesn't answer it.
template <class Interface>
class ControlInterface {
public:
    ControlInterface(HWND window, const GUID& iid) {
        IUnknown* control = afxdriver::controlOf(window);
        void* found = nullptr;
        if (control && SUCCEEDED(control->QueryInterface(iid, &found)))
            object_ = static_cast<Interface*>(found);
    }
    ~ControlInterface() {
        if (object_) object_->Release();
    }
    ControlInterface(const ControlInterface&) = delete;
    ControlInterface& operator=(const ControlInterface&) = delete;
    Interface* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    Interface* object_ = nullptr;
};

class Desktop;
Desktop* desktop = nullptr;  // the back end in place, when it is this one
afxqt::Hand hand;            // what takes hold of a figure, when a host gives one

// A dialog or a top-level window.
class WindowWidget final : public QWidget {
public:
    WindowWidget(HWND window, QWidget* parent, Qt::WindowFlags flags)
        : QWidget(parent, flags), window_(window) {}

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    HWND window_;
};

// A hosted control: the picture of its scene, drawn at the widget's size at every frame,
// and the mouse moving its camera.
class ViewWidget final : public QWidget {
public:
    ViewWidget(HWND window, QWidget* parent) : QWidget(parent), window_(window) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const qreal ratio = devicePixelRatioF();
        const int width = static_cast<int>(std::lround(this->width() * ratio));
        const int height = static_cast<int>(std::lround(this->height() * ratio));
        if (holding_) applyPending();
        ControlInterface<IAfxView> view(window_, IID_IAfxView);
        if (view && width > 0 && height > 0 && SUCCEEDED(view->Draw(width, height, &rgba_)) &&
            rgba_.size() == static_cast<std::size_t>(width) * height * 4) {
            QImage image(rgba_.data(), width, height, width * 4, QImage::Format_RGBA8888);
            image.setDevicePixelRatio(ratio);
            painter.drawImage(0, 0, image);
        } else {
            painter.fillRect(rect(), QColor(96, 96, 96));
        }
        if (holding_ && hand.overlay) drawOverlay(painter, ratio);
        if (hand.marks) drawMarks(painter, ratio);
    }
    void drawMarks(QPainter& painter, qreal ratio) {
        painter.setRenderHint(QPainter::Antialiasing);
        // Magenta on a dark rim: seen on any of a figure's colours and on the sky.
        for (const auto& [x, y] : hand.marks(window_)) {
            const QPointF at(x / ratio, y / ratio);
            for (const auto& [colour, width] : {std::pair{QColor(40, 0, 40), 4}, std::pair{QColor(255, 0, 255), 2}}) {
                painter.setPen(QPen(colour, width));
                painter.drawEllipse(at, 7, 7);
                painter.drawLine(at + QPointF(-11, 0), at + QPointF(11, 0));
                painter.drawLine(at + QPointF(0, -11), at + QPointF(0, 11));
            }
        }
    }
    void contextMenuEvent(QContextMenuEvent* event) override {
        const auto choices = hand.menu ? hand.menu(window_, pictureAt(event->pos()).x(), pictureAt(event->pos()).y())
                                       : std::vector<afxqt::Hand::Choice>{};
        if (choices.empty()) return QWidget::contextMenuEvent(event);
        QMenu menu(this);
        menu.setObjectName("handMenu");
        std::vector<std::pair<QAction*, std::function<void()>>> acts;
        for (const auto& choice : choices) {
            if (choice.text.empty()) {
                menu.addSeparator();
                continue;
            }
            QAction* action = menu.addAction(QString::fromStdString(choice.text));
            action->setCheckable(choice.checkable);
            action->setChecked(choice.checked);
            acts.emplace_back(action, choice.act);
        }
        QAction* chosen = menu.exec(event->globalPos());
        for (const auto& [action, act] : acts)
            if (action == chosen && act) act();
        update();
    }
    // The pointer's place in the picture's own pixels.
    QPointF pictureAt(const QPoint& at) const { return QPointF(at) * devicePixelRatioF(); }
    void drawOverlay(QPainter& painter, qreal ratio) {
        const auto lines = hand.overlay(window_);
        painter.setRenderHint(QPainter::Antialiasing);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const QPointF from(lines[i][0] / ratio, lines[i][1] / ratio), to(lines[i][2] / ratio, lines[i][3] / ratio);
            painter.setPen(QPen(i == 0 ? QColor(255, 220, 0) : QColor(0, 220, 255), 2));
            painter.drawLine(from, to);
            if (i == 0) painter.drawEllipse(from, 6, 6);
        }
    }
    void mousePressEvent(QMouseEvent* event) override {
        last_ = event->pos();
        event->accept();
        if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier) && hand.grab) {
            const QPointF at = pictureAt(event->pos());
            holding_ = hand.grab(window_, at.x(), at.y(), (event->modifiers() & Qt::ShiftModifier) != 0);
            update();
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (holding_ && event->button() == Qt::LeftButton) {
            applyPending();
            holding_ = false;
            if (hand.release) hand.release(window_);
            update();
        }
        event->accept();
    }
    // The last place the pointer went since the frame before, taken once a frame.
    void applyPending() {
        if (!pending_) return;
        pending_ = false;
        if (hand.move) hand.move(window_, pendingAt_.x(), pendingAt_.y());
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (holding_) {
            pendingAt_ = pictureAt(event->pos());
            pending_ = true;
            update();
            return;
        }
        const QPoint delta = event->pos() - last_;
        last_ = event->pos();
        ControlInterface<IAfxView> camera(window_, IID_IAfxView);
        if (!camera || delta.isNull()) return;
        const bool pan = (event->buttons() & Qt::MiddleButton) ||
                         ((event->buttons() & Qt::LeftButton) &&
                          (event->modifiers() & Qt::ShiftModifier));
        if (pan) {
            const auto step = worldviewer::panForDrag(delta.x(), delta.y(), height());
            camera->Pan(step.x, step.y);
        } else if (event->buttons() & Qt::LeftButton) {
            const auto turn = worldviewer::orbitForDrag(delta.x(), delta.y(), width(), height());
            camera->Orbit(turn.x, turn.y);
        } else {
            return;
        }
        update();
    }
    void wheelEvent(QWheelEvent* event) override {
        ControlInterface<IAfxView> camera(window_, IID_IAfxView);
        const int steps = event->angleDelta().y();
        if (!camera || steps == 0) return;
        camera->Zoom(worldviewer::zoomForNotches(steps / 120.0f));
        event->accept();
        update();
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Home && event->modifiers() == Qt::NoModifier) {
            ControlInterface<IAfxView> camera(window_, IID_IAfxView);
            if (camera) camera->Home();
            update();
            return;
        }
        if (event->key() == Qt::Key_P && event->modifiers() == Qt::NoModifier && hand.pin) {
            const QPointF at = pictureAt(mapFromGlobal(QCursor::pos()));
            hand.pin(window_, at.x(), at.y());
            update();
            return;
        }
        QWidget::keyPressEvent(event);  // Enter and Escape go on to the dialog
    }

private:
    HWND window_;
    QPoint last_;
    std::vector<std::uint8_t> rgba_;
    bool holding_ = false;  // a figure is held (a Ctrl drag took hold of it)
    bool pending_ = false;  // the pointer moved since the last frame, to pendingAt_
    QPointF pendingAt_;
};

// A press of a mouse button activates the window it falls in, as the window system
// does; the model then knows which window the user is in (the owner `open` looks for).
class ActivationFilter final : public QObject {
protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
            if (object->isWidgetType()) {
                HWND window = afxqt::windowOf(static_cast<QWidget*>(object)->window());
                if (afx::isLive(window) && !window->parent && afx::activeWindow() != window)
                    afx::activate(window);
            }
        }
        return false;
    }
};

struct Mirror {
    QPointer<QWidget> widget;
    CRect placed;              // the model's rectangle when the widget was last placed
    bool everPlaced = false;
    std::vector<QSize> asked;  // sizes asked of the window system and not yet seen back
    HBITMAP image = nullptr;   // the button image shown
    std::vector<HWND> order;   // the children's order last applied
};

class Desktop final : public afx::Backend {
public:
    explicit Desktop(afx::Backend* headless) : headless_(headless) {
        qApp->installEventFilter(&activation_);
        focusConnection_ = QObject::connect(qApp, &QApplication::focusChanged,
                                            [this](QWidget*, QWidget* now) { focusMoved(now); });
        frames_.setInterval(1000 / afxqt::framesPerSecond);
        QObject::connect(&frames_, &QTimer::timeout, [this] { frame(); });
        frames_.start();
    }
    ~Desktop() override {
        frames_.stop();
        QObject::disconnect(focusConnection_);
        qApp->removeEventFilter(&activation_);
        // Any order: a widget deleted with its parent leaves a null pointer behind.
        for (auto& [window, mirror] : mirrors_) delete mirror.widget.data();
    }

    // ---- afx::Backend
    void start() override { headless_->start(); }
    void fileDialogOpened(const afx::FileDialogRequest& request) override {
        headless_->fileDialogOpened(request);
    }
    std::optional<std::string> fileDialogAnswer(const afx::FileDialogRequest& request) override;
    void fileDialogOutcome(const std::string& outcome) override {
        headless_->fileDialogOutcome(outcome);
    }
    int messageBox(const afxdriver::MessageBoxRecord& record) override;
    void windowChanged(HWND window) override { sync(window); }

    // ----
    QWidget* widgetOf(HWND window) const {
        auto it = mirrors_.find(window);
        return it == mirrors_.end() ? nullptr : it->second.widget.data();
    }
    bool applying() const { return applying_ > 0; }
    // The screen point where the coordinates of a top-level window's rectangle start:
    // its owner's client area, or the screen's corner.
    QPoint originOf(HWND window) const {
        QWidget* owner = window->owner ? widgetOf(afx::topLevelOf(window->owner)) : nullptr;
        return owner ? owner->mapToGlobal(QPoint(0, 0)) : QPoint(0, 0);
    }

    // The window system gave a top-level widget a size: the user's resize, or the late
    // echo of a size asked earlier (then the model's size is put back).
    void resizedBySystem(HWND window, const QSize& size) {
        if (!afx::isLive(window)) return;
        Mirror& mirror = mirrors_[window];
        auto asked = std::find(mirror.asked.begin(), mirror.asked.end(), size);
        const bool echo = asked != mirror.asked.end();
        if (echo) mirror.asked.erase(mirror.asked.begin(), asked + 1);
        if (size == clientSize(window)) return;
        if (echo) {
            sync(window);
            return;
        }
        afxdriver::resize(window, size.width(), size.height());
    }
    void movedBySystem(HWND window, const QPoint& clientCorner) {
        if (!afx::isLive(window)) return;
        const CRect f = afx::frameOf(window);
        const QPoint at = clientCorner - originOf(window) - QPoint(f.left, f.top);
        CRect& r = window->rect;
        r = CRect(at.x(), at.y(), at.x() + r.Width(), at.y() + r.Height());
        mirrors_[window].placed = r;
    }

    void sync(HWND window);

private:
    struct Applying {
        explicit Applying(int& depth) : depth_(depth) { ++depth_; }
        ~Applying() { --depth_; }
        int& depth_;
    };

    QWidget* ensure(HWND window);
    QWidget* make(HWND window);
    void placeTopLevel(HWND window, Mirror& mirror, QWidget* widget);
    void applyOrder(HWND parent);
    void focusMoved(QWidget* now) {
        HWND window = nullptr;
        for (auto& [w, mirror] : mirrors_)
            if (mirror.widget == now) window = w;
        if (afx::isLive(window) && window->parent) afx::setFocus(window);
    }
    void frame() {
        if (frameHook()) frameHook()();
        for (auto& [window, mirror] : mirrors_)
            if (auto* view = dynamic_cast<ViewWidget*>(mirror.widget.data()); view && view->isVisible())
                view->update();
    }

    afx::Backend* headless_;
    std::unordered_map<HWND, Mirror> mirrors_;
    ActivationFilter activation_;
    QMetaObject::Connection focusConnection_;
    QTimer frames_;
    int applying_ = 0;
    QString lastFolder_;
};

QWidget* Desktop::make(HWND window) {
    const unsigned style = window->style;
    QWidget* parent = window->parent ? ensure(window->parent) : nullptr;
    if (window->parent && !parent) return nullptr;
    QWidget* widget = nullptr;
    const std::string& kind = window->windowClass;
    if (kind == "EDIT") {
        auto* edit = new QLineEdit(parent);
        edit->setFrame((style & afxstyle::border) != 0);
        // Only what the user types is a change the dialog hears of.
        QObject::connect(edit, &QLineEdit::textEdited, [window](const QString& typed) {
            if (afx::isLive(window)) afxdriver::typeText(window->parent, window->id, text(typed));
        });
        widget = edit;
    } else if (kind == "BUTTON") {
        auto* button = new QPushButton(parent);
        button->setAutoDefault(false);
        QObject::connect(button, &QPushButton::clicked, [window] {
            if (afx::isLive(window)) afxdriver::click(window->parent, window->id);
        });
        widget = button;
    } else if (kind == "CONTROL") {
        widget = new ViewWidget(window, parent);
    } else if (kind == "DIALOG" || kind == "TOPLEVEL") {
        Qt::WindowFlags flags;
        if (!window->parent) {
            // An owned pop-up stays in front of its owner: a Qt window with that parent.
            flags = (kind == "DIALOG" ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint;
            if ((style & afxstyle::caption) == afxstyle::caption) flags |= Qt::WindowTitleHint;
            if (style & afxstyle::sysmenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
            if (style & afxstyle::minimizebox) flags |= Qt::WindowMinimizeButtonHint;
            if (style & afxstyle::maximizebox) flags |= Qt::WindowMaximizeButtonHint;
            if (window->owner) parent = ensure(afx::topLevelOf(window->owner));
        }
        widget = new WindowWidget(window, parent, flags);
    } else {
        widget = new QWidget(parent);
    }
    if (kind != "DIALOG" && kind != "TOPLEVEL") {
        const bool tabStop = (style & afxstyle::tabstop) != 0;
        widget->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
    }
    widget->setProperty(windowProperty, QVariant::fromValue(reinterpret_cast<quintptr>(window)));
    widget->setObjectName(text(kind + "-" + std::to_string(window->id)));
    return widget;
}

QWidget* Desktop::ensure(HWND window) {
    if (!afx::isLive(window)) return nullptr;
    Mirror& mirror = mirrors_[window];
    if (mirror.widget) return mirror.widget;
    QWidget* widget = make(window);
    // make may have added other mirrors: look the entry up again.
    mirrors_[window].widget = widget;
    if (widget && window->parent) applyOrder(window->parent);
    return widget;
}

// Stacking and tab order follow the order of the children in the model: the first one
// on top and first in tab order.
void Desktop::applyOrder(HWND parent) {
    Mirror& mirror = mirrors_[parent];
    std::vector<HWND> order;
    for (HWND child : parent->children)
        if (widgetOf(child)) order.push_back(child);
    if (order == mirror.order) return;
    mirror.order = order;
    for (auto it = order.rbegin(); it != order.rend(); ++it) widgetOf(*it)->raise();
    for (std::size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(widgetOf(order[i - 1]), widgetOf(order[i]));
}

void Desktop::placeTopLevel(HWND window, Mirror& mirror, QWidget* widget) {
    const QSize size = clientSize(window);
    const CRect r = window->rect;
    const bool moved = !mirror.everPlaced || r.left != mirror.placed.left || r.top != mirror.placed.top;
    if (moved) {
        const CRect f = afx::frameOf(window);
        const QPoint corner = originOf(window) + QPoint(r.left + f.left, r.top + f.top);
        widget->setGeometry(QRect(corner, size));
    } else if (widget->size() != size) {
        widget->resize(size);
    } else {
        mirror.placed = r;
        return;
    }
    mirror.placed = r;
    mirror.everPlaced = true;
    mirror.asked.push_back(size);
    if (mirror.asked.size() > 8) mirror.asked.erase(mirror.asked.begin());
    // Without a sizing frame the user can't change the size.
    if (!(window->style & afxstyle::thickframe))
        widget->setFixedSize(size);
}

void Desktop::sync(HWND window) {
    if (!window) return;
    if (!afx::isLive(window)) {
        auto it = mirrors_.find(window);
        if (it == mirrors_.end()) return;
        if (QWidget* widget = it->second.widget) {
            widget->hide();
            widget->deleteLater();  // it may be in the middle of one of its own handlers
        }
        mirrors_.erase(it);
        return;
    }
    Applying applying(applying_);
    QWidget* widget = ensure(window);
    if (!widget) return;
    Mirror& mirror = mirrors_[window];
    const QString title = text(window->text);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        if (edit->text() != title) edit->setText(title);
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
        if (window->style & afxstyle::bitmap) {
            // A button that shows an image instead of its text.
            button->setText(QString());
            if (mirror.image != window->image) {
                mirror.image = window->image;
                QIcon icon;
                QSize iconSize;
                if (const AfxImage* image = window->image; image && image->width > 0 && image->height > 0) {
                    QImage picture(reinterpret_cast<const uchar*>(image->pixels.data()), image->width,
                                   image->height, image->width * 4, QImage::Format_ARGB32);
                    icon = QIcon(QPixmap::fromImage(picture.copy()));
                    iconSize = QSize(image->width, image->height);
                }
                button->setIcon(icon);
                button->setIconSize(iconSize);
            }
        } else if (button->text() != title) {
            button->setText(title);
        }
    } else if (widget->isWindow()) {
        if (widget->windowTitle() != title) widget->setWindowTitle(title);
    }

    if (widget->isWindow()) {
        placeTopLevel(window, mirror, widget);
    } else {
        const CRect r = window->rect;
        const QRect place(r.left, r.top, r.Width(), r.Height());
        if (widget->geometry() != place) widget->setGeometry(place);
        // A top-level window's own state isn't copied: a modal dialog owned by it blocks
        // it already, and a disabled Qt parent would disable that dialog too.
        if (widget->isEnabled() != window->enabled) widget->setEnabled(window->enabled);
    }
    if (window->parent) applyOrder(window->parent);

    // A window that comes on the screen gets the focus the model gives it, and is
    // activated when the model activated it (only then: activating it on any later
    // change would take the focus from a modal dialog that it owns).
    const bool show = window->visible;
    if (widget->isHidden() == show) {
        widget->setVisible(show);
        if (show && widget->isWindow()) {
            if (HWND focus = afx::focusWindow(); focus && afx::topLevelOf(focus) == window)
                if (QWidget* focused = widgetOf(focus)) focused->setFocus();
            if (afx::activeWindow() == window) {
                widget->raise();
                widget->activateWindow();
            }
        }
    }
}

// "Description|patterns|..." with patterns split by ';' as Qt's name filters; the
// patterns in the trailing parentheses are the ones Qt matches, and are hidden.
QStringList nameFilters(const std::string& filter) {
    QStringList parts = text(filter).split('|');
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
        filters << parts[i] + " (" + patterns.join(' ') + ")";
    }
    return filters;
}

std::optional<std::string> Desktop::fileDialogAnswer(const afx::FileDialogRequest& request) {
    // A session script's answer comes first; a person answers the rest.
    if (afxdriver::queuedFileDialogAnswers() > 0) return headless_->fileDialogAnswer(request);
    QWidget* parent = request.owner ? widgetOf(afx::topLevelOf(request.owner)) : nullptr;
    QFileDialog dialog(parent, "Open");
    dialog.setObjectName("afxFileDialog");
    // Qt's own dialog everywhere: its filters, default extension and checks are the same
    // on every desktop.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode((request.flags & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile
                                                           : QFileDialog::AnyFile);
    const QStringList filters = nameFilters(request.filter);
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(text(request.defaultExtension));
    if (!request.folder.empty())
        dialog.setDirectory(text(request.folder));
    else if (!lastFolder_.isEmpty())
        dialog.setDirectory(lastFolder_);
    if (!request.fileName.empty()) dialog.selectFile(text(request.fileName));
    dialog.setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    lastFolder_ = dialog.directory().absolutePath();
    return text(chosen.front());
}

int Desktop::messageBox(const afxdriver::MessageBoxRecord& record) {
    headless_->messageBox(record);  // recorded and handed to the sink, as headless
    QWidget* parent = record.owner ? widgetOf(afx::topLevelOf(record.owner)) : nullptr;
    const QMessageBox::Icon icon =
        (record.type & MB_ICONERROR) ? QMessageBox::Critical : QMessageBox::NoIcon;
    QMessageBox box(icon, text(record.caption), text(record.text), QMessageBox::Ok, parent);
    box.setObjectName("afxMessageBox");
    box.setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box.exec();
    return IDOK;
}

// ---- the window widgets' events

void WindowWidget::closeEvent(QCloseEvent* event) {
    event->ignore();  // the model decides: the window hides when the dialog says so
    if (!desktop || !afx::isLive(window_)) return;
    if (window_->windowClass == "DIALOG") {
        if (window_->style & afxstyle::sysmenu) afxdriver::command(window_, IDCANCEL);
    } else if (closeHandler()) {
        closeHandler()(window_);
    }
}

void WindowWidget::keyPressEvent(QKeyEvent* event) {
    if (desktop && afx::isLive(window_) && window_->windowClass == "DIALOG" &&
        event->modifiers() == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Escape:
            afxdriver::command(window_, IDCANCEL);
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            afxdriver::command(window_, IDOK);
            return;
        default:
            break;
        }
    }
    QWidget::keyPressEvent(event);
}

void WindowWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Our own changes reach the widget as events that are not spontaneous.
    if (!desktop || desktop->applying() || !event->spontaneous() || !isWindow()) return;
    desktop->resizedBySystem(window_, event->size());
}

void WindowWidget::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (!desktop || desktop->applying() || !event->spontaneous() || !isWindow()) return;
    desktop->movedBySystem(window_, mapToGlobal(QPoint(0, 0)));
}

}  // namespace

namespace afxqt {

bool desktopAvailable(std::string* why) {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    if (why) *why = "no display: DISPLAY is not set (run under a desktop, or under xvfb-run)";
    return false;
}

void prepareApplication() {
    if (!std::getenv("QT_XCB_GL_INTEGRATION")) setenv("QT_XCB_GL_INTEGRATION", "none", 1);
}

DesktopBackend::DesktopBackend() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        throw std::logic_error("the desktop back end needs a QApplication");
    if (desktop) throw std::logic_error("a desktop back end is in place already");
    desktop = new Desktop(&afx::backend());
    afx::setBackend(desktop);
    // Windows that exist already get their widgets too.
    for (const auto& window : afx::allWindows())
        if (window->alive) desktop->sync(window.get());
}

DesktopBackend::~DesktopBackend() {
    afx::setBackend(nullptr);
    Desktop* ending = desktop;
    desktop = nullptr;
    delete ending;
}

QWidget* widgetOf(HWND window) { return desktop ? desktop->widgetOf(window) : nullptr; }

HWND windowOf(const QWidget* widget) {
    for (; widget; widget = widget->isWindow() ? nullptr : widget->parentWidget()) {
        const QVariant value = widget->property(windowProperty);
        if (value.isValid()) {
            HWND window = reinterpret_cast<HWND>(value.value<quintptr>());
            return afx::isLive(window) ? window : nullptr;
        }
    }
    return nullptr;
}

void setFrameHook(std::function<void()> hook) { frameHook() = std::move(hook); }
void setHand(Hand given) { hand = std::move(given); }

void setCloseHandler(std::function<void(HWND)> handler) { closeHandler() = std::move(handler); }

}  // namespace afxqt
