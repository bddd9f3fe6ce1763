#pragma once
#include <QPointer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>

namespace vtl {

// The menu-bar status item on this desktop: a small frameless, always-on-top strip without a
// taskbar entry, docked at the top-right of the primary screen, which reserves its band of the
// screen (a strut) so that maximised windows do not cover it. It hosts one content view and
// reports mouse-ups of the left and right buttons.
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
    // item is at most as wide as the primary screen's available area.
    void setLength(int length);
    static int maximumLength();
    int length() const { return length_; }
    static int thickness() { return kThickness; }

    // The event being delivered right now, if a click is under way (the "current event").
    const std::optional<Click>& currentClick() const { return current_; }
    // The item's frame in screen coordinates.
    QRect screenRect() const;

    // Places the item at the top-right of the primary screen's available area.
    void dock();

  signals:
    void clicked();

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    // The X11 atoms the item sets, interned once.
    struct Atoms {
        uint32_t strutPartial, strut, stateAbove, stateSticky, stateSkipTaskbar, stateSkipPager, windowTypeDock,
            windowType, state, desktop;
    };
    const Atoms* atoms();
    void applyX11Properties();
    void applyStrut(bool force);

    std::optional<Atoms> atoms_;
    std::optional<std::array<uint32_t, 3>> lastStrut_;

    QPointer<QWidget> content_;
    int length_ = kVariableLength;
    std::optional<Click> current_;
    std::optional<QPoint> anchorTopRight_;
};

}  // namespace vtl
