#include "platform/qt/StatusItem.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScreen>
#include <QWindow>
#include <QtMath>

#include "platform/qt/X11DesktopWatch.h"

#include <algorithm>
#include <array>

#ifdef VTL_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstring>
#include <iterator>
#include <vector>
#endif

namespace vtl {

#ifdef VTL_HAVE_XCB
namespace {
xcb_connection_t* x11Connection();
}  // namespace
#endif

// A plain window, not a tool window: the toolkit makes every tool window without a parent
// transient for its hidden client-leader window (WM_TRANSIENT_FOR), which is no window a window
// manager manages (mutter reports it as invalid). The dock type, the states and the missing
// focus say all the rest.
StatusItem::StatusItem(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
    setWindowTitle(QStringLiteral("Vantorel"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11NetWmWindowTypeDock);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setFixedHeight(kThickness);
    // The desktop changes under the item: panels come, grow and go, monitors are plugged in,
    // another one becomes the primary. Each change places it again.
    if (X11DesktopWatch* watch = X11DesktopWatch::shared())
        connect(watch, &X11DesktopWatch::layoutChanged, this, &StatusItem::dock);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, &StatusItem::dock);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, &StatusItem::dock);
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &StatusItem::dock);
    // Without a window manager's word on the desktop, a new screen size moves the dock point to
    // the new right edge. The height stays: the toolkit's available area now excludes our own
    // strut and would put us below ourselves.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        connect(screen, &QScreen::geometryChanged, this, [this, screen] {
            if (anchorTopRight_) anchorTopRight_->setX(screen->availableGeometry().right());
            dock();
        });
    }
    // The window exists (unmapped) from here on, so its type is set before it is first shown;
    // its reservation waits for its place.
    winId();
    applyX11Properties();
}

StatusItem::~StatusItem() = default;

void StatusItem::setContentView(QWidget* view) {
    if (content_) {
        layout()->removeWidget(content_);
        content_->deleteLater();
    }
    content_ = view;
    if (view) {
        view->setParent(this);
        // Clicks belong to the item, not to what it shows.
        view->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout()->addWidget(view);
    }
}

void StatusItem::setLength(int length) {
    // The length is set again whenever a live label changes; the same length moves nothing.
    if (length >= 0 && length == length_) return;
    length_ = length;
    dock();
}

int StatusItem::maximumLength() const {
    // Never wider than its monitor, so that the item cannot be pushed off it to the left.
    if (available_) return std::max(available_->width(), 1);
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? std::max(screen->availableGeometry().width(), 1) : QWIDGETSIZE_MAX;
}

QRect StatusItem::screenRect() const {
#ifdef VTL_HAVE_XCB
    // Where the window manager really put it: one that ignores docks places the item as it
    // likes, and the toolkit may still believe its own request.
    if (xcb_connection_t* c = x11Connection(); c && isVisible()) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_translate_coordinates_reply_t* r = xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, xcb_window_t(winId()), root, 0, 0), nullptr);
        if (r) {
            const qreal dpr = devicePixelRatioF();
            const QPoint at(qRound(r->dst_x / dpr), qRound(r->dst_y / dpr));
            free(r);
            return QRect(at, size());
        }
    }
#endif
    return QRect(mapToGlobal(QPoint(0, 0)), size());
}

QRect StatusItem::availableArea() {
    deviceAvailable_.reset();
    if (X11DesktopWatch* watch = X11DesktopWatch::shared()) {
        if (auto layout = watch->read(uint32_t(winId()))) {
            if (auto monitor = layout->stripMonitor()) {
                oneMonitor_ = layout->monitors.size() <= 1;
                // The desktop is published in device pixels; a screen's corner is the same
                // point in the toolkit's coordinates.
                const QRect a = layout->availableArea(*monitor);
                deviceAvailable_ = a;
                deviceOrigin_ = monitor->topLeft();
                const qreal dpr = devicePixelRatioF();
                const QPoint o = deviceOrigin_;
                // Whole toolkit pixels inside the area; the top as the item is placed there.
                const int top = topRightInside(a, QSize(1, 1), dpr, o).y();
                return QRect(QPoint(qCeil((a.left() - o.x()) / dpr) + o.x(), top),
                             QPoint(qFloor((a.right() + 1 - o.x()) / dpr) + o.x() - 1,
                                    qFloor((a.bottom() + 1 - o.y()) / dpr) + o.y() - 1));
            }
        }
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return {};
    // The anchor is taken once: after our strut is set, the available area starts below us.
    const QRect avail = screen->availableGeometry();
    if (!anchorTopRight_) anchorTopRight_ = QPoint(avail.right(), avail.top());
    return QRect(QPoint(avail.left(), anchorTopRight_->y()), QPoint(anchorTopRight_->x(), avail.bottom()));
}

QPoint StatusItem::screenOrigin() const {
    if (deviceAvailable_) return deviceOrigin_;
    const QScreen* s = screen();
    return s ? s->geometry().topLeft() : QPoint();
}

void StatusItem::dock() {
    const QRect avail = availableArea();
    if (avail.isEmpty()) return;
    available_ = avail;
    const QRect before = geometry();
    {
        // One strut and one report for the new width and place together, not one for each.
        const QScopedValueRollback placing(placing_, true);
        const int w = std::clamp(length_ >= 0 ? length_ : sizeHint().width(), 1, maximumLength());
        if (length_ >= 0 && width() != w) setFixedWidth(w);
        // At a scale such as 1.5 the right edge is placed in device pixels: the toolkit rounds
        // the position and the width each on its own, and the item must not reach past the
        // monitor.
        if (deviceAvailable_)
            move(topRightInside(*deviceAvailable_, QSize(w, height()), devicePixelRatioF(), deviceOrigin_));
        else
            move(avail.right() - w + 1, avail.top());
    }
    const bool moved = geometry() != before;
    // Told while hidden too (no strut yet): a window shown before the item then appears clear of
    // it at once, instead of being moved while the window manager is still taking it in, which
    // may put it back where it first was.
    if (!isVisible()) {
        if (moved) emit placed();
        return;
    }
    // The strut follows the geometry (here and at every move the server confirms); it is
    // rewritten only when it changed, so that a refresh that keeps the width costs no traffic
    // with the X server.
    applyStrut(false);
    // The first place after a show is told even where the item was moved there while hidden:
    // whoever keeps clear of it may have been placed before it had one.
    if (moved || !placeTold_) {
        placeTold_ = true;
        emit placed();
    }
}

void StatusItem::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    dock();
    // Mapping the window lets the toolkit rewrite the type and state, so all of them go again.
    applyX11Properties();
}

void StatusItem::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    placeTold_ = false;
}

void StatusItem::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (placing_ || !isVisible()) return;
    applyStrut(false);
    emit placed();
}

void StatusItem::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (placing_ || !isVisible()) return;
    applyStrut(false);
    emit placed();
}

void StatusItem::mousePressEvent(QMouseEvent* event) { event->accept(); }

void StatusItem::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton) return;
    if (!rect().contains(event->position().toPoint())) return;  // released outside: no click
    performClick(Click{event->button() == Qt::RightButton, (event->modifiers() & Qt::ControlModifier) != 0});
}

void StatusItem::performClick(Click click) {
    current_ = click;
    emit clicked();
    current_.reset();
}

void StatusItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgbF(0.11f, 0.11f, 0.12f, 1.0f));
}

#ifdef VTL_HAVE_XCB
namespace {

xcb_connection_t* x11Connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

}  // namespace
#endif

const StatusItem::Atoms* StatusItem::atoms() {
#ifdef VTL_HAVE_XCB
    if (atoms_) return &*atoms_;
    xcb_connection_t* c = x11Connection();
    if (!c) return nullptr;
    // Every name is sent before the first reply is awaited: one round trip, once per item.
    static constexpr const char* kNames[] = {"_NET_WM_STRUT_PARTIAL",    "_NET_WM_STRUT",
                                             "_NET_WM_STATE_STICKY",     "_NET_WM_STATE_SKIP_TASKBAR",
                                             "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_WINDOW_TYPE_DOCK",
                                             "_NET_WM_WINDOW_TYPE",      "_NET_WM_STATE",
                                             "_NET_WM_DESKTOP",          X11DesktopWatch::kStripMark};
    constexpr std::size_t n = std::size(kNames);
    xcb_intern_atom_cookie_t cookies[n];
    for (std::size_t i = 0; i < n; ++i)
        cookies[i] = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(kNames[i])), kNames[i]);
    uint32_t ids[n];
    for (std::size_t i = 0; i < n; ++i) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookies[i], nullptr);
        ids[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        free(reply);
    }
    atoms_ = Atoms{ids[0], ids[1], ids[2], ids[3], ids[4], ids[5], ids[6], ids[7], ids[8], ids[9]};
    return &*atoms_;
#else
    return nullptr;
#endif
}

void StatusItem::applyStrut(bool force) {
#ifdef VTL_HAVE_XCB
    xcb_connection_t* c = x11Connection();
    if (!c || !windowHandle()) return;
    const Atoms* a = atoms();
    if (!a) return;
    // The band from the top of the root window (not of our monitor) down to our bottom edge,
    // over our width only: of the frame the item has, where it was asked to go until the
    // server says where it went, in device pixels as the toolkit makes them.
    const QRect device = toDevicePixels(geometry(), devicePixelRatioF(), screenOrigin());
    const std::array<uint32_t, 12> partial = topReservation(device).partialHint();
    if (!force && partial == lastStrut_ && oneMonitor_ == lastStrutOneMonitor_) return;
    lastStrut_ = partial;
    lastStrutOneMonitor_ = oneMonitor_;
    const xcb_window_t win = static_cast<xcb_window_t>(winId());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, a->strutPartial, XCB_ATOM_CARDINAL, 32, 12, partial.data());
    // The older hint reserves the band across the whole root window, every monitor included:
    // it is kept for window managers without the partial one only where that is the same.
    if (oneMonitor_) {
        const uint32_t full[4] = {0, 0, partial[2], 0};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, a->strut, XCB_ATOM_CARDINAL, 32, 4, full);
    } else {
        xcb_delete_property(c, win, a->strut);
    }
    xcb_flush(c);
#else
    (void)force;
#endif
}

void StatusItem::applyX11Properties() {
#ifdef VTL_HAVE_XCB
    xcb_connection_t* c = x11Connection();
    if (!c || !windowHandle()) return;
    const Atoms* a = atoms();
    if (!a) return;
    const xcb_window_t win = static_cast<xcb_window_t>(winId());
    std::vector<xcb_atom_t> states;
    for (uint32_t s : {a->stateSticky, a->stateSkipTaskbar, a->stateSkipPager})
        if (s != XCB_ATOM_NONE) states.push_back(s);
    // A dock: the window manager neither decorates nor moves it, and keeps it above normal
    // windows but under a full-screen one; "above" would put it over those too.
    if (a->windowTypeDock != XCB_ATOM_NONE)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, a->windowType, XCB_ATOM_ATOM, 32, 1, &a->windowTypeDock);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, a->state, XCB_ATOM_ATOM, 32, uint32_t(states.size()),
                        states.data());
    const uint32_t all = 0xFFFFFFFF;  // on every desktop
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, a->desktop, XCB_ATOM_CARDINAL, 32, 1, &all);
    const uint32_t mark = 1;
    if (a->stripMark != XCB_ATOM_NONE)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, a->stripMark, XCB_ATOM_CARDINAL, 32, 1, &mark);
    // No reservation before the item has its place: one at the corner would stay if the
    // desktop gave no reason to place it again.
    if (isVisible())
        applyStrut(true);  // flushes
    else
        xcb_flush(c);
#endif
}

}  // namespace vtl
