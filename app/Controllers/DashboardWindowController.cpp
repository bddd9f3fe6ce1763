/*
 * Shows the metric pages in one reusable top-level window that scrolls a fixed-size page, and
 * remembers where that window sat. show() builds a fresh page on every call, but creates, wires
 * and places the window only the first time. A close goes from closeEvent through willClose to
 * windowWillClose, which reports the window hidden, stores its frame and drops the page. The frame
 * is kept in the defaults under kFrameKey as four integers; place() restores it only when
 * restorableFrame accepts it against the current screens, and otherwise centres the default size
 * on the home area.
 */
#include "Controllers/DashboardWindowController.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

#include "Views/PopoverView.h"
#include "Views/VTLTheme.h"
#include "platform/UserDefaults.h"

namespace vtl {

DashboardWindow::DashboardWindow() : QWidget(nullptr, Qt::Window) {
    setObjectName(QStringLiteral("dashboardWindow"));
    setWindowTitle(QString::fromLatin1(kTitle));
    setMinimumSize(kMinimumSize);
    resize(kContentSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The page keeps its own size; a smaller window scrolls rather than cutting it off.
    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setAlignment(Qt::AlignCenter);
    scroll_->setWidgetResizable(false);
    // The page's own controls and scroll view take the keyboard, and this frame brings the one
    // focused into sight: as a Tab stop of its own it would be one without a name or a face.
    scroll_->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(scroll_);
    auto* close = new QShortcut(QKeySequence::Close, this);
    connect(close, &QShortcut::activated, this, &QWidget::close);
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quit, &QShortcut::activated, this, &DashboardWindow::quitRequested);
}

// takeWidget hands the old page back to the caller, so it is hidden and deleted later here;
// otherwise the scroll area would keep owning a page that is no longer shown.
void DashboardWindow::setContent(PopoverView* page) {
    if (content_) {
        QWidget* old = scroll_->takeWidget();
        old->hide();
        old->deleteLater();
    }
    content_ = page;
    if (page) scroll_->setWidget(page);
}

void DashboardWindow::closeEvent(QCloseEvent* event) {
    // Emitted before the base handler runs, so the controller stores the geometry while the window
    // still sits where the user left it.
    emit willClose();
    QWidget::closeEvent(event);
}

DashboardWindowController::DashboardWindowController(MetricsCoordinator& coordinator, UserDefaults& defaults,
                                                     QObject* parent)
    : QObject(parent), coordinator_(coordinator), defaults_(defaults) {}

DashboardWindowController::~DashboardWindowController() {
    // Quitting with the window open keeps where it was.
    if (window_) {
        // A hidden window already stored its frame when it closed; only an open one still needs
        // storing.
        if (window_->isVisible()) storeFrame();
        // The window has no parent, so nothing else deletes it.
        delete window_.data();
    }
}

void DashboardWindowController::show(PopoverSection section) {
    auto* page = new PopoverView(coordinator_, section, PopoverView::SurfaceKind::dashboard);
    // Connections and placement happen only on the first show, so showing it again keeps the place
    // the user moved it to.
    const bool created = !window_;
    if (created) {
        window_ = new DashboardWindow;
        connect(window_, &DashboardWindow::willClose, this, &DashboardWindowController::windowWillClose);
        connect(window_, &DashboardWindow::quitRequested, this, [this] {
            if (onQuitRequested) onQuitRequested();
        });
    }
    window_->setContent(page);
    if (created) place();
    window_->show();
    window_->raise();
    window_->activateWindow();
    // Reported on every show, including when the window was already visible.
    if (onVisibilityChange) onVisibilityChange(true);
}

void DashboardWindowController::windowWillClose() {
    if (onVisibilityChange) onVisibilityChange(false);
    if (!window_) return;
    storeFrame();
    // The window itself is kept; only the page goes, and the next show() builds a new one.
    window_->setContent(nullptr);
}

void DashboardWindowController::place() {
    QList<QRect> screens;
    for (QScreen* s : QGuiApplication::screens()) screens << s->availableGeometry();
    if (auto frame = restorableFrame(storedFrame(), screens)) {
        window_->setGeometry(*frame);
        return;
    }
    window_->resize(DashboardWindow::kContentSize);
    // On the strip's monitor, where the user is looking (the primary one may be another).
    QRect area = homeArea ? homeArea() : QRect();
    if (area.isEmpty())
        if (QScreen* s = QGuiApplication::primaryScreen()) area = s->availableGeometry();
    // With an area of (0,0,1920,1080) the centre is (959,539), so a 460×700 window moves to
    // (729,189).
    if (!area.isEmpty()) window_->move(area.center() - QPoint(window_->width() / 2, window_->height() / 2));
}

std::optional<QRect> DashboardWindowController::restorableFrame(const std::optional<QRect>& stored,
                                                                const QList<QRect>& screens) {
    // A 400-wide frame fails the 420 minimum. A 460×700 frame at x 3000, with one 1920-wide
    // screen, has its centre at x 3229, which lies on no screen, so nothing is returned.
    if (!stored || stored->width() < DashboardWindow::kMinimumSize.width() ||
        stored->height() < DashboardWindow::kMinimumSize.height())
        return std::nullopt;
    for (const QRect& screen : screens)
        if (screen.contains(stored->center())) return stored;
    return std::nullopt;
}

std::optional<QRect> DashboardWindowController::storedFrame() const {
    const auto value = defaults_.value(kFrameKey);
    if (!value || !value->is_object()) return std::nullopt;
    auto number = [&](const char* name) -> std::optional<int> {
        auto it = value->find(name);
        if (it == value->end() || !it->is_number_integer()) return std::nullopt;
        const auto v = it->get<std::int64_t>();
        // Any missing, non-integer or out-of-range value rejects the whole frame, and the bound
        // keeps the int cast in range.
        if (v < -1'000'000 || v > 1'000'000) return std::nullopt;
        return int(v);
    };
    const auto x = number("x"), y = number("y"), w = number("width"), h = number("height");
    if (!x || !y || !w || !h) return std::nullopt;
    return QRect(*x, *y, *w, *h);
}

void DashboardWindowController::storeFrame() {
    const QRect g = window_->geometry();
    defaults_.set(kFrameKey, {{"x", g.x()}, {"y", g.y()}, {"width", g.width()}, {"height", g.height()}});
}

}  // namespace vtl
