/*
 * Keeps one QTranslator holding Qt's own qtbase catalogue installed in the application, following
 * the effective interface language. The constructor installs it for the current language and
 * subscribes to changes; each change removes the old translator before loading the new one. A
 * language without a catalogue leaves none installed.
 */
#include "Views/QtOwnTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

namespace vtl {

QtOwnTranslations::QtOwnTranslations(const Localization& localization, QString directory)
    : directory_(std::move(directory)) {
    install(localization.effective().value());
    observation_ = localization.effective().subscribe([this](const Localization::Language& l) { install(l); });
}

QtOwnTranslations::~QtOwnTranslations() {
    // Cancelled first, so that no language change can install a translator while this object is
    // being torn down.
    observation_.cancel();
    if (translator_) QCoreApplication::removeTranslator(translator_.get());
}

QString QtOwnTranslations::defaultDirectory() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

QString QtOwnTranslations::installedFile() const { return translator_ ? translator_->filePath() : QString(); }

void QtOwnTranslations::install(Localization::Language language) {
    if (translator_) {
        QCoreApplication::removeTranslator(translator_.get());
        translator_.reset();
    }
    const auto code = Localization::rawValue(language);
    // The locale's own list of names finds the file Qt has for it (pt: pt_BR, zh: zh_CN).
    const QLocale locale(QString::fromLatin1(code.data(), qsizetype(code.size())));
    auto translator = std::make_unique<QTranslator>();
    // Looks in directory_ for qtbase_ followed by each of the locale's names. On failure
    // translator_ stays empty and installedFile() returns an empty string.
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), directory_)) return;
    QCoreApplication::installTranslator(translator.get());
    translator_ = std::move(translator);
}

}  // namespace vtl
