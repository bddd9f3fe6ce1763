#pragma once
#include <QObject>

#include <functional>
#include <optional>

#include "Services/Localization/Localization.h"

namespace vtl {

// The first-run language picker. Until the picker view exists this only remembers what it was
// asked to present; confirm() stands for the user's choice.
class LanguagePickerWindowController : public QObject {
  public:
    using Language = Localization::Language;

    explicit LanguagePickerWindowController(QObject* parent = nullptr) : QObject(parent) {}

    void present(Language initial, std::function<void(Language)> onConfirm) {
        initial_ = initial;
        onConfirm_ = std::move(onConfirm);
    }
    bool isPresented() const { return initial_.has_value(); }
    std::optional<Language> initialLanguage() const { return initial_; }
    void confirm(Language language) {
        auto handler = std::move(onConfirm_);
        onConfirm_ = nullptr;
        initial_.reset();
        if (handler) handler(language);
    }

  private:
    std::optional<Language> initial_;
    std::function<void(Language)> onConfirm_;
};

}  // namespace vtl
