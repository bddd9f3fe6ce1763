#pragma once
#include <QString>
#include <QTranslator>
#include <memory>

#include "Services/Localization/Localization.h"
#include "platform/observe/Cancellable.h"

namespace vtl {

// Qt's own texts (the standard buttons of message boxes, the colour and file dialogs) in the
// interface language: Qt's catalogue of the effective language is installed in the
// application, and replaced whenever that language changes. Main thread only.
class QtOwnTranslations {
  public:
    // `directory`: where Qt's catalogues are (qtbase_de.qm, ...); Qt's own folder by default.
    explicit QtOwnTranslations(const Localization& localization, QString directory = defaultDirectory());
    ~QtOwnTranslations();
    QtOwnTranslations(const QtOwnTranslations&) = delete;
    QtOwnTranslations& operator=(const QtOwnTranslations&) = delete;

    // The file of the installed catalogue; empty when none could be loaded.
    QString installedFile() const;

    static QString defaultDirectory();

  private:
    void install(Localization::Language language);

    QString directory_;
    std::unique_ptr<QTranslator> translator_;
    Cancellable observation_;
};

}  // namespace vtl
