#pragma once
#include <QPainterPath>
#include <QWidget>

#include <optional>

namespace vtl {

// The card that frames each block of a page: the content padded by 14 px on a rounded,
// lightly filled rectangle with a border drawn inside its edge (accent when emphasized).
class VTLCardStyle : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kPadding = 14;
    static constexpr qreal kRadius = 12;

    explicit VTLCardStyle(QWidget* content = nullptr, bool emphasized = false, QWidget* parent = nullptr);

    void setContent(QWidget* content);
    QWidget* content() const { return content_; }
    bool emphasized() const { return emphasized_; }
    void setEmphasized(bool on);

    static QColor borderColor(bool emphasized);
    static qreal borderWidth(bool emphasized);
    // The border's path for a card of the given bounds: inset by half the line width so the
    // stroke stays inside the card.
    static QPainterPath borderPath(const QRectF& bounds, bool emphasized);
    // Paints a card's ground for one paint event of `card`: the fill over its rounded rectangle
    // and, when given, a border of that colour and width drawn inside the edge.
    static void paintGround(QWidget& card, const QPaintEvent& event, const std::optional<QColor>& border,
                            qreal borderWidth);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QWidget* content_ = nullptr;
    bool emphasized_ = false;
};

}  // namespace vtl
