#include "Controllers/MiniWidgetWindowController.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include "Services/Coordinator/MetricsCoordinator.h"
#include "Views/MiniWidgetView.h"
#include "platform/qt/X11DesktopWatch.h"
#include "platform/qt/X11WindowHints.h"

namespace vtl {

MiniWidgetWindow::MiniWidgetWindow(MetricsCoordinator& coordinator, Runtime& rt, bool composited)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint |
                           // On X11 "above" is ours to give and take (see followFullScreen).
                           (X11DesktopWatch::shared() ? Qt::WindowFlags() : Qt::WindowStaysOnTopHint)),
      rt_(rt),
      composited_(composited) {
    setObjectName(QStringLiteral("miniWidgetWindow"));
    setWindowTitle(QString::fromLatin1(kTitle));
    // Shown without taking the focus; given it, the card has the keyboard.
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Transparent corners and a shadow need a compositor; without one they would paint
    // black, so the window is cut to the card's rounded shape instead.
    if (composited_) setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    view_ = new MiniWidgetView(coordinator, rt.clock, composited_ ? kShadowMargin : 0);
    layout->addWidget(view_);
    // The card has the keyboard whenever the window is given it (itself no stop of its own).
    setFocusPolicy(Qt::NoFocus);
    view_->setFocus(Qt::OtherFocusReason);
    winId();
    x11::keepOnAllDesktops(*this);
    if (X11DesktopWatch* watch = X11DesktopWatch::shared())
        connect(watch, &X11DesktopWatch::activeWindowChanged, this, &MiniWidgetWindow::followFullScreen);
}

MiniWidgetWindow::~MiniWidgetWindow() {
    if (settle_) rt_.main.cancel(*settle_);
}

void MiniWidgetWindow::applyMask() {
    if (composited_) return;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(view_->cardRect()), MiniWidgetView::kCornerRadius, MiniWidgetView::kCornerRadius);
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

void MiniWidgetWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyMask();
}

void MiniWidgetWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    applyMask();
    // Mapping lets the toolkit rewrite the window's state (it drops "above", which it does not
    // manage here), so the window manager is asked once the window is on its way.
    x11::keepOnAllDesktops(*this, above_);
    QPointer<MiniWidgetWindow> weak(this);
    QMetaObject::invokeMethod(
        this,
        [weak] {
            if (!weak || !weak->isVisible()) return;
            x11::keepOnAllDesktops(*weak, weak->above_);
            weak->followFullScreen();
        },
        Qt::QueuedConnection);
}

void MiniWidgetWindow::followFullScreen() {
    X11DesktopWatch* watch = X11DesktopWatch::shared();
    if (!watch || !isVisible()) return;
    const std::optional<QRect> full = watch->activeFullScreenWindow();
    const qreal dpr = devicePixelRatioF();
    const QRect frame(QPoint(qRound(x() * dpr), qRound(y() * dpr)),
                      QSize(qRound(width() * dpr), qRound(height() * dpr)));
    const bool above = !(full && full->intersects(frame));
    if (above == above_) return;
    above_ = above;
    x11::keepOnAllDesktops(*this, above_);
    // Out of the "above" layer a window may still sit over the full-screen one (mutter keeps
    // it where it was): it goes under.
    if (!above_) x11::sendToBottom(*this);
}

void MiniWidgetWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The window manager's own move where it offers one; otherwise the panel follows the
    // pointer itself.
    if (windowHandle() && windowHandle()->startSystemMove()) {
        systemMove_ = true;
        return;
    }
    dragOffset_ = event->globalPosition().toPoint() - pos();
}

void MiniWidgetWindow::mouseMoveEvent(QMouseEvent* event) {
    if (dragOffset_) move(event->globalPosition().toPoint() - *dragOffset_);
}

void MiniWidgetWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragOffset_) return;
    dragOffset_.reset();
    emit dragEnded(pos());
}

void MiniWidgetWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (!systemMove_) return;
    // The window manager tells no end of its move: it ends when the panel rests.
    if (settle_) rt_.main.cancel(*settle_);
    QPointer<MiniWidgetWindow> weak(this);
    settle_ = rt_.main.postAfter(kMoveSettle, [weak] {
        if (!weak) return;
        weak->settle_.reset();
        weak->systemMove_ = false;
        emit weak->dragEnded(weak->pos());
    });
}

MiniWidgetWindowController::MiniWidgetWindowController(MetricsCoordinator& coordinator, Runtime& rt, QObject* parent)
    : QObject(parent), coordinator_(coordinator), rt_(rt) {}

MiniWidgetWindowController::~MiniWidgetWindowController() { close(); }

void MiniWidgetWindowController::show() {
    if (window_) {
        window_->raise();
        return;
    }
    window_ = new MiniWidgetWindow(coordinator_, rt_, x11::hasCompositingManager());
    connect(window_, &MiniWidgetWindow::dragEnded, this, &MiniWidgetWindowController::windowDidMove);
    window_->adjustSize();
    window_->move(place());
    window_->show();
    window_->raise();
}

QPoint MiniWidgetWindowController::place() const {
    QList<QRect> screens;
    if (QScreen* primary = QGuiApplication::primaryScreen()) screens << primary->availableGeometry();
    for (QScreen* s : QGuiApplication::screens())
        if (s != QGuiApplication::primaryScreen()) screens << s->availableGeometry();
    const auto& prefs = coordinator_.preferences.value();
    return placement(prefs.miniWidgetX, prefs.miniWidgetY, window_->size(), screens, stripBand_);
}

void MiniWidgetWindowController::followStrip(const QRect& band) {
    // The same band still moves a window that is elsewhere: a window manager may have put it
    // back where it was first shown.
    stripBand_ = band;
    // Only from its own place: one the user dragged it to stays.
    const auto& prefs = coordinator_.preferences.value();
    if (!window_ || isStored(prefs.miniWidgetX, prefs.miniWidgetY)) return;
    if (const QPoint to = place(); window_->pos() != to) window_->move(to);
}

bool MiniWidgetWindowController::isStored(double x, double y) {
    constexpr double kMax = DisplayPreferences::kMaxWindowCoordinate;
    return x >= 0 && y >= 0 && x <= kMax && y <= kMax;
}

void MiniWidgetWindowController::close() {
    if (!window_) return;
    MiniWidgetWindow* w = window_;
    window_ = nullptr;
    w->hide();
    w->deleteLater();
}

QPoint MiniWidgetWindowController::placement(double storedX, double storedY, QSize size, const QList<QRect>& screens,
                                             const QRect& stripBand) {
    if (screens.isEmpty() && stripBand.isEmpty()) return {0, 0};
    if (isStored(storedX, storedY) && !screens.isEmpty()) {
        const QRect want(QPoint(int(storedX), int(storedY)), size);
        // The screen it overlaps most, else the nearest one (a monitor may be gone).
        const QRect* best = nullptr;
        long long bestScore = 0;
        for (const QRect& s : screens) {
            const QRect overlap = s.intersected(want);
            const long long area = overlap.isEmpty() ? 0 : 1LL * overlap.width() * overlap.height();
            const QPoint d = s.center() - want.center();
            const long long score = area > 0 ? area : -(1LL * d.x() * d.x() + 1LL * d.y() * d.y());
            if (!best || score > bestScore) best = &s, bestScore = score;
        }
        const int x = std::clamp(want.x(), best->left(), std::max(best->left(), best->right() + 1 - size.width()));
        const int y = std::clamp(want.y(), best->top(), std::max(best->top(), best->bottom() + 1 - size.height()));
        return {x, y};
    }
    // Below the strip, clear of it wherever it is (the toolkit's screens may not know of the
    // panels above it); without one, below the top of the main screen's free area.
    if (!stripBand.isEmpty()) return {stripBand.right() + 1 - size.width() - 20, stripBand.bottom() + 1 + 40};
    const QRect& main = screens.front();
    return {main.right() + 1 - size.width() - 20, main.top() + 40};
}

void MiniWidgetWindowController::windowDidMove(QPoint topLeft) {
    if (!window_) return;
    // One change, so one save, for both coordinates.
    coordinator_.preferences.modify([&](DisplayPreferences& p) {
        p.miniWidgetX = topLeft.x();
        p.miniWidgetY = topLeft.y();
    });
}

}  // namespace vtl
