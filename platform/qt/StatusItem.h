#pragma once
#include <QPointer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>

namespace vtl {

// The menu-bar status item on this desktop: a small frameless strip without a taskbar entry, a
// dock window at the top-right of the primary monitor below that monitor's panels, which
// reserves its band of the screen (a strut) so that maximised windows do not cover it. The
// window manager keeps it above normal windows and below a full-screen one, as it does the
// desktop's own panels. It is placed again whenever the monitors, the primary one or the
// panels' reserved areas change. It hosts one content view and reports mouse-ups of the left
// and right buttons.
class StatusItem : public QWidget {
    Q_OBJECT
  public:
    struct Click {
        bool rightMouseUp = false;
        bool control = false;
    };

    static constexpr int kThickness = 24;  // the height of the bar
    static constexpr int kVariableLength = -1;

    explicit StatusItem(QWidget* parent = nullptr);
    ~StatusItem() override;

    // The item's only content view; the old one is removed.
    void setContentView(QWidget* view);
    QWidget* contentView() const { return content_; }

    // The item's width; -1 until a length is set (then the content's size hint is used). The
    // item is at most as wide as its monitor's available area.
    void setLength(int length);
    int maximumLength() const;
    int length() const { return length_; }
    static int thickness() { return kThickness; }

    // The event being delivered right now, if a click is under way (the "current event").
    const std::optional<Click>& currentClick() const { return current_; }
    // Delivers `click` as if the mouse had made it (a screen reader's press or menu action).
    void performClick(Click click);
    // The item's frame in screen coordinates, where the window manager put it.
    QRect screenRect() const;
    // The area of the item's monitor that other windows leave free (the item is at its top), in
    // the toolkit's coordinates; empty until the item is first placed.
    QRect availableRect() const { return available_.value_or(QRect()); }

    // Places the item at the top-right of the primary monitor's area that other windows leave
    // free.
    void dock();

  signals:
    void clicked();
    // The item moved or changed its size (also while hidden), or was shown where it had been
    // placed while hidden.
    void placed();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // The X11 atoms the item sets, interned once.
    struct Atoms {
        uint32_t strutPartial, strut, stateSticky, stateSkipTaskbar, stateSkipPager, windowTypeDock, windowType, state,
            desktop, stripMark;
    };
    const Atoms* atoms();
    void applyX11Properties();
    void applyStrut(bool force);
    // The free area of the item's monitor, in the toolkit's coordinates; with the desktop's
    // word on it, also in device pixels, with the corner of the monitor's screen.
    QRect availableArea();
    // The origin of the screen that scales the item's frame (the same point in both systems).
    QPoint screenOrigin() const;

    std::optional<Atoms> atoms_;
    std::optional<std::array<uint32_t, 12>> lastStrut_;
    bool lastStrutOneMonitor_ = false;
    bool oneMonitor_ = true;
    std::optional<QRect> deviceAvailable_;
    QPoint deviceOrigin_;
    bool placing_ = false;    // inside dock(), which writes the strut once at its end
    bool placeTold_ = false;  // placed() was emitted since the item was last shown

    QPointer<QWidget> content_;
    int length_ = kVariableLength;
    std::optional<Click> current_;
    std::optional<QPoint> anchorTopRight_;  // where no window manager publishes the desktop
    std::optional<QRect> available_;
};

}  // namespace vtl
