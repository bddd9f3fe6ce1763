/*
 * Each result closes any box still open and shows in a new non-modal box, so the program keeps
 * running; closing deletes the box, and the QPointer then reads null.
 */
#include "platform/qt/UpdateCheckDialog.h"

#include <QApplication>

namespace vtl {

UpdateCheckDialog::~UpdateCheckDialog() {
    if (box_) box_->close();
}

void UpdateCheckDialog::showCheckResult(const std::string& title, const std::string& message) {
    if (box_) box_->close();
    auto* box = new QMessageBox(QMessageBox::NoIcon, QString::fromStdString(title), QString::fromStdString(message),
                                QMessageBox::Ok);
    box->setIconPixmap(QApplication::windowIcon().pixmap(48, 48));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
    box->raise();
    box->activateWindow();
    box_ = box;
}

}  // namespace vtl
