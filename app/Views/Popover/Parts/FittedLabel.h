#pragma once
#include <QLabel>

namespace vtl {

// A large figure (a rate) that takes the width its row gives it whatever it reads: a figure
// wider than that is drawn in a smaller font rather than cut or widening the page, so no value
// needs a new layout of the row and none is shown in part.
class FittedLabel : public QLabel {
  public:
    explicit FittedLabel(const QFont& font, QWidget* parent = nullptr);

    // Shows `text`, in the largest font up to the full one that fits.
    void setFigure(const QString& text);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void fit();

    QFont full_;
};

}  // namespace vtl
