#pragma once
#include <QMessageBox>
#include <QPointer>

#include "platform/PackageManager.h"

namespace vtl {

// The update component's small dialog: the outcome of a check the user asked for. It does not
// block the program; a newer outcome replaces one still on screen.
class UpdateCheckDialog final : public UpdateCheckPresenter {
  public:
    ~UpdateCheckDialog() override;
    void showCheckResult(const std::string& title, const std::string& message) override;
    QMessageBox* visibleDialog() const { return box_; }

  private:
    QPointer<QMessageBox> box_;
};

}  // namespace vtl
