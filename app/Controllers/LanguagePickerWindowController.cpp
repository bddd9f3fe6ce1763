#include "Controllers/LanguagePickerWindowController.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "Views/LanguagePickerView.h"
#include "platform/qt/X11DesktopWatch.h"

namespace vtl {

LanguagePickerWindow::LanguagePickerWindow(LanguagePickerView* view)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint),
      view_(view) {
    setObjectName(QStringLiteral("languagePickerWindow"));
    setWindowTitle(QString::fromLatin1(kTitle));
    // Floating, not modal: the strip, its menu (Quit included) and the popover stay usable.
    setWindowModality(Qt::NonModal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void LanguagePickerWindow::closeConfirmed() {
    confirmed_ = true;
    accept();
}

void LanguagePickerWindow::closeEvent(QCloseEvent* event) {
    if (!confirmed_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

LanguagePickerWindowController::LanguagePickerWindowController(Localization& l10n, Log& log, QObject* parent)
    : QObject(parent), l10n_(l10n), log_(log.category("LanguagePicker")) {}

LanguagePickerWindowController::~LanguagePickerWindowController() {
    // Closed now, not only when the deferred delete runs.
    if (window_) {
        window_->closeConfirmed();
        window_->deleteLater();
    }
}

void LanguagePickerWindowController::present(Language initial, std::function<void(Language)> onConfirm) {
    if (window_) {
        bringForward();
        return;
    }
    // The window closes before the caller hears of the choice.
    QPointer<LanguagePickerWindowController> weak(this);
    auto confirmed = [weak, onConfirm = std::move(onConfirm)](Language language) {
        if (weak && weak->window_) {
            LanguagePickerWindow* window = weak->window_;
            weak->window_ = nullptr;
            window->closeConfirmed();
            window->deleteLater();
        }
        if (onConfirm) onConfirm(language);
    };
    auto* view = new LanguagePickerView(l10n_, initial, std::move(confirmed));
    window_ = new LanguagePickerWindow(view);
    window_->adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect avail = screen->availableGeometry();
        window_->move(avail.center() - QPoint(window_->width() / 2, window_->height() / 2));
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
    log_.info("First-run language picker shown");
}

void LanguagePickerWindowController::bringForward() {
    if (!window_) return;
    window_->raise();
    window_->activateWindow();
    // The toolkit asks as an application, with the time of its last input: a window manager
    // that prevents focus stealing refuses that to a program the user has not just used.
    if (X11DesktopWatch* watch = X11DesktopWatch::shared()) watch->activate(uint32_t(window_->winId()));
}

}  // namespace vtl
