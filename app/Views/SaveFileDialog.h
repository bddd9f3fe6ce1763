#pragma once
#include <QFileDialog>
#include <QFileIconProvider>

class QMessageBox;

namespace vtl {

// Names a file's kind and icon from its name alone, never from its contents: a file list shows
// whatever a folder holds, and reading a file to sniff its kind can wait for good (a FIFO with
// no writer, /proc/kmsg, a file held by a lease or on a hung mount). The toolkit's own provider
// reads each file it does not know by name, on the GUI thread too. Folders, drives, links and
// other entries keep the toolkit's words, which never open them. One instance serves every
// dialog and lives as long as the program: the list's worker thread asks it too.
class NameOnlyFileIconProvider final : public QFileIconProvider {
  public:
    static NameOnlyFileIconProvider* shared();

    using QFileIconProvider::icon;
    QIcon icon(const QFileInfo& info) const override;
    QString type(const QFileInfo& info) const override;

  private:
    NameOnlyFileIconProvider();
};

// A Save As of the toolkit's own look, which may be pointed at any folder: the files listed are
// told apart by name only, and a file in a folder that does not exist is an error it shows and
// stays open for, as file dialogs do, rather than a path handed on for someone to make. So is
// a name the atomic write would refuse to replace (see writeTarget()): a FIFO, a device, a
// file or a link of another user's.
class SaveFileDialog : public QFileDialog {
    Q_OBJECT
  public:
    explicit SaveFileDialog(QWidget* parent = nullptr);

    void accept() override;

    // The dialog's words for a name that cannot be replaced, in the interface's language; also
    // for a save refused after the dialog closed (the name changed hands meanwhile).
    static QMessageBox* showCannotReplace(QWidget* parent, const QString& title, const QString& file);
};

}  // namespace vtl
