#pragma once
#include <QDialog>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

#include "Services/Localization/Localization.h"
#include "platform/Log.h"

namespace vtl {

class LanguagePickerView;

// The window of the first-run language picker: floating above other windows, without close,
// minimise or resize controls, and blocking no other window. It closes only when the user
// confirms a language; Escape and the window manager's close leave it open (quitting the
// program ends it all the same).
class LanguagePickerWindow : public QDialog {
    Q_OBJECT
  public:
    static constexpr const char* kTitle = "Vantorel Language";

    explicit LanguagePickerWindow(LanguagePickerView* view);
    LanguagePickerView* view() const { return view_; }
    // Closes the window for good; the only way it closes.
    void closeConfirmed();

    void reject() override {}

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    LanguagePickerView* view_;
    bool confirmed_ = false;
};

// Shows the picker on the first start and hands the confirmed language to its caller.
class LanguagePickerWindowController : public QObject {
    Q_OBJECT
  public:
    using Language = Localization::Language;

    LanguagePickerWindowController(Localization& l10n, Log& log, QObject* parent = nullptr);
    ~LanguagePickerWindowController() override;

    // Opens the picker on `initial`; while it is open a second call only brings it forward
    // (and its `onConfirm` is never called). Shown, not run in a nested event loop: it is
    // presented while the menu-bar controller is still being built.
    void present(Language initial, std::function<void(Language)> onConfirm);

    // Raises the open picker and makes it the active window, as the user's own choice (a
    // second start of the program is one), which no focus-stealing rule refuses.
    void bringForward();

    bool isPresented() const { return window_ != nullptr; }
    LanguagePickerWindow* window() const { return window_; }

  private:
    Localization& l10n_;
    Logger log_;
    QPointer<LanguagePickerWindow> window_;
};

}  // namespace vtl
