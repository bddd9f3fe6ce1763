#pragma once
#include <QPointer>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace vtl {

// A transient popover: a frameless window that hangs below its anchor and closes when the user
// clicks anywhere outside it or presses Escape. Where the X server reports clicks to every
// client that asks (XInput 2.1), it holds no grab: the click that closes it also reaches the
// window it was meant for, and a click on the anchor is left to the anchor, which closes it.
// Elsewhere it is a grabbing popup, and the click that closes it is swallowed, so that the
// same click on the anchor cannot reopen it. Escape closes only what is on top: a list or menu
// open inside it first, the popover with the next press. The Menu key and Shift+F10 open the
// focused control's own menu; where it has none, the popover asks for its anchor's menu.
// A dialog that shows while it is open (one of its controls opened it) is a managed window of
// its own, which a popover kept on top would cover: the popover steps aside while it and the
// dialogs it opens are up, and comes back, at its anchor, with the keyboard on the control that
// opened the first one.
class PopoverWindow : public QWidget {
    Q_OBJECT
  public:
    // How long a window manager is given to hand the focus on from a dialog that went, and how
    // often the server is asked meanwhile.
    static constexpr std::chrono::milliseconds kWindowManagerWait{500}, kFocusPoll{20};

    explicit PopoverWindow(QSize contentSize, QWidget* parent = nullptr);

    void setContentView(QWidget* view);
    QWidget* contentView() const { return content_; }
    QSize contentSize() const { return contentSize_; }

    bool isShown() const { return isVisible(); }
    // Whether a click outside reaches its own window (no grab).
    bool passesClicksThrough() const { return passClicks_; }
    // Shows the popover below `anchor` (screen coordinates), right edges aligned when it fits;
    // above it when only there it fits. `available` is the free area of the anchor's monitor
    // (its screen when empty): the popover is no taller than the room it leaves.
    void showRelativeTo(const QRect& anchor, const QRect& available = {});
    // Moves an open popover with its anchor.
    void place(const QRect& anchor, const QRect& available = {});
    void performClose();
    // Closes it as the user dismisses it (Escape, a click on the anchor): the keyboard goes back
    // to the window that had it, where the window manager leaves it nowhere.
    void dismiss();
    // Whether it stepped aside for a dialog opened from it, and comes back once that is gone.
    bool awaitsDialog() const { return steppedAside_; }

    // Where the popover goes for an anchor on a screen of the given available area.
    static QPoint placement(const QRect& anchor, QSize size, const QRect& available);
    // Its size there: the content's, no taller than the room above or below the anchor.
    static QSize fittedSize(const QRect& anchor, QSize content, const QRect& available);

  signals:
    void didShow();
    void didClose();
    // The keyboard asked for a menu where the focused control has none of its own.
    void menuRequested();

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void pressedAnywhere(int button);
    // A dialog opened from it showed: it goes out of the dialog's way.
    void stepAside();
    // One of its dialogs went: once none is left, it comes back with the keyboard on the opener.
    void dialogWentAway();
    void awaitWindowManager(std::chrono::milliseconds waited);
    void comeBack();
    // No dialog brings it back any more (it was closed or opened otherwise).
    void forgetDialogs();

    bool passClicks_ = false;
    QRect anchor_;
    // The window that was active when the popover opened (not one of ours).
    uint32_t returnFocusTo_ = 0;
    QSize contentSize_;
    QPointer<QWidget> content_;
    // The Escape that closed a list or menu open above the popover: the toolkit hands that
    // same key press on to the popover once the list has gone.
    std::optional<quint64> escapeTakenAt_;
    // A menu request of the keyboard is on its way up from the focused control.
    bool offeringMenu_ = false;
    QRect available_;
    // The dialogs opened from it that are still up, the control that opened the first one, and
    // whether it stepped aside for them.
    std::vector<QPointer<QWidget>> dialogs_;
    std::vector<uint32_t> dialogWindows_;  // their X windows, which may hold the focus as they go
    QPointer<QWidget> opener_;
    bool steppedAside_ = false;
    // Hidden by the toolkit this turn of the event loop, perhaps for a dialog about to show.
    bool mayBeForDialog_ = false;
    // Inside a close of our own (Escape, the anchor, another window taking over).
    bool closing_ = false;
};

}  // namespace vtl
