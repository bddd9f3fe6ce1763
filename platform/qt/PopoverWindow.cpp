#include "platform/qt/PopoverWindow.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

namespace vtl {

PopoverWindow::PopoverWindow(QSize contentSize, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), contentSize_(contentSize) {
    setWindowTitle(QStringLiteral("Vantorel Popover"));
    // The click outside that closes the popover is not delivered again: otherwise a click on
    // the status item would close it and immediately reopen it.
    setAttribute(Qt::WA_NoMouseReplay);
    setFixedSize(contentSize_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void PopoverWindow::setContentView(QWidget* view) {
    if (content_) {
        layout()->removeWidget(content_);
        content_->deleteLater();
    }
    content_ = view;
    if (view) layout()->addWidget(view);
}

QPoint PopoverWindow::placement(const QRect& anchor, QSize size, const QRect& available) {
    int x = anchor.right() + 1 - size.width();
    int y = anchor.bottom() + 1;
    if (!available.isEmpty()) {
        x = std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - size.width()));
        y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() + 1 - size.height()));
    }
    return {x, y};
}

void PopoverWindow::showRelativeTo(const QRect& anchor) {
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect avail = screen ? screen->geometry() : QRect();
    move(placement(anchor, contentSize_, avail));
    show();
    raise();
    activateWindow();
}

void PopoverWindow::performClose() {
    if (isVisible()) hide();
}

void PopoverWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    emit didShow();
}

void PopoverWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    emit didClose();
}

void PopoverWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    p.setPen(QColor::fromRgbF(1, 1, 1, 0.12f));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace vtl
