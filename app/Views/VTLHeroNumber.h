#pragma once
#include <QColor>
#include <QImage>
#include <QWidget>

#include "Views/AccessibleFigure.h"

namespace vtl {

// The large headline number of a metric card: 38 px semibold, filled top to bottom with the
// tint fading to 65 %, with a soft shadow of the tint below it. The glyphs, gradient and blurred
// shadow are rendered once per text, tint and size; a paint only copies that image.
class VTLHeroNumber : public QWidget, public AccessibleFigure {
    Q_OBJECT
  public:
    static constexpr qreal kPixelSize = 38;
    static constexpr qreal kShadowBlur = 10;
    static constexpr qreal kShadowOffset = 4;
    static constexpr int kShadowBelow = 6;  // room under the text for most of the shadow

    explicit VTLHeroNumber(QString text = {}, QColor tint = Qt::white, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    const QColor& tint() const { return tint_; }
    void setText(const QString& text);
    void setTint(const QColor& tint);

    // The picture a paint copies, for the current text, tint, size and pixel ratio.
    QImage rendered() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    QAccessible::Role accessibleRole() const override { return QAccessible::StaticText; }
    QString accessibleFigureName() const override { return text_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString text_;
    QColor tint_;
    mutable QImage cache_;
};

}  // namespace vtl
