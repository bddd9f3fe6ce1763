#include "platform/qt/StatusItem.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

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

StatusItem::StatusItem(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
    setWindowTitle(QStringLiteral("Vantorel"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11NetWmWindowTypeDock);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setFixedHeight(kThickness);
    // A new screen size moves the dock point to the new right edge. The height stays: the
    // available area now excludes our own strut and would put us below ourselves.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        connect(screen, &QScreen::geometryChanged, this, [this, screen] {
            if (anchorTopRight_) anchorTopRight_->setX(screen->availableGeometry().right());
            dock();
        });
    }
    // The window exists (unmapped) from here on, so its type is set before it is first shown.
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
    if (length >= 0) setFixedWidth(std::clamp(length, 1, maximumLength()));
    dock();
}

int StatusItem::maximumLength() {
    // Never wider than the screen, so that the item cannot be pushed off it to the left.
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? std::max(screen->availableGeometry().width(), 1) : QWIDGETSIZE_MAX;
}

QRect StatusItem::screenRect() const { return QRect(mapToGlobal(QPoint(0, 0)), size()); }

void StatusItem::dock() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    // The anchor is taken once: after our strut is set, the available area starts below us.
    if (!anchorTopRight_) {
        const QRect avail = screen->availableGeometry();
        anchorTopRight_ = QPoint(avail.right(), avail.top());
    }
    const int w = std::clamp(length_ >= 0 ? length_ : sizeHint().width(), 1, maximumLength());
    move(anchorTopRight_->x() - w + 1, anchorTopRight_->y());
    // Only the strut follows the geometry; it is rewritten only when it changed, so that a
    // refresh that keeps the width costs no traffic with the X server.
    if (isVisible()) applyStrut(false);
}

void StatusItem::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    dock();
    // Mapping the window lets the toolkit rewrite the type and state, so all of them go again.
    applyX11Properties();
}

void StatusItem::mousePressEvent(QMouseEvent* event) { event->accept(); }

void StatusItem::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton) return;
    if (!rect().contains(event->position().toPoint())) return;  // released outside: no click
    current_ = Click{event->button() == Qt::RightButton, (event->modifiers() & Qt::ControlModifier) != 0};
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
    static constexpr const char* kNames[] = {"_NET_WM_STRUT_PARTIAL",
                                             "_NET_WM_STRUT",
                                             "_NET_WM_STATE_ABOVE",
                                             "_NET_WM_STATE_STICKY",
                                             "_NET_WM_STATE_SKIP_TASKBAR",
                                             "_NET_WM_STATE_SKIP_PAGER",
                                             "_NET_WM_WINDOW_TYPE_DOCK",
                                             "_NET_WM_WINDOW_TYPE",
                                             "_NET_WM_STATE",
                                             "_NET_WM_DESKTOP"};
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
    // Reserve the band from the top of the screen down to our bottom edge, over our width.
    const qreal dpr = devicePixelRatioF();
    const QRect g = screenRect();
    const QRect screenGeom = screen() ? screen()->geometry() : QRect();
    const uint32_t top = uint32_t(std::max(0.0, (g.bottom() + 1 - screenGeom.top()) * dpr));
    const uint32_t startX = uint32_t(std::max(0.0, g.left() * dpr));
    const uint32_t endX = uint32_t(std::max(0.0, (g.right() + 1) * dpr - 1));
    const std::array<uint32_t, 3> strut{top, startX, endX};
    if (!force && strut == lastStrut_) return;
    lastStrut_ = strut;
    const xcb_window_t win = static_cast<xcb_window_t>(winId());
    const uint32_t partial[12] = {0, 0, top, 0, 0, 0, 0, 0, startX, endX, 0, 0};
    const uint32_t full[4] = {0, 0, top, 0};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, a->strutPartial, XCB_ATOM_CARDINAL, 32, 12, partial);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, a->strut, XCB_ATOM_CARDINAL, 32, 4, full);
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
    for (uint32_t s : {a->stateAbove, a->stateSticky, a->stateSkipTaskbar, a->stateSkipPager})
        if (s != XCB_ATOM_NONE) states.push_back(s);
    // A dock: the window manager neither decorates nor moves it, and keeps it above others.
    if (a->windowTypeDock != XCB_ATOM_NONE)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, a->windowType, XCB_ATOM_ATOM, 32, 1, &a->windowTypeDock);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, a->state, XCB_ATOM_ATOM, 32, uint32_t(states.size()),
                        states.data());
    const uint32_t all = 0xFFFFFFFF;  // on every desktop
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, a->desktop, XCB_ATOM_CARDINAL, 32, 1, &all);
    applyStrut(true);  // flushes
#endif
}

}  // namespace vtl
