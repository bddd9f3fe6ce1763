#pragma once
#include <QPointer>
#include <QWidget>

namespace vtl {

// A transient popover: a frameless popup that hangs below its anchor and closes when the user
// clicks anywhere outside it. A click on the anchor that closes it is swallowed, so the same
// click cannot reopen it.
class PopoverWindow : public QWidget {
    Q_OBJECT
  public:
    explicit PopoverWindow(QSize contentSize, QWidget* parent = nullptr);

    void setContentView(QWidget* view);
    QWidget* contentView() const { return content_; }
    QSize contentSize() const { return contentSize_; }

    bool isShown() const { return isVisible(); }
    // Shows the popover below `anchor` (screen coordinates), right edges aligned when it fits.
    void showRelativeTo(const QRect& anchor);
    void performClose();

    // Where the popover goes for an anchor on a screen of the given available area.
    static QPoint placement(const QRect& anchor, QSize size, const QRect& available);

  signals:
    void didShow();
    void didClose();

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    QSize contentSize_;
    QPointer<QWidget> content_;
};

}  // namespace vtl
