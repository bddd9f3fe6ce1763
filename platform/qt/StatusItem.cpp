#include "platform/qt/StatusItem.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#ifdef VTL_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstring>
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
    length_ = length;
    if (length >= 0) setFixedWidth(std::max(length, 1));
    dock();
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
    const int w = length_ >= 0 ? std::max(length_, 1) : std::max(sizeHint().width(), 1);
    move(anchorTopRight_->x() - w + 1, anchorTopRight_->y());
    if (isVisible()) applyX11Properties();
}

void StatusItem::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    dock();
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

void StatusItem::applyX11Properties() {
#ifdef VTL_HAVE_XCB
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection() || !windowHandle()) return;
    xcb_connection_t* c = x11->connection();
    const xcb_window_t win = static_cast<xcb_window_t>(winId());
    auto atom = [c](const char* name) -> xcb_atom_t {
        auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
        if (!reply) return XCB_ATOM_NONE;
        const xcb_atom_t a = reply->atom;
        free(reply);
        return a;
    };
    const xcb_atom_t cardinal = XCB_ATOM_CARDINAL;
    const xcb_atom_t atomType = XCB_ATOM_ATOM;

    // Reserve the band from the top of the screen down to our bottom edge, over our width.
    const qreal dpr = devicePixelRatioF();
    const QRect g = screenRect();
    const QRect screenGeom = screen() ? screen()->geometry() : QRect();
    const uint32_t top = uint32_t(std::max(0.0, (g.bottom() + 1 - screenGeom.top()) * dpr));
    const uint32_t startX = uint32_t(std::max(0.0, g.left() * dpr));
    const uint32_t endX = uint32_t(std::max(0.0, (g.right() + 1) * dpr - 1));
    const uint32_t partial[12] = {0, 0, top, 0, 0, 0, 0, 0, startX, endX, 0, 0};
    const uint32_t strut[4] = {0, 0, top, 0};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, atom("_NET_WM_STRUT_PARTIAL"), cardinal, 32, 12, partial);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, atom("_NET_WM_STRUT"), cardinal, 32, 4, strut);

    std::vector<xcb_atom_t> states;
    for (const char* s : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR",
                          "_NET_WM_STATE_SKIP_PAGER"})
        if (xcb_atom_t a = atom(s)) states.push_back(a);
    // A dock: the window manager neither decorates nor moves it, and keeps it above others.
    if (xcb_atom_t dock = atom("_NET_WM_WINDOW_TYPE_DOCK"))
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, atom("_NET_WM_WINDOW_TYPE"), atomType, 32, 1, &dock);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, atom("_NET_WM_STATE"), atomType, 32,
                        uint32_t(states.size()), states.data());
    const uint32_t all = 0xFFFFFFFF;  // on every desktop
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, atom("_NET_WM_DESKTOP"), cardinal, 32, 1, &all);
    xcb_flush(c);
#endif
}

}  // namespace vtl
