#pragma once
#include <QColor>
#include <QWidget>

#include <optional>

class QFont;
class QLabel;
class QVBoxLayout;

namespace vtl {

// The fan page's own card: padded content on a lightly filled rounded rectangle, optionally
// outlined (the fan-control card, in orange). The page's cards have this look rather than the
// other pages' card with its border.
class FanPageCard : public QWidget {
  public:
    explicit FanPageCard(int padding, std::optional<QColor> outline = std::nullopt);
    QVBoxLayout* body() const { return layout_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QVBoxLayout* layout_;
    std::optional<QColor> outline_;
};

namespace fanpage {

// A label as the fan page's cards use them, wrapping when asked.
QLabel* label(const QFont& font, const QColor& color, const char* objectName = nullptr, bool wrap = false);
QLabel* symbol(const char* name, int size, const QColor& color);

// `layout` without margins, with the given spacing.
template <class Layout>
Layout* bare(Layout* layout, int spacing) {
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

}  // namespace fanpage

}  // namespace vtl
