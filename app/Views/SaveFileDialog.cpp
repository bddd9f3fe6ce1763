#include "Views/SaveFileDialog.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeDatabase>

#include "Services/Localization/L10n.h"
#include "Services/Localization/Localization.h"
#include "platform/FileSystem.h"

namespace vtl {

namespace {

bool isRoot(const QFileInfo& info) { return info.isRoot() || info.absoluteFilePath() == QDir::rootPath(); }

// By the name's extension and globs only: no stat, no open.
QMimeType kindByName(const QFileInfo& info) {
    return QMimeDatabase().mimeTypeForFile(info.fileName(), QMimeDatabase::MatchExtension);
}

}  // namespace

NameOnlyFileIconProvider* NameOnlyFileIconProvider::shared() {
    // Never deleted: a dialog's list may still ask it from its thread while the dialog goes.
    static auto* provider = new NameOnlyFileIconProvider;
    return provider;
}

NameOnlyFileIconProvider::NameOnlyFileIconProvider() {
    // The style's icons are taken once here, on the GUI thread, rather than first from the
    // list's worker thread.
    for (IconType kind : {File, Folder, Drive}) (void)QFileIconProvider::icon(kind);
}

QIcon NameOnlyFileIconProvider::icon(const QFileInfo& info) const {
    if (isRoot(info)) return QFileIconProvider::icon(Drive);
    if (info.isDir()) return QFileIconProvider::icon(Folder);
    if (info.isFile()) {
        const QMimeType kind = kindByName(info);
        for (const QString& name : {kind.iconName(), kind.genericIconName()}) {
            if (name.isEmpty() || !QIcon::hasThemeIcon(name)) continue;
            return QIcon::fromTheme(name);
        }
    }
    return QFileIconProvider::icon(File);
}

QString NameOnlyFileIconProvider::type(const QFileInfo& info) const {
    if (!isRoot(info) && info.isFile()) {
        const QMimeType kind = kindByName(info);
        return kind.comment().isEmpty() ? kind.name() : kind.comment();
    }
    return QFileIconProvider::type(info);
}

QMessageBox* SaveFileDialog::showCannotReplace(QWidget* parent, const QString& title, const QString& file) {
    QString message = QString::fromStdString(Localization::shared().string(L10n::Key::settings_exportCannotReplace));
    message.replace(QStringLiteral("{file}"), QDir::toNativeSeparators(file));
    auto* box = new QMessageBox(QMessageBox::Warning, title, message, QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("cannotReplace"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return box;
}

SaveFileDialog::SaveFileDialog(QWidget* parent) : QFileDialog(parent) {
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setIconProvider(NameOnlyFileIconProvider::shared());
}

void SaveFileDialog::accept() {
    const QStringList files = selectedFiles();
    if (!files.isEmpty()) {
        const QFileInfo file(files.first());
        const QString folder = file.absolutePath();
        if (!file.isDir() && !QFileInfo(folder).isDir()) {
            // The toolkit's own words for a folder not found, in its translations.
            auto* box = new QMessageBox(
                QMessageBox::Warning, windowTitle(),
                QFileDialog::tr("%1\nDirectory not found.\nPlease verify the correct directory name was given.")
                    .arg(QDir::toNativeSeparators(folder)),
                QMessageBox::Ok, this);
            box->setObjectName(QStringLiteral("folderNotFound"));
            box->setTextFormat(Qt::PlainText);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
            return;
        }
        // A FIFO, a device, another user's file or a link of another user's under the name
        // is not asked about as a file to replace: the save would be refused, so it is said here
        // and the dialog stays for another name. Only lstat() on the name and its links.
        if (!file.isDir()) {
            if (const WriteTarget target = writeTarget(files.first().toStdString());
                target.refused && target.refused.category() == writeRefusalCategory()) {
                showCannotReplace(this, windowTitle(), files.first());
                return;
            }
        }
    }
    QFileDialog::accept();
}

}  // namespace vtl
