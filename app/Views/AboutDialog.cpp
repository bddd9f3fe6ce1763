/*
 * Builds a fixed-size About window as a column of centred plain-text labels above an OK button,
 * filled from build-time values, theme fonts and colours, and one localized footer line. The
 * constructor lays out the window completely. present() wraps it in a window that deletes itself
 * on close and is brought to the front. versionLine() formats the build's version and commit on
 * its own, so it can also be used without a dialog.
 */
#include "Views/AboutDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "BuildInfo.h"
#include "Models/Format.h"
#include "Services/Localization/L10n.h"
#include "Services/Localization/Localization.h"
#include "Views/VTLTheme.h"

namespace vtl {
namespace {

// An empty build value shows as the format's dash instead of a blank, so a build with no known
// commit still gets a complete "Version x (…)" line.
QString orDash(const char* value) {
    const QString s = QString::fromUtf8(value);
    return s.isEmpty() ? QString::fromUtf8(format::kDash) : s;
}

// Plain-text format keeps build strings from being read as rich text. Word wrap lets long lines
// such as the description fit the fixed width.
QLabel* line(const QString& text, VTLTheme::TextStyle style, const QColor& color, const char* name) {
    auto* label = new QLabel(text);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(VTLTheme::font(style));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    label->setTextFormat(Qt::PlainText);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}

}  // namespace

QString AboutDialog::versionLine() {
    return QStringLiteral("Version %1 (%2)").arg(orDash(VTL_BUILD_VERSION), orDash(VTL_BUILD_COMMIT));
}

// The window background is set through the palette and only shows because autofill is turned on.
AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("aboutDialog"));
    setWindowTitle(QString::fromUtf8(kTitle));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, VTLTheme::windowBackground());
    setPalette(pal);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 24, 24, 18);
    col->setSpacing(8);
    auto* icon = new QLabel;
    icon->setAlignment(Qt::AlignHCenter);
    icon->setPixmap(QApplication::windowIcon().pixmap(64, 64));
    col->addWidget(icon);
    col->addWidget(line(QStringLiteral("Vantorel"), VTLTheme::TextStyle::title2, VTLTheme::primaryText(), "aboutName"));
    col->addWidget(line(versionLine(), VTLTheme::TextStyle::subheadline, VTLTheme::secondaryText(), "aboutVersion"));
    col->addWidget(line(QString::fromUtf8(VTL_BUILD_DESCRIPTION), VTLTheme::TextStyle::callout, VTLTheme::primaryText(),
                        "aboutDescription"));
    col->addWidget(line(QStringLiteral("Licence: %1").arg(orDash(VTL_BUILD_LICENSE)), VTLTheme::TextStyle::footnote,
                        VTLTheme::secondaryText(), "aboutLicence"));
    col->addWidget(line(QString::fromUtf8(kCopyright), VTLTheme::TextStyle::footnote, VTLTheme::secondaryText(),
                        "aboutCopyright"));
    col->addSpacing(4);
    // The footer is looked up once, at construction, so a language change does not update a dialog
    // that is already open.
    col->addWidget(line(QString::fromStdString(Localization::shared().string(L10n::Key::settings_aboutFooter)),
                        VTLTheme::TextStyle::caption, VTLTheme::secondaryText(), "aboutFooter"));
    col->addSpacing(6);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    col->addWidget(buttons);
    // A window's height is taken from its layout's size hint, which knows nothing of the
    // wrapped lines at this width: the height of the lines at the fixed width, so the last
    // one is not cut.
    setFixedSize(kWidth, col->totalHeightForWidth(kWidth));
}

// With WA_DeleteOnClose the dialog owns itself, so the returned pointer dangles once the dialog is
// closed. raise and activateWindow put it in front of other windows even when it opens behind
// them.
AboutDialog* AboutDialog::present(QWidget* parent) {
    auto* dialog = new AboutDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

}  // namespace vtl
